// The request half of a Chromium page: what its sessions pause, and each
// paused request's way through the gate to the client's resource handlers
// and back to the page as an answer, a stream or a failure.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_parser.h"
#include "platform/cef/cef_stream.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/chromium/chromium_bridge.h"
#include "platform/cef/chromium/chromium_page.h"
#include "platform/cef/engine/engine_context.h"
#include "platform/cef/engine/request_details.h"
#include "platform/cef/engine/streamed_body.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/stream_body.h"

namespace tsq_platform::cef_engine {

namespace dt = ::tsq_platform::devtools;
using BrowserRef = CefRefPtr<EngineBrowser>;

namespace {

cef_resource_type_t ResourceType(const std::string& type, bool main_frame) {
  if (type == "Document")
    return main_frame ? RT_MAIN_FRAME : RT_SUB_FRAME;
  if (type == "Stylesheet")
    return RT_STYLESHEET;
  if (type == "Script")
    return RT_SCRIPT;
  if (type == "Image")
    return RT_IMAGE;
  if (type == "Font")
    return RT_FONT_RESOURCE;
  if (type == "Media")
    return RT_MEDIA;
  if (type == "XHR" || type == "Fetch" || type == "Preflight" ||
      type == "EventSource")
    return RT_XHR;
  if (type == "Ping")
    return RT_PING;
  if (type == "Prefetch")
    return RT_PREFETCH;
  return RT_SUB_RESOURCE;
}

const char* FailReason(cef_errorcode_t error) {
  switch (error) {
    case ERR_ABORTED:
      return "Aborted";
    case ERR_BLOCKED_BY_CLIENT:
      return "BlockedByClient";
    default:
      return "Failed";
  }
}

const char* ErrorText(cef_errorcode_t error) {
  switch (error) {
    case ERR_ABORTED:
      return "net::ERR_ABORTED";
    case ERR_BLOCKED_BY_CLIENT:
      return "net::ERR_BLOCKED_BY_CLIENT";
    default:
      return "net::ERR_FAILED";
  }
}

// The response headers a page receives for a handler's answer. The handler's
// MIME type and charset stand in for a missing Content-Type.
dt::HeaderList ResponseHeaders(const ResourceResult& result) {
  dt::HeaderList headers;
  bool has_type = false;
  for (const auto& [name, value] : result.headers) {
    const std::string key = name.ToString();
    if (dt::HeaderNameEquals(key, "Content-Type"))
      has_type = true;
    headers.emplace_back(key, value.ToString());
  }
  if (!has_type && !result.mime_type.empty()) {
    std::string type = result.mime_type;
    if (!result.charset.empty())
      type += "; charset=" + result.charset;
    headers.emplace_back("Content-Type", type);
  }
  return headers;
}

// Where the page's script addressed an upload: the origin of its URL.
constexpr char kUploadOriginHeader[] = "X-Tsq-Upload-Origin";

// The upload route's answer for a request the paused path would have failed
// or let go to the network (which has no such host): status 0, which the
// page's script turns into the same network error.
dt::StreamResponse UploadFailure() {
  return {0, {}, nullptr};
}

dt::StreamResponse UploadAnswer(const ResourceResult& result) {
  if (result.error != ERR_NONE || !result.handled)
    return UploadFailure();
  dt::StreamResponse response;
  response.status = result.status;
  response.headers = ResponseHeaders(result);
  if (!result.redirect_url.empty()) {
    response.status =
        result.status >= 300 && result.status < 400 ? result.status : 302;
    response.headers.emplace_back("Location", result.redirect_url);
    return response;
  }
  response.body = dt::MakeStringBody(result.body);
  return response;
}

// The upload's body as the engine's stream type, for the handler's worker.
// A body cut short reads as 0 before its end (see CefPostDataElement).
class UploadBodyReader : public CefReadHandler {
 public:
  explicit UploadBodyReader(std::shared_ptr<dt::UploadBody> body)
      : body_(std::move(body)) {}
  UploadBodyReader(const UploadBodyReader&) = delete;
  UploadBodyReader& operator=(const UploadBodyReader&) = delete;

