/*
 * Turns binding calls arriving on a session into BindingCall values for the owner's handler, and
 * sends scripts the other way with Runtime.evaluate. The constructor sets up contexts_ first and
 * then subscribes; each call is looked up in that tracker to learn its frame and world.
 * EvaluateInRootFrame uses the same tracker to pick a context, and evaluation replies go through
 * ParseEvaluationReply before they reach the caller. InstallCommands only builds a list, which the
 * owner has to send.
 */
#include "platform/devtools/binding_bridge.h"

#include <utility>

#include "platform/devtools/json_fields.h"

namespace tsq_platform::devtools {

EvaluationResult ParseEvaluationReply(const Reply& reply) {
  EvaluationResult result;
  if (!reply.ok()) {
    result.error = reply.error_message;
    return result;
  }
  // Checked before the value, because the reply for a script that threw can carry a result object
  // as well. The exception's description wins over the general text: "TypeError: x is not a
  // function" rather than "Uncaught".
  if (const nlohmann::json* details =
          FindField(reply.result, "exceptionDetails")) {
    std::string description;
    if (const nlohmann::json* exception = FindField(*details, "exception"))
      description = StringField(*exception, "description");
    result.error =
        description.empty() ? StringField(*details, "text") : description;
    if (result.error.empty())
      result.error = "the script threw";
    return result;
  }
  // A reply without a value, as for undefined, still counts as success and leaves the value null.
  result.ok = true;
  if (const nlohmann::json* object = FindField(reply.result, "result")) {
    if (const nlohmann::json* value = FindField(*object, "value"))
      result.value = *value;
  }
  return result;
}

BindingBridge::BindingBridge(DevToolsSession session,
                             std::string root_frame_id,
                             std::string binding_name,
                             Handler handler)
    : session_(std::move(session)),
      root_frame_id_(std::move(root_frame_id)),
      binding_name_(std::move(binding_name)),
      contexts_(session_) {
  subscription_ = session_.Subscribe(
      "Runtime.bindingCalled",
      [this, handler = std::move(handler)](const Event& event) {
        if (StringField(event.params, "name") != binding_name_)
          return;
        BindingCall call;
        call.session_id = session_.id();
        call.payload = StringField(event.params, "payload");
        call.context_id = IntField(event.params, "executionContextId");
        call.context = contexts_.Find(call.context_id);
        call.from_root_frame = call.context && call.context->is_default &&
                               call.context->frame_id == root_frame_id_;
        handler(call);
      });
}

// The subscribed lambda holds `this`, so it has to be gone before the members it reads are
// destroyed.
BindingBridge::~BindingBridge() {
  session_.Unsubscribe(subscription_);
}

std::vector<Command> BindingBridge::InstallCommands(
    const std::string& script) const {
  return {
      {"Page.enable"},
      {"Runtime.enable"},
      {"Runtime.addBinding", {{"name", binding_name_}}},
      {"Page.addScriptToEvaluateOnNewDocument",
       {{"source", script}, {"runImmediately", true}}},
  };
}

void BindingBridge::Evaluate(int64_t context_id,
                             std::string_view expression,
                             std::function<void(EvaluationResult)> done) const {
  session_.Send("Runtime.evaluate",
                {{"expression", std::string(expression)},
                 {"contextId", context_id},
                 {"returnByValue", true}},
                [done = std::move(done)](Reply reply) {
                  if (done)
                    done(ParseEvaluationReply(reply));
                });
}

void BindingBridge::EvaluateInRootFrame(
    std::string_view expression,
    std::function<void(EvaluationResult)> done) const {
  // The context can go away after this lookup; an error reply for it then reaches `done` through
  // ParseEvaluationReply.
  std::optional<ExecutionContext> context =
      contexts_.DefaultContextOf(root_frame_id_);
  if (!context) {
    if (done) {
      EvaluationResult result;
      result.error = "the frame has no script context now";
      done(std::move(result));
    }
    return;
  }
  Evaluate(context->id, expression, std::move(done));
}

}  // namespace tsq_platform::devtools
