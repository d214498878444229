// The protocol half of a JavaScript bridge on one session: a binding the
// page calls with a string ("Runtime.addBinding"), a script that runs before
// any page script in every new document, the calls traced to the frame and
// world they came from, and evaluation in a chosen context for messages the
// other way.
//
// A binding is visible to every frame and world of the session, so the
// bridge reports where each call came from; deciding whom to answer is the
// owner's job. The injected script is expected to capture the binding and
// remove the global, so page scripts never see it.
//
// Ownership: one per session, owned by the engine; the client must outlive
// it. Threads: the handler runs on the client's reader thread; the other
// methods may be called from any thread. The destructor waits for a running
// handler.
#ifndef TSQ_PLATFORM_DEVTOOLS_BINDING_BRIDGE_H_
#define TSQ_PLATFORM_DEVTOOLS_BINDING_BRIDGE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/devtools/command_batch.h"
#include "platform/devtools/devtools_session.h"
#include "platform/devtools/execution_context_tracker.h"

namespace tsq_platform::devtools {

struct BindingCall {
  std::string session_id;
  std::string payload;
  int64_t context_id = 0;
  // The calling context; unset when it is not known, and such a call cannot
  // be traced to any frame.
  std::optional<ExecutionContext> context;
  // The call came from the main world of the session's own frame: the main
  // frame for a page's session, the iframe for an iframe's session.
  bool from_root_frame = false;
};

// The outcome of "Runtime.evaluate".
struct EvaluationResult {
  bool ok = false;
  // The value, when returned by value; null for undefined.
  nlohmann::json value;
  // For a thrown exception or a protocol failure.
  std::string error;
};

EvaluationResult ParseEvaluationReply(const Reply& reply);

class BindingBridge {
 public:
  using Handler = std::function<void(const BindingCall& call)>;

  // `root_frame_id` is the session's own frame: for page and iframe
  // targets, the target id.
  BindingBridge(DevToolsSession session,
                std::string root_frame_id,
                std::string binding_name,
                Handler handler);
  ~BindingBridge();

  BindingBridge(const BindingBridge&) = delete;
  BindingBridge& operator=(const BindingBridge&) = delete;

  // The commands that install the bridge, in order: Page.enable (without it
  // an iframe target never runs the new-document script), Runtime.enable,
  // the binding, and `script` for every new document and, at once, for the
  // documents already loaded.
  std::vector<Command> InstallCommands(const std::string& script) const;

  const ExecutionContextTracker& contexts() const { return contexts_; }
  const std::string& root_frame_id() const { return root_frame_id_; }

  // Evaluates `expression` in `context_id`, returning the value by value.
  void Evaluate(int64_t context_id,
                std::string_view expression,
                std::function<void(EvaluationResult)> done) const;

  // As Evaluate, in the root frame's main world as it is now; fails at once
  // (on the calling thread) when that context does not exist.
  void EvaluateInRootFrame(std::string_view expression,
                           std::function<void(EvaluationResult)> done) const;

 private:
  const DevToolsSession session_;
  const std::string root_frame_id_;
  const std::string binding_name_;
  ExecutionContextTracker contexts_;
  SubscriptionId subscription_ = 0;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_BINDING_BRIDGE_H_