  size_t Read(void* ptr, size_t size, size_t n) override {
    if (size == 0 || n == 0 || done_)
      return 0;
    const int64_t read = body_->Read(static_cast<char*>(ptr), size * n);
    if (read <= 0) {
      done_ = true;
      eof_ = read == 0;
      return 0;
    }
    position_ += read;
    return static_cast<size_t>(read) / size;
  }
  int Seek(int64_t, int) override { return -1; }
  int64_t Tell() override { return position_; }
  int Eof() override { return eof_ ? 1 : 0; }
  bool MayBlock() override { return true; }

 private:
  ~UploadBodyReader() override { body_->Abandon(); }

  const std::shared_ptr<dt::UploadBody> body_;
  int64_t position_ = 0;
  bool done_ = false;
  bool eof_ = false;
  IMPLEMENT_REFCOUNTING(UploadBodyReader);
};

}  // namespace

std::vector<dt::FetchPattern> ChromiumPage::InterceptPatterns() const {
  std::optional<std::vector<std::string>> urls = browser_->intercepted_urls();
  // Every request is offered to the client, as a browser with the API's
  // request handlers would; what no handler takes continues to the network.
  if (!urls)
    return {{"*", "", "Request"}};
  // Each paused request crosses the protocol pipe, uploads whole, so only
  // what the client answers pauses. Documents pause for the request
  // handler's say on every navigation.
  std::vector<dt::FetchPattern> patterns = {{bridge_url_, "", "Request"},
                                            {"*", "Document", "Request"}};
  for (std::string& url : *urls)
    patterns.push_back({std::move(url), "", "Request"});
  return patterns;
}

void ChromiumPage::UpdateInterception() {
  std::vector<dt::DevToolsSession> sessions;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (detached_)
      return;
    for (const auto& [id, objects] : sessions_)
      sessions.push_back(objects.interceptor->session());
  }
  const dt::Command enable =
      dt::FetchInterceptor::EnableCommand(InterceptPatterns());
  for (const dt::DevToolsSession& session : sessions)
    session.Send(enable.method, enable.params);
}

std::shared_ptr<dt::FetchInterceptor> ChromiumPage::Interceptor(
    const std::string& session_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(session_id);
  return it == sessions_.end() ? nullptr : it->second.interceptor;
}

void ChromiumPage::OnBridgeRequest(const std::string& session_id,
                                   const dt::PausedRequest& request) {
  std::shared_ptr<dt::FetchInterceptor> interceptor = Interceptor(session_id);
  if (!interceptor)
    return;
  dt::HeaderList headers = {
      {"Content-Type", "application/json"},
      {"Access-Control-Allow-Origin",
       dt::FindHeader(request.headers, "Origin").value_or("null")}};
  bool accepted = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the main frame's document of this browser's page may call; other
    // frames and pages never get the bridge script, and are refused if they
    // make the request themselves.
    accepted = session_id == session_.id() && request.frame_id == target_id_ &&
               request.method == "POST" && request.post_data_complete;
  }
  if (!accepted) {
    interceptor->Fulfill(request.request_id, 403, headers,
                         R"({"exception":"Refused"})");
    return;
  }
  // The bridge is set up once per document, with its first request.
  nlohmann::json upload;
  const nlohmann::json call =
      nlohmann::json::parse(request.post_data, nullptr, false);
  if (call.is_object() && call.value("op", "") == "describe")
    upload = IssueUploadKey();
  BrowserRef browser = browser_;
  CefPostTask(TID_RENDERER,
              base::BindOnce(
                  [](BrowserRef b, std::shared_ptr<dt::FetchInterceptor> i,
                     std::string id, std::string body, dt::HeaderList h,
                     nlohmann::json upload) {
                    std::string answer = AnswerBridgeRequest(
                        b->RenderContext(b->main_frame_id()), body);
                    if (!upload.is_null()) {
                      nlohmann::json described = nlohmann::json::parse(answer);
                      described["upload"] = std::move(upload);
                      answer = described.dump();
                    }
                    i->Fulfill(id, 200, h, answer);
                  },
                  browser, interceptor, request.request_id, request.post_data,
                  headers, std::move(upload)));
}

