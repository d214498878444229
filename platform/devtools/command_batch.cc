/*
 * Sends each command with a reply handler that shares one counted state, and the handler that
 * brings the count to zero reports for the whole batch.
 */
#include "platform/devtools/command_batch.h"

#include <memory>
#include <mutex>
#include <utility>

namespace tsq_platform::devtools {

void SendBatch(const DevToolsSession& session,
               std::vector<Command> commands,
               BatchCallback done) {
  if (commands.empty()) {
    if (done)
      done(true, std::string());
    return;
  }
  struct State {
    std::mutex mutex;
    size_t remaining = 0;
    // Index into the batch of the earliest failure so far.
    size_t first_failure = SIZE_MAX;
    std::string error;
    BatchCallback done;
  };
  auto state = std::make_shared<State>();
  // Set in full before the first send, because replies can arrive while the loop is still sending.
  state->remaining = commands.size();
  state->done = std::move(done);
  for (size_t i = 0; i < commands.size(); ++i) {
    std::string method = commands[i].method;
    session.Send(commands[i].method, commands[i].params,
                 [state, i, method](Reply reply) {
                   BatchCallback finish;
                   bool ok;
                   std::string error;
                   {
                     std::lock_guard<std::mutex> lock(state->mutex);
                     // Compares positions, not arrival times: a failure at index 2 gives way to a
                     // later one at index 1, but not the other way round.
                     if (!reply.ok() && i < state->first_failure) {
                       state->first_failure = i;
                       state->error =
                           method + " failed: " + reply.error_message;
                     }
                     if (--state->remaining != 0)
                       return;
                     // Moved out so that the callback runs without the lock held.
                     finish = std::move(state->done);
                     ok = state->first_failure == SIZE_MAX;
                     error = state->error;
                   }
                   if (finish)
                     finish(ok, error);
                 });
  }
}

}  // namespace tsq_platform::devtools
