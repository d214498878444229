#include "platform/cef/chromium/chromium_bridge.h"

#include <cstdio>
#include <random>
#include <vector>

#include "platform/cef/engine/v8_json.h"

namespace tsq_platform::cef_engine {

namespace {

// Objects nest no deeper than this in a description; deeper ones are left
// out rather than followed round a cycle.
constexpr int kMaxDepth = 8;

nlohmann::json Describe(CefRefPtr<CefV8Value> value, int depth) {
  if (value && value->IsFunction())
    return {{"kind", "function"}};
  if (value && value->IsObject() && !value->IsArray()) {
    nlohmann::json members = nlohmann::json::object();
    std::vector<CefString> keys;
    if (depth < kMaxDepth && value->GetKeys(keys)) {
      for (const CefString& key : keys)
        members[key.ToString()] = Describe(value->GetValue(key), depth + 1);
    }
    return {{"kind", "object"}, {"members", members}};
  }
  return {{"kind", "value"},
          {"value", nlohmann::json::parse(V8ToJson(value).dump())}};
}

}  // namespace

std::string NewBridgeUrl() {
  std::random_device random;
  std::string secret;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    snprintf(part, sizeof(part), "%08x", static_cast<unsigned>(random()));
    secret += part;
  }
  return std::string(kBridgeOrigin) + "/" + secret;
}

std::string BridgeScript(const std::string& bridge_url) {
  const std::string url = nlohmann::json(bridge_url).dump();
  return R"((() => {
  if (window.top !== window) return;
  const url = )" +
         url + R"(;
  const XHR = XMLHttpRequest;
  const open = XHR.prototype.open;
  const send = XHR.prototype.send;
  const text = Object.getOwnPropertyDescriptor(XHR.prototype,
                                               'responseText').get;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const apply = Reflect.apply;
  const define = Object.defineProperty;
  const ErrorType = Error;
  function request(body) {
    const xhr = new XHR();
    apply(open, xhr, ['POST', url, false]);
    apply(send, xhr, [stringify(body)]);
    return parse(apply(text, xhr, []));
  }
  function stub(path) {
    return function(...args) {
      const answer = request({op: 'call', path, args});
      if ('exception' in answer) throw new ErrorType(answer.exception);
      return answer.value;
    };
  }
  function build(target, members, path) {
    for (const name of Object.keys(members)) {
      const d = members[name];
      const at = path + '.' + name;
      let value;
      if (d.kind === 'function') value = stub(at);
      else if (d.kind === 'object') value = build(new EventTarget(), d.members, at);
      else value = d.value;
      define(target, name, {value, writable: true, enumerable: true,
                            configurable: true});
    }
    return target;
  }
  const shape = request({op: 'describe'});
  if (!shape || !shape.value) return;
  for (const name of Object.keys(shape.value)) {
    const d = shape.value[name];
    const value = d.kind === 'object' ? build(new EventTarget(), d.members, name)
                : d.kind === 'function' ? stub(name) : d.value;
    define(window, name, {value, writable: true, enumerable: true,
                          configurable: true});
  }
})();)";
}

nlohmann::json DescribeGlobal(CefRefPtr<CefV8Value> global) {
  nlohmann::json shape = nlohmann::json::object();
  std::vector<CefString> keys;
  if (!global || !global->GetKeys(keys))
    return shape;
  for (const CefString& key : keys)
    shape[key.ToString()] = Describe(global->GetValue(key), 1);
  return shape;
}

std::string AnswerBridgeRequest(CefRefPtr<CefV8Context> context,
                                const std::string& body) {
  if (!context)
    return nlohmann::json{{"exception", "The frame has no document"}}.dump();
  const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("op"))
    return nlohmann::json{{"exception", "Malformed bridge request"}}.dump();
  const std::string op = request.value("op", "");
  if (op == "describe") {
    context->Enter();
    nlohmann::json shape = DescribeGlobal(context->GetGlobal());
    context->Exit();
    return nlohmann::json{{"value", shape}}.dump();
  }
  const nlohmann::json* path = nullptr;
  const nlohmann::json* args = nullptr;
  if (op == "call") {
    auto p = request.find("path");
    auto a = request.find("args");
    if (p != request.end() && p->is_string())
      path = &*p;
    if (a != request.end() && a->is_array())
      args = &*a;
  }
  if (!path || !args)
    return nlohmann::json{{"exception", "Malformed bridge request"}}.dump();
  std::vector<nlohmann::ordered_json> values;
  for (const nlohmann::json& arg : *args)
    values.push_back(nlohmann::ordered_json::parse(arg.dump()));
  ScriptCallResult result =
      CallPageFunction(context, context, path->get<std::string>(), values, {});
  if (!result.called) {
    return nlohmann::json{
        {"exception", path->get<std::string>() + " is not a function"}}
        .dump();
  }
  if (result.threw)
    return nlohmann::json{{"exception", result.exception}}.dump();
  return nlohmann::json{{"value", nlohmann::json::parse(result.value.dump())}}
      .dump();
}

}  // namespace tsq_platform::cef_engine