nlohmann::json ChromiumPage::IssueUploadKey() {
  if (!uploads_)
    return nullptr;
  std::weak_ptr<ChromiumPage> weak = weak_from_this();
  const std::string key = uploads_->IssueKey(
      upload_owner_,
      [weak](dt::UploadRequest request, dt::UploadResponder respond) {
        if (std::shared_ptr<ChromiumPage> self = weak.lock())
          self->OfferUpload(std::move(request), std::move(respond));
        else
          respond({503, {}, nullptr});
      });
  if (key.empty())
    return nullptr;
  // Only what a handler of the client may answer leaves the paused path:
  // anything else belongs to the network.
  std::vector<std::string> patterns =
      browser_->intercepted_urls().value_or(std::vector<std::string>());
  return {{"origin", "http://127.0.0.1:" + std::to_string(uploads_->port())},
          {"key", key},
          {"patterns", patterns}};
}

void ChromiumPage::OfferUpload(dt::UploadRequest request,
                               dt::UploadResponder respond) {
  const int64_t frame_id = browser_->main_frame_id();
  EngineBrowser::FrameState state;
  browser_->GetFrameState(frame_id, &state);
  // The request goes to the origin the page addressed; only a bare origin
  // is taken, so the target alone names the path and query.
  const std::string origin =
      dt::FindHeader(request.headers, kUploadOriginHeader).value_or("");
  CefURLParts parts;
  const bool bare_origin =
      CefParseURL(origin + "/", parts) && parts.origin.ToString() == origin;
  if (!bare_origin || request.target.empty() || request.target[0] != '/') {
    respond(UploadFailure());
    return;
  }
  CefRequest::HeaderMap headers;
  for (const auto& [name, value] : request.headers) {
    // What describes the trip to the upload server, not the request.
    if (dt::HeaderNameEquals(name, "Host") ||
        dt::HeaderNameEquals(name, "Connection") ||
        dt::HeaderNameEquals(name, "Content-Length") ||
        dt::HeaderNameEquals(name, kUploadOriginHeader))
      continue;
    headers.emplace(name, value);
  }
  const int64_t length = request.body->length();
  CefRefPtr<CefPostData> post = CefPostData::Create();
  CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
  element->SetToStream(
      CefStreamReader::CreateForHandler(new UploadBodyReader(request.body)),
      length);
  post->AddElement(element);
  CefRefPtr<CefRequest> cef_request = CefRequest::Create();
  cef_request->Set(origin + request.target, request.method, post, headers);
  auto context = EngineContext::Get();
  SetRequestDetails(cef_request, context ? context->NextRequestId() : 0, RT_XHR,
                    TT_LINK);
  MakeRequestReadOnly(cef_request);

  // One of the two ends answers: the stream route for a large answer, or
  // the end of the job.
  auto answer = std::make_shared<dt::UploadResponder>(std::move(respond));
  auto take = [answer] {
    dt::UploadResponder r = std::move(*answer);
    *answer = nullptr;
    return r;
  };
  ResourceRequestJob::BodyStreaming streaming;
  streaming.threshold = stream_threshold_;
  streaming.headers_ready = [take](const ResourceResult& result,
                                   std::shared_ptr<StreamedBody> body) {
    dt::StreamResponse response;
    response.status = result.status;
    response.headers = ResponseHeaders(result);
    response.body =
        StreamedBody::MakeReader(std::move(body), result.response_length);
    if (dt::UploadResponder r = take())
      r(std::move(response));
  };
  scoped_refptr<ResourceRequestJob> job = browser_->StartResourceRequest(
      frame_id, cef_request, /*is_navigation=*/false, state.url,
      base::BindOnce(
          [](std::function<dt::UploadResponder()> take,
             const ResourceResult& result) {
            dt::UploadResponder r = take();
            if (!r)
              return;
            r(UploadAnswer(result));
          },
          std::function<dt::UploadResponder()>(take)),
      std::move(streaming));
  if (!job) {
    if (dt::UploadResponder r = take())
      r(UploadFailure());
  }
}

