/*
 * Wraps four commands of the DevTools Target domain as blocking calls on the browser's session.
 * Each function sends one command, checks the reply and either returns the part callers need or
 * fills `error` with the command's name and the reply's message. The usual path is to list or
 * create a page, attach to its target id, work through the session id that comes back, and close
 * the target by its id.
 */
#include "platform/devtools/targets.h"

#include "platform/devtools/json_fields.h"

namespace tsq_platform::devtools {

namespace {

std::string Describe(std::string_view method, const Reply& reply) {
  return std::string(method) + " failed: " + reply.error_message;
}

}  // namespace

TargetInfo ParseTargetInfo(const nlohmann::json& info) {
  TargetInfo target;
  target.target_id = StringField(info, "targetId");
  target.type = StringField(info, "type");
  target.title = StringField(info, "title");
  target.url = StringField(info, "url");
  target.opener_id = StringField(info, "openerId");
  target.attached = BoolField(info, "attached");
  return target;
}

bool ListPageTargets(const DevToolsSession& browser,
                     std::vector<TargetInfo>* pages,
                     std::string* error) {
  Reply reply = browser.Call("Target.getTargets");
  if (!reply.ok()) {
    *error = Describe("Target.getTargets", reply);
    return false;
  }
  // Cleared only after the call has succeeded, so a failure leaves the caller's list as it was. A
  // reply without a "targetInfos" array counts as success with no pages.
  pages->clear();
  const nlohmann::json* infos = FindField(reply.result, "targetInfos");
  if (!infos || !infos->is_array())
    return true;
  for (const nlohmann::json& info : *infos) {
    TargetInfo target = ParseTargetInfo(info);
    if (target.type == "page")
      pages->push_back(std::move(target));
  }
  return true;
}

std::string CreatePageTarget(const DevToolsSession& browser,
                             const CreateTargetOptions& options,
                             std::string* error) {
  nlohmann::json params = {{"url", options.url}};
  // The size is sent only as a pair: a width of 800 with a height of 0 sends neither.
  if (options.width > 0 && options.height > 0) {
    params["width"] = options.width;
    params["height"] = options.height;
  }
  // The flags are sent only when set, which leaves the browser's own defaults in force otherwise.
  if (options.enable_begin_frame_control)
    params["enableBeginFrameControl"] = true;
  if (options.new_window)
    params["newWindow"] = true;
  if (options.background)
    params["background"] = true;
  Reply reply = browser.Call("Target.createTarget", params);
  std::string id = StringField(reply.result, "targetId");
  // A reply without an id is a failure too, since the empty string is how callers recognise one.
  if (!reply.ok() || id.empty()) {
    *error = Describe("Target.createTarget", reply);
    return {};
  }
  return id;
}

std::string AttachToTarget(const DevToolsSession& browser,
                           std::string_view target_id,
                           std::string* error) {
  // With "flatten" the new session shares this connection, and its messages are told apart by the
  // session id returned here.
  Reply reply =
      browser.Call("Target.attachToTarget",
                   {{"targetId", std::string(target_id)}, {"flatten", true}});
  std::string session = StringField(reply.result, "sessionId");
  if (!reply.ok() || session.empty()) {
    *error = Describe("Target.attachToTarget", reply);
    return {};
  }
  return session;
}

bool CloseTarget(const DevToolsSession& browser,
                 std::string_view target_id,
                 std::string* error) {
  Reply reply = browser.Call("Target.closeTarget",
                             {{"targetId", std::string(target_id)}});
  // Only the reply's status is checked; the content of its result is not read.
  if (!reply.ok()) {
    *error = Describe("Target.closeTarget", reply);
    return false;
  }
  return true;
}

}  // namespace tsq_platform::devtools
