/*
 * Translates between the Fetch domain's JSON and plain request structures. A paused event is
 * parsed into a PausedRequest, stamped with the session's id and passed to the handler; the answer
 * goes back through Fulfill(), Continue() or Fail(), tied to the event only by its request id. No
 * list of outstanding requests is kept, so answering each one once is up to the caller.
 * EnableCommand() only builds its command; the caller sends it, after constructing the
 * interceptor, so that no pause goes unheard.
 */
#include "platform/devtools/fetch_interceptor.h"

#include <utility>

#include "platform/devtools/base64.h"
#include "platform/devtools/json_fields.h"

namespace tsq_platform::devtools {

namespace {

// Headers come as an object of name to value.
HeaderList ParseHeaderObject(const nlohmann::json* headers) {
  HeaderList list;
  if (!headers || !headers->is_object())
    return list;
  for (const auto& [name, value] : headers->items()) {
    // Reading a non-string value as a string would throw, so such a header is left out.
    if (value.is_string())
      list.emplace_back(name, value.get<std::string>());
  }
  return list;
}

// Response headers come as an array of {name, value}.
HeaderList ParseHeaderArray(const nlohmann::json* headers) {
  HeaderList list;
  if (!headers || !headers->is_array())
    return list;
  for (const nlohmann::json& entry : *headers)
    list.emplace_back(StringField(entry, "name"), StringField(entry, "value"));
  return list;
}

// Keeps order and repeated names, so two Set-Cookie headers stay two entries instead of collapsing
// into one as object keys would.
nlohmann::json HeaderArray(const HeaderList& headers) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& [name, value] : headers)
    array.push_back({{"name", name}, {"value", value}});
  return array;
}

}  // namespace

bool HeaderNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  // Only A to Z are folded, without the locale: "ETag" equals "etag", while bytes outside ASCII
  // must match exactly.
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

std::optional<std::string> FindHeader(const HeaderList& headers,
                                      std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (HeaderNameEquals(key, name))
      return value;
  }
  return std::nullopt;
}

bool ParsePausedRequest(const nlohmann::json& params, PausedRequest* request) {
  *request = PausedRequest();
  request->request_id = StringField(params, "requestId");
  // The id is the only handle for an answer, so a request without one is of no use to the handler.
  if (request->request_id.empty())
    return false;
  request->resource_type = StringField(params, "resourceType");
  request->frame_id = StringField(params, "frameId");
  request->network_id = StringField(params, "networkId");
  // Stands in when "request" is missing, so the reads below need no null checks. It is static
  // because r may refer to it.
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const nlohmann::json* inner = FindField(params, "request");
  const nlohmann::json& r = inner ? *inner : kEmpty;
  request->url = StringField(r, "url");
  // A URL with a fragment comes in two parts.
  request->url += StringField(r, "urlFragment");
  request->method = StringField(r, "method");
  request->headers = ParseHeaderObject(FindField(r, "headers"));
  request->has_post_data = BoolField(r, "hasPostData");
  const nlohmann::json* entries = FindField(r, "postDataEntries");
  // An empty array counts as no entries and takes the text fallback below.
  if (entries && entries->is_array() && !entries->empty()) {
    for (const nlohmann::json& entry : *entries) {
      const nlohmann::json* bytes = FindField(entry, "bytes");
      if (!bytes || !bytes->is_string() ||
          !Base64DecodeAppend(bytes->get_ref<const std::string&>(),
                              &request->post_data)) {
        // A body we cannot read whole is not handed on in part.
        request->post_data.clear();
        // Entries before the bad one were already appended, hence the clear. With a good first
        // entry and a second lacking "bytes", the result is an empty body marked incomplete.
        request->post_data_complete = false;
        break;
      }
    }
  } else {
    request->post_data = StringField(r, "postData");
    // Without entries the body is complete only if the request has none; with has_post_data set,
    // the text is kept but marked incomplete.
    request->post_data_complete = !request->has_post_data;
  }
  // Leaving the status unset tells the handler that this is the request stage, so it is filled in
  // only when the event carries the field.
  if (FindField(params, "responseStatusCode")) {
    request->response_status =
        static_cast<int>(IntField(params, "responseStatusCode"));
    request->response_headers =
        ParseHeaderArray(FindField(params, "responseHeaders"));
  }
  return true;
}

