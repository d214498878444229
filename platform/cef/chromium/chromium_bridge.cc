/*
 * Mirrors the members of one V8 context's global object into a page in another process, over
 * synchronous POST requests. BridgeScript makes the page's half, which first sends a "describe"
 * request and builds objects, plain values and function stubs from the answer. AnswerBridgeRequest
 * is the other half: it describes the global, or runs the function a stub names by its dotted
 * path. Both halves must agree on the JSON shapes, the "kind" names and the "value" or "exception"
 * reply. For large request bodies the script can also replace fetch and XMLHttpRequest methods, so
 * that those go to an upload route instead.
 */
#include "platform/cef/chromium/chromium_bridge.h"

#include <cstdio>
#include <random>
#include <vector>

#include "platform/cef/engine/v8_json.h"
#include "platform/devtools/loopback_upload_server.h"

namespace tsq_platform::cef_engine {

namespace {

// Objects nest no deeper than this in a description; deeper ones are left
// out rather than followed round a cycle.
constexpr int kMaxDepth = 8;

// Turns one value into the tagged form that the script's build function reads, calling itself for
// the members of objects. Plain values are copied as they are now, so the page does not see later
// changes to them, and functions are reduced to a mark because their path is enough to call them.
nlohmann::json Describe(CefRefPtr<CefV8Value> value, int depth) {
  // Functions are tested before objects because a V8 function is an object too; in the other order
  // it would be described by its members and the page would get no stub to call.
  if (value && value->IsFunction())
    return {{"kind", "function"}};
  // Arrays are kept out of this branch though V8 counts them as objects, since the page would
  // otherwise get an EventTarget with numbered members in place of an array.
  if (value && value->IsObject() && !value->IsArray()) {
    nlohmann::json members = nlohmann::json::object();
    std::vector<CefString> keys;
    // DescribeGlobal starts at depth 1, so in a.b.c.d.e.f.g.h the object h has depth 8: its keys
    // are not read and the page gets an empty object there. The members of g, at depth 7, are
    // still listed. Keys that cannot be read give the same empty object.
    if (depth < kMaxDepth && value->GetKeys(keys)) {
      for (const CefString& key : keys)
        members[key.ToString()] = Describe(value->GetValue(key), depth + 1);
    }
    return {{"kind", "object"}, {"members", members}};
  }
  // Whatever is neither a function nor a non-array object ends here, a null handle included. An
  // array goes over whole, so its elements get no stubs of their own. Dumping and parsing again
  // makes a plain nlohmann::json whatever JSON type V8ToJson returns.
  return {{"kind", "value"},
          {"value", nlohmann::json::parse(V8ToJson(value).dump())}};
}

}  // namespace

// Makes a new address at each call, so the caller has to keep the result and use the same one for
// BridgeScript and for recognising the script's requests.
std::string NewBridgeUrl() {
  std::random_device random;
  std::string secret;
  for (int i = 0; i < 4; ++i) {
    // Eight hexadecimal digits and the terminating null. The zero padding keeps each part at full
    // width, 0x1f becoming "0000001f", so four rounds give 32 characters.
    char part[9];
    snprintf(part, sizeof(part), "%08x", static_cast<unsigned>(random()));
    secret += part;
  }
  return std::string(kBridgeOrigin) + "/" + secret;
}

// Builds the script from fixed text and four kinds of inserted value: the address, the threshold
// and the two upload header names. It has to run before the page's own scripts, because it saves
// the built-ins it uses (XMLHttpRequest, JSON.parse, Reflect.apply) at its start, and the page
// could have replaced them by then. It does nothing in subframes.
std::string BridgeScript(const std::string& bridge_url,
                         size_t upload_threshold) {
  // Dumping the address as JSON adds the quotes and escapes, so it can stand in the script as a
  // string literal.
  const std::string url = nlohmann::json(bridge_url).dump();
  // The requests are synchronous, so the globals exist before the next script runs and a stub can
  // return its answer directly. Arguments travel as JSON, in which a function becomes null.
  // Uploads are rerouted only if the describe answer also has an "upload" member, which
  // AnswerBridgeRequest does not add. With a threshold of 1000, a string of 1000 characters keeps
  // the usual path and one of 1001 is rerouted; FormData counts as -1 and passes the size test at
  // any threshold. The raw literal ends at a closing parenthesis followed by a double quote, so
  // the script's text must avoid that pair.
  return R"((() => {
  if (window.top !== window) return;
  const url = )" +
         url + R"(;
  const uploadThreshold = )" +
         std::to_string(upload_threshold) + R"(;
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
  // Bodies larger than the threshold, or of a size not known up front, go
  // to the engine's upload route with this document's key, never through
  // the debugging pipe; the page sees the answer it would have had.
  function installUploads(upload) {
    const realFetch = window.fetch;
    const setHeader = XHR.prototype.setRequestHeader;
    const getHeader = XHR.prototype.getResponseHeader;
    const readyState = Object.getOwnPropertyDescriptor(XHR.prototype,
                                                       'readyState').get;
    const listen = EventTarget.prototype.addEventListener;
    const unlisten = EventTarget.prototype.removeEventListener;
    const stopNow = Event.prototype.stopImmediatePropagation;
    const URLType = URL, HeadersType = Headers, ResponseType = Response;
    const BlobType = Blob, BufferType = ArrayBuffer, FormType = FormData;
    const RequestType = Request, TypeErrorType = TypeError;
    const isView = ArrayBuffer.isView;
    const key = upload.key;
    const handled = upload.patterns.map((p) => new RegExp('^' +
        p.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*')
         .replace(/\?/g, '.') + '$'));
    const states = new WeakMap();
    const reasons = {200: 'OK', 201: 'Created', 204: 'No Content',
                     206: 'Partial Content', 400: 'Bad Request',
                     403: 'Forbidden', 404: 'Not Found',
                     500: 'Internal Server Error', 501: 'Not Implemented'};
    function size(body) {
      if (body === undefined || body === null) return 0;
      if (typeof body === 'string') return body.length;
      if (body instanceof BlobType) return body.size;
      if (body instanceof BufferType || isView(body)) return body.byteLength;
      if (body instanceof FormType) return -1;
      return 0;
    }
    // Where a request goes instead, or null for the paused path.
    function route(address, method, body) {
      if (/^(GET|HEAD|OPTIONS)$/i.test(method)) return null;
      const n = size(body);
      if (n >= 0 && n <= uploadThreshold) return null;
      let parsed;
      try { parsed = new URLType(address, location.href); } catch (e) {
        return null;
      }
      if (!handled.some((pattern) => pattern.test(parsed.href))) return null;
      return parsed;
    }
    // The browser copies a body held in the page's memory into its request
    // in three of its processes; a Blob it reads from its own store as the
    // request goes. Made once here, the copy is the store's alone.
    function stored(body) {
      if (!(body instanceof BufferType || isView(body))) return body;
      try { return new BlobType([body]); } catch (e) { return body; }
    }
    const safelisted = ['cache-control', 'content-language', 'content-length',
                        'content-type', 'expires', 'last-modified', 'pragma'];
    // The handler's answer as the page may see it: a cross-origin page
    // gets what the handler's CORS headers let it, and nothing (null) when
    // they do not let it in; status 0 is the paused path's network error.
    function answerOf(text, to) {
      let answer;
      try { answer = parse(text || 'null'); } catch (e) { return null; }
      if (!answer || !answer.status) return null;
      if (to.origin === location.origin) return answer;
      const value = (name) => {
        const found = answer.headers.find((h) => h[0].toLowerCase() === name);
        return found ? found[1] : null;
      };
      // A file: page's requests carry the origin "null", which its CORS
      // answers name, though the page reads its own origin as "file://".
      const opaque = location.protocol === 'file:' ||
                     location.origin === 'null';
      const allowed = value('access-control-allow-origin');
      if (allowed !== '*' && allowed !== (opaque ? 'null' : location.origin))
        return null;
      const exposed = (value('access-control-expose-headers') || '')
                          .toLowerCase().split(',').map((n) => n.trim());
      const all = exposed.includes('*');
      answer.headers = answer.headers.filter((h) => {
        const name = h[0].toLowerCase();
        return all || safelisted.includes(name) || exposed.includes(name);
      });
      return answer;
    }
    window.fetch = function(input, init) {
      if (input instanceof RequestType || !init || init.keepalive)
        return apply(realFetch, window, arguments);
      const method = String(init.method || 'GET');
      const to = route(String(input), method, init.body);
      if (!to) return apply(realFetch, window, arguments);
      const headers = new HeadersType(init.headers);
      headers.set(')" +
         std::string(devtools::LoopbackUploadServer::kKeyHeader) + R"(', key);
      headers.set('X-Tsq-Upload-Origin', to.origin);
      const options = {method, headers, body: stored(init.body),
                       signal: init.signal,
                       cache: 'no-store', credentials: 'omit', mode: 'cors'};
      return apply(realFetch, window,
                   [upload.origin + to.pathname + to.search, options])
          .then((wire) => {
            const answer = answerOf(wire.headers.get(')" +
         std::string(devtools::LoopbackUploadServer::kAnswerHeader) +
         R"('), to);
            if (!answer) throw new TypeErrorType('Failed to fetch');
            // The paused path hands the page a 204's body too; a Response
            // made with such a status may have none, so it is made as a 200
            // and shows the handler's status.
            const bare = [204, 205, 304].includes(answer.status);
            const response = new ResponseType(wire.body, {
              status: bare ? 200 : answer.status,
              statusText: reasons[answer.status] || '',
              headers: answer.headers});
            if (bare) define(response, 'status', {value: answer.status});
            define(response, 'url', {value: to.href});
            return response;
          });
    };
    XHR.prototype.open = function(method, address, async) {
      states.set(this, {method: String(method), address: String(address),
                        async: arguments.length < 3 || !!async, headers: []});
      return apply(open, this, arguments);
    };
    XHR.prototype.setRequestHeader = function(name, value) {
      const state = states.get(this);
      if (state) state.headers.push([name, value]);
      return apply(setHeader, this, arguments);
    };
    XHR.prototype.send = function(body) {
      const state = states.get(this);
      const to = state && state.async &&
                 route(state.address, state.method, body);
      if (!to) return apply(send, this, arguments);
      // Opening again tells the page nothing new: its state is OPENED.
      const quiet = (event) => apply(stopNow, event, []);
      apply(listen, this, ['readystatechange', quiet, true]);
      apply(open, this, [state.method,
                         upload.origin + to.pathname + to.search, true]);
      apply(unlisten, this, ['readystatechange', quiet, true]);
      for (const [name, value] of state.headers)
        apply(setHeader, this, [name, value]);
      apply(setHeader, this, [')" +
         std::string(devtools::LoopbackUploadServer::kKeyHeader) + R"(', key]);
      apply(setHeader, this, ['X-Tsq-Upload-Origin', to.origin]);
      const xhr = this;
      let answer;
      function answered() {
        if (apply(readyState, xhr, []) < 2) return null;
        if (answer === undefined)
          answer = answerOf(apply(getHeader, xhr, [')" +
         std::string(devtools::LoopbackUploadServer::kAnswerHeader) +
         R"(']), to);
        return answer;
      }
      function header(name) {
        const a = answered();
        if (!a) return null;
        const lower = String(name).toLowerCase();
        const values = a.headers.filter((h) => h[0].toLowerCase() === lower)
                           .map((h) => h[1]);
        return values.length ? values.join(', ') : null;
      }
      define(this, 'status', {configurable: true,
                              get: () => (answered() || {status: 0}).status});
      define(this, 'statusText', {configurable: true, get: () => {
        const a = answered();
        return a ? reasons[a.status] || '' : '';
      }});
      define(this, 'responseURL', {configurable: true,
                                   get: () => answered() ? to.href : ''});
      define(this, 'getResponseHeader', {configurable: true, value: header});
      define(this, 'getAllResponseHeaders', {configurable: true, value: () => {
        const a = answered();
        if (!a) return '';
        return a.headers.map((h) => h[0].toLowerCase() + ': ' + h[1] + '\r\n')
                   .join('');
      }});
      return apply(send, this, [stored(body)]);
    };
  }
  const shape = request({op: 'describe'});
  if (shape && shape.upload) installUploads(shape.upload);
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

// Describes each key of the global by name, as the script defines them on window. The caller must
// have entered the context. A null global or unreadable keys give an empty object, with which the
// script defines nothing.
nlohmann::json DescribeGlobal(CefRefPtr<CefV8Value> global) {
  nlohmann::json shape = nlohmann::json::object();
  std::vector<CefString> keys;
  if (!global || !global->GetKeys(keys))
    return shape;
  // Depth 1 is for the global's direct members; the limit in Describe counts from here.
  for (const CefString& key : keys)
    shape[key.ToString()] = Describe(global->GetValue(key), 1);
  return shape;
}

// Answers one request body with JSON text that holds either "value" or "exception". The script's
// stubs look for "exception" first and throw its text as an Error, so each failure here has to be
// reported under that name. A describe answered with an exception has no "value", and the script
// then defines no globals.
std::string AnswerBridgeRequest(CefRefPtr<CefV8Context> context,
                                const std::string& body) {
  if (!context)
    return nlohmann::json{{"exception", "The frame has no document"}}.dump();
  // With exceptions turned off, a body that is not JSON parses to a discarded value, which is not
  // an object and so fails the next test.
  const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("op"))
    return nlohmann::json{{"exception", "Malformed bridge request"}}.dump();
  const std::string op = request.value("op", "");
  if (op == "describe") {
    // Reading the global's members needs the context entered, and the exit must pair with it
    // before the answer is returned.
    context->Enter();
    nlohmann::json shape = DescribeGlobal(context->GetGlobal());
    context->Exit();
    return nlohmann::json{{"value", shape}}.dump();
  }
  // These stay null unless the op is "call" and both fields have the right type, so an unknown op
  // and a bad call share the one error below. They point into the request, which must outlive
  // them.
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
  // CallPageFunction takes ordered_json, a different type from the parsed request's, so each
  // argument is converted through its text.
  std::vector<nlohmann::ordered_json> values;
  for (const nlohmann::json& arg : *args)
    values.push_back(nlohmann::ordered_json::parse(arg.dump()));
  // The path is the one the script's build function put together, such as "a.b.c" for member c of
  // b in the global a. It is looked up at the time of the call, not when the global was described.
  ScriptCallResult result =
      CallPageFunction(context, context, path->get<std::string>(), values, {});
  // Tested before the thrown exception, since nothing ran: the function may have been removed or
  // replaced after the page got its stub.
  if (!result.called) {
    return nlohmann::json{
        {"exception", path->get<std::string>() + " is not a function"}}
        .dump();
  }
  if (result.threw)
    return nlohmann::json{{"exception", result.exception}}.dump();
  // Converted back to plain json through its text, so that it can be nested in the reply.
  return nlohmann::json{{"value", nlohmann::json::parse(result.value.dump())}}
      .dump();
}

}  // namespace tsq_platform::cef_engine