void ChromiumPage::OfferPaused(const std::string& session_id,
                               dt::PausedRequest request) {
  if (request.url == bridge_url_) {
    OnBridgeRequest(session_id, request);
    return;
  }
  int64_t frame_id = FrameId(request.frame_id);
  if (!frame_id) {
    if (gate_->HoldUntilAttached(session_id, &request))
      return;
    frame_id = browser_->main_frame_id();
  }
  const bool main = frame_id == browser_->main_frame_id();
  const bool document = request.resource_type == "Document";
  if (request.has_post_data && !request.post_data_complete) {
    // Part of the upload is not in the event (a file part, or only the
    // lossy text form). A handler given the rest would store a truncated
    // body as if it were whole, so the request fails instead.
    if (auto interceptor = Interceptor(session_id))
      interceptor->Fail(request.request_id, "Failed");
    if (document) {
      browser_->FailLoad(frame_id, ERR_FAILED, ErrorText(ERR_FAILED),
                         request.url);
    }
    return;
  }

  CefRefPtr<CefRequest> cef_request = CefRequest::Create();
  CefRequest::HeaderMap headers;
  for (const auto& [name, value] : request.headers)
    headers.emplace(name, value);
  CefRefPtr<CefPostData> post;
  if (request.has_post_data && !request.post_data.empty()) {
    post = CefPostData::Create();
    CefRefPtr<CefPostDataElement> bytes = CefPostDataElement::Create();
    bytes->SetToBytes(request.post_data.size(), request.post_data.data());
    post->AddElement(bytes);
  }
  cef_request->Set(request.url, request.method, post, headers);
  cef_transition_type_t transition = main ? TT_LINK : TT_AUTO_SUBFRAME;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = transitions_.find(frame_id);
    if (document && it != transitions_.end())
      transition = it->second;
  }
  auto context = EngineContext::Get();
  SetRequestDetails(cef_request, context ? context->NextRequestId() : 0,
                    ResourceType(request.resource_type, main), transition);
  MakeRequestReadOnly(cef_request);

  if (!document) {
    Offer(session_id, frame_id, std::move(request), cef_request);
    return;
  }
  std::weak_ptr<ChromiumPage> weak = weak_from_this();
  auto paused = std::make_shared<dt::PausedRequest>(std::move(request));
  browser_->BeforeBrowse(
      frame_id, cef_request, /*user_gesture=*/false, /*is_redirect=*/false,
      base::BindOnce(
          [](std::weak_ptr<ChromiumPage> page, std::string sid, int64_t frame,
             std::shared_ptr<dt::PausedRequest> r, CefRefPtr<CefRequest> cef,
             bool allowed) {
            std::shared_ptr<ChromiumPage> self = page.lock();
            if (!self)
              return;
            if (allowed) {
              self->Offer(sid, frame, std::move(*r), cef);
              return;
            }
            {
              std::lock_guard<std::mutex> lock(self->mu_);
              self->failed_[r->frame_id] = true;
            }
            if (auto interceptor = self->Interceptor(sid))
              interceptor->Fail(r->request_id, "Aborted");
            self->browser_->FailLoad(frame, ERR_ABORTED, ErrorText(ERR_ABORTED),
                                     r->url);
          },
          weak, session_id, frame_id, paused, cef_request));
}

