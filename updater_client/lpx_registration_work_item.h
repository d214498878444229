// One piece of work waiting for the registration client: a child to start,
// or a job that runs in its place, and what to do with its outcome.
#ifndef TSQ_UPDATER_CLIENT_LPX_REGISTRATION_WORK_ITEM_H_
#define TSQ_UPDATER_CLIENT_LPX_REGISTRATION_WORK_ITEM_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updater_client/lpx_async_task_runner.h"
#include "updater_client/lpx_error.h"

// Ownership: shared between the client's queue and the callbacks that name
// it; the callbacks hold whatever they capture until the item is done.
// Threads: the client calls every callback but result_callback on its own
// queue, and result_callback on its reply queue.
struct LPXRegistrationWorkItem {
  // The child's executable as an absolute path, or none when it cannot be
  // found; asked when the item starts, not when it is queued.
  std::function<std::optional<std::string>()> bin_path_callback;
  // The child's arguments after argument zero.
  std::vector<std::string> args;
  // When set, the item runs this in place of a child (see LPXTask), and
  // bin_path_callback is not asked.
  std::function<int(std::string* out, std::string* err)> in_process;
  // Called with the item and its outcome once it has run; may set
  // result_callback and may return an item to run next, ahead of everything
  // queued before. Optional.
  std::function<std::shared_ptr<LPXRegistrationWorkItem>(
      const std::shared_ptr<LPXRegistrationWorkItem>& item,
      const LPXText& out,
      const LPXText& err,
      const LPXErrorPtr& error)>
      on_done;
  // Receives the outcome. Optional.
  std::function<void(const LPXText& out,
                     const LPXText& err,
                     const LPXErrorPtr& error)>
      result_callback;
};

using LPXRegistrationWorkItemPtr = std::shared_ptr<LPXRegistrationWorkItem>;

#endif  // TSQ_UPDATER_CLIENT_LPX_REGISTRATION_WORK_ITEM_H_