bool IsCorsPreflight(const PausedRequest& request) {
  // The method is compared exactly, the header name without regard to case. A plain OPTIONS
  // request lacking that header is not a preflight.
  return request.method == "OPTIONS" &&
         FindHeader(request.headers, "Access-Control-Request-Method")
             .has_value();
}

std::string FulfillParams(std::string_view request_id,
                          int status,
                          const HeaderList& headers,
                          std::string_view body) {
  // The id and the headers are escaped as JSON. The base64 body below needs no escaping, since its
  // alphabet has no quote or backslash.
  std::string text = "{\"requestId\":" + QuoteJsonString(request_id) +
                     ",\"responseCode\":" + std::to_string(status) +
                     ",\"responseHeaders\":" + ToJsonText(HeaderArray(headers));
  if (!body.empty()) {
    // Base64 turns every started group of 3 bytes into 4 characters: a 5-byte body gives (5 + 2) /
    // 3 * 4 = 8. The extra 16 covers the 11 characters of key, quotes and closing brace, so a
    // large body is appended without reallocation.
    text.reserve(text.size() + (body.size() + 2) / 3 * 4 + 16);
    text += ",\"body\":\"";
    Base64EncodeAppend(body, &text);
    text += '"';
  }
  text += '}';
  return text;
}

FetchInterceptor::FetchInterceptor(DevToolsSession session, Handler handler)
    : session_(std::move(session)) {
  // The lambda owns the handler and a copy of the session id and does not capture this object. The
  // id is read from the member because the parameter has been moved from.
  subscription_ = session_.Subscribe(
      "Fetch.requestPaused", [handler = std::move(handler),
                              session_id = session_.id()](const Event& event) {
        PausedRequest request;
        if (!ParsePausedRequest(event.params, &request))
          return;
        request.session_id = session_id;
        handler(std::move(request));
      });
}

FetchInterceptor::~FetchInterceptor() {
  session_.Unsubscribe(subscription_);
}

Command FetchInterceptor::EnableCommand(
    const std::vector<FetchPattern>& patterns) {
  nlohmann::json list = nlohmann::json::array();
  for (const FetchPattern& pattern : patterns) {
    nlohmann::json entry = nlohmann::json::object();
    // Empty fields are omitted, not sent as empty strings, so the browser applies its defaults. A
    // default FetchPattern yields just {"requestStage": "Request"}.
    if (!pattern.url_pattern.empty())
      entry["urlPattern"] = pattern.url_pattern;
    if (!pattern.resource_type.empty())
      entry["resourceType"] = pattern.resource_type;
    if (!pattern.request_stage.empty())
      entry["requestStage"] = pattern.request_stage;
    list.push_back(std::move(entry));
  }
  return {"Fetch.enable", {{"patterns", std::move(list)}}};
}

void FetchInterceptor::Fulfill(std::string_view request_id,
                               int status,
                               const HeaderList& headers,
                               std::string_view body,
                               ReplyCallback done) const {
  session_.SendSerialized("Fetch.fulfillRequest",
                          FulfillParams(request_id, status, headers, body),
                          std::move(done));
}

void FetchInterceptor::Continue(std::string_view request_id,
                                const ContinueOverrides& overrides,
                                ReplyCallback done) const {
  nlohmann::json params = {{"requestId", std::string(request_id)}};
  if (overrides.url)
    params["url"] = *overrides.url;
  if (overrides.method)
    params["method"] = *overrides.method;
  // A set but empty list still sends "headers" as an empty array, which differs from leaving the
  // override unset.
  if (overrides.headers)
    params["headers"] = HeaderArray(*overrides.headers);
  session_.Send("Fetch.continueRequest", params, std::move(done));
}

void FetchInterceptor::Fail(std::string_view request_id,
                            std::string_view reason,
                            ReplyCallback done) const {
  session_.Send("Fetch.failRequest",
                {{"requestId", std::string(request_id)},
                 {"errorReason", std::string(reason)}},
                std::move(done));
}

}  // namespace tsq_platform::devtools