void ChromiumPage::Offer(const std::string& session_id,
                         int64_t frame_id,
                         dt::PausedRequest request,
                         CefRefPtr<CefRequest> cef_request) {
  const bool document = request.resource_type == "Document";
  // As the in-process engine names it: the document that made the request.
  EngineBrowser::FrameState state;
  browser_->GetFrameState(frame_id, &state);
  const std::string initiator = state.url;
  std::weak_ptr<ChromiumPage> weak = weak_from_this();
  ResourceRequestJob::BodyStreaming streaming;
  if (streams_ && !document && request.method != "HEAD") {
    streaming.threshold = stream_threshold_;
    streaming.headers_ready = [weak, session_id, id = request.request_id](
                                  const ResourceResult& result,
                                  std::shared_ptr<StreamedBody> body) {
      if (std::shared_ptr<ChromiumPage> self = weak.lock())
        self->StreamAnswer(session_id, id, result, std::move(body));
      else
        body->Abandon();
    };
  }
  auto paused = std::make_shared<dt::PausedRequest>(std::move(request));
  scoped_refptr<ResourceRequestJob> job = browser_->StartResourceRequest(
      frame_id, cef_request, document, initiator,
      base::BindOnce(
          [](std::weak_ptr<ChromiumPage> page, std::string sid, int64_t frame,
             std::shared_ptr<dt::PausedRequest> r,
             const ResourceResult& result) {
            if (std::shared_ptr<ChromiumPage> self = page.lock())
              self->Answer(sid, frame, *r, result);
          },
          weak, session_id, frame_id, paused),
      std::move(streaming));
  if (!job) {
    if (auto interceptor = Interceptor(session_id))
      interceptor->Fail(paused->request_id, "Aborted");
  }
}

void ChromiumPage::StreamAnswer(const std::string& session_id,
                                const std::string& request_id,
                                const ResourceResult& result,
                                std::shared_ptr<StreamedBody> body) {
  std::shared_ptr<dt::FetchInterceptor> interceptor = Interceptor(session_id);
  if (!interceptor) {
    body->Abandon();
    return;
  }
  dt::StreamResponse response;
  response.status = result.status;
  response.headers = ResponseHeaders(result);
  response.body =
      StreamedBody::MakeReader(std::move(body), result.response_length);
  streams_->Route(*interceptor, request_id, std::move(response));
}

void ChromiumPage::Answer(const std::string& session_id,
                          int64_t frame_id,
                          const dt::PausedRequest& request,
                          const ResourceResult& result) {
  // A streamed answer has gone out already; a failure after its headers
  // cuts the stream short, which the page sees as a network error.
  if (result.streamed)
    return;
  std::shared_ptr<dt::FetchInterceptor> interceptor = Interceptor(session_id);
  if (!interceptor)
    return;
  const bool document = request.resource_type == "Document";
  if (result.error != ERR_NONE) {
    interceptor->Fail(request.request_id, FailReason(result.error));
    if (document) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        failed_[request.frame_id] = true;
      }
      browser_->FailLoad(frame_id, result.error, ErrorText(result.error),
                         request.url);
    }
    return;
  }
  if (!result.handled) {
    if (document)
      gate_->ExpectCommit(request.frame_id);
    interceptor->Continue(request.request_id);
    return;
  }
  dt::HeaderList headers = ResponseHeaders(result);
  if (!result.redirect_url.empty()) {
    const int status =
        result.status >= 300 && result.status < 400 ? result.status : 302;
    headers.emplace_back("Location", result.redirect_url);
    interceptor->Fulfill(request.request_id, status, headers, "");
    return;
  }
  if (document) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      document_status_[request.frame_id] = result.status;
    }
    // Set before the answer goes out: the new document's requests can come
    // only after it.
    gate_->ExpectCommit(request.frame_id);
  }
  // The browser hands a fulfilled body to the page even for HEAD.
  const std::string empty;
  const std::string& body = request.method == "HEAD" ? empty : result.body;
  if (streams_ && body.size() > stream_threshold_) {
    dt::StreamResponse response;
    response.status = result.status;
    response.headers = std::move(headers);
    response.body = dt::MakeStringBody(body);
    streams_->Route(*interceptor, request.request_id, std::move(response));
    return;
  }
  interceptor->Fulfill(request.request_id, result.status, headers, body);
}

}  // namespace tsq_platform::cef_engine
