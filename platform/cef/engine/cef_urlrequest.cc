/*
 * Sends HTTP and HTTPS requests through libcurl on one shared network thread and reports back on
 * the engine thread that created the request. Create copies the request and queues it; the network
 * loop starts it, libcurl feeds headers and body to OnHeader and OnBody, and EndTransfer completes
 * the request or asks the client for credentials. That answer comes back through the same queue,
 * either to send again or to give up. Transfer state belongs to the network thread alone, while
 * status, response and credentials are shared under a lock.
 */
#include "platform/cef/cef_urlrequest.h"

#include <curl/curl.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cef/cef_parser.h"
#include "platform/cef/cef_task.h"

namespace {

// Network error numbers the engine's list does not name.
constexpr cef_errorcode_t kErrConnectionReset =
    static_cast<cef_errorcode_t>(-101);
// Used for failed handshakes and unusable client certificates or ciphers.
constexpr cef_errorcode_t kErrSslProtocolError =
    static_cast<cef_errorcode_t>(-107);
// Used when the server's certificate could not be verified.
constexpr cef_errorcode_t kErrCertAuthorityInvalid =
    static_cast<cef_errorcode_t>(-202);
// Reported when a chain needs more than kMaxRedirects hops.
constexpr cef_errorcode_t kErrTooManyRedirects =
    static_cast<cef_errorcode_t>(-310);

// Typed long, like the timeout below, because curl_easy_setopt is variadic and reads numeric
// options as long; an int would be passed in the wrong size. Twenty redirects are followed, and
// the next one ends the transfer with an error.
constexpr long kMaxRedirects = 20;
// Limits the connection phase, not the time a whole answer may take.
constexpr long kConnectTimeoutMs = 60000;
// A client that keeps answering a refusal with credentials is not asked for
// ever.
constexpr int kMaxAuthAttempts = 3;

// Folds libcurl's results into the smaller set of errors that clients know; several codes share
// one error, and codes not listed become ERR_FAILED. EndTransfer deals with cancellation first, so
// the write error caused by stopping a transfer in OnBody does not arrive here.
cef_errorcode_t ErrorForCurlCode(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return ERR_NONE;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERR_UNKNOWN_URL_SCHEME;
    case CURLE_URL_MALFORMAT:
      return ERR_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERR_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERR_CONNECTION_REFUSED;
    case CURLE_OPERATION_TIMEDOUT:
      return ERR_TIMED_OUT;
    case CURLE_TOO_MANY_REDIRECTS:
      return kErrTooManyRedirects;
    case CURLE_GOT_NOTHING:
      return ERR_EMPTY_RESPONSE;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return ERR_INVALID_RESPONSE;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return kErrConnectionReset;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return kErrCertAuthorityInvalid;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      return kErrSslProtocolError;
    default:
      return ERR_FAILED;
  }
}

// A method is an HTTP token: letters, digits and a few marks.
bool IsToken(std::string_view text) {
  if (text.empty())
    return false;
  for (char c : text) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') ||
        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok)
      return false;
  }
  return true;
}

// Header values may not hold line breaks or NULs: they would let a value add
// headers of its own to the request.
bool IsHeaderValue(std::string_view text) {
  // The length is given explicitly because the set contains a NUL, at which a plain literal would
  // end.
  return text.find_first_of(std::string_view("\r\n\0", 3)) ==
         std::string_view::npos;
}

// Line ends are cut from the back along with blanks, so the bare "\r\n" that closes a header block
// becomes empty. OnHeader recognises the end of the block by that.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' ||
                           text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded. Setting 0x20 on other characters would make different ones equal,
    // for example '[' (0x5B) and '{' (0x7B).
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] | 0x20) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] | 0x20) : b[i];
    if (x != y)
      return false;
  }
  return true;
}

// The value of the header line "Name: value" when its name is |name|
// (ignoring case).
std::optional<std::string_view> HeaderValue(const std::string& line,
                                            std::string_view name) {
  size_t colon = line.find(':');
  if (colon == std::string::npos ||
      !EqualsIgnoringCase(Trim(std::string_view(line).substr(0, colon)),
                          name)) {
    return std::nullopt;
  }
  // The view points into |line|, so it is valid only as long as that string lives unchanged.
  return Trim(std::string_view(line).substr(colon + 1));
}

// The engine thread the caller runs on, if any.
std::optional<CefThreadId> CurrentEngineThread() {
  for (CefThreadId thread :
       {TID_UI, TID_IO, TID_FILE_USER_BLOCKING, TID_RENDERER}) {
    // At most one can match, because a thread answers only for itself.
    if (CefCurrentlyOn(thread))
      return thread;
  }
  return std::nullopt;
}

class UrlRequestImpl;

// The layer's network thread: one thread runs every transfer through one
// libcurl multi handle. Created on first use and never destroyed, so that it
// outlives every request; at process exit it is simply abandoned, touching
// nothing but its own handles.
class NetworkThread {
 public:
  static NetworkThread& Get();

  // Queues |request| to be sent (again). Any thread.
  void Start(CefRefPtr<UrlRequestImpl> request);
  // Queues the end of a request that was waiting for credentials. Any
  // thread.
  void GiveUpAuth(CefRefPtr<UrlRequestImpl> request);
  // Makes the thread look at its requests again (one was cancelled). Any
  // thread.
  void Wake() { curl_multi_wakeup(multi_); }

 private:
  // kStart serves both the first sending and a repeat with credentials.
  enum class Action { kStart, kGiveUpAuth };

  NetworkThread();

  void Post(CefRefPtr<UrlRequestImpl> request, Action action);

  void Run();
  // These three run in this order in each round of Run and are the places where requests enter and
  // leave active_ and parked_.
  void TakeIncoming();
  void DropCancelled();
  void FinishTransfers();

  // Network thread only.
  CURLM* multi_ = nullptr;
  // Keyed by easy handle, which is what libcurl reports when a transfer ends. The reference
  // matters: libcurl holds raw pointers to the request for its callbacks.
  std::map<CURL*, CefRefPtr<UrlRequestImpl>> active_;
  // Requests whose client is deciding about credentials.
  std::map<UrlRequestImpl*, CefRefPtr<UrlRequestImpl>> parked_;

  // Guards just the queue; the other members stay on the network thread and need no lock.
  std::mutex lock_;
  // Guarded by lock_.
  std::vector<std::pair<CefRefPtr<UrlRequestImpl>, Action>> incoming_;
};

class AuthCallbackImpl;

class UrlRequestImpl : public CefURLRequest {
 public:
  // The creating thread is noted here, because client calls are later sent back to it. Snapshot
  // runs in the body, after all members have been initialised.
  UrlRequestImpl(CefRefPtr<CefRequest> request,
                 CefRefPtr<CefURLRequestClient> client)
      : request_(request), client_(client), thread_(CurrentEngineThread()) {
    Snapshot();
  }
  UrlRequestImpl(const UrlRequestImpl&) = delete;
  UrlRequestImpl& operator=(const UrlRequestImpl&) = delete;

  // CefURLRequest:
  CefRefPtr<CefRequest> GetRequest() override { return request_; }
  CefRefPtr<CefURLRequestClient> GetClient() override { return client_; }
  cef_urlrequest_status_t GetRequestStatus() override {
    std::lock_guard<std::mutex> hold(lock_);
    return status_;
  }
  cef_errorcode_t GetRequestError() override {
    std::lock_guard<std::mutex> hold(lock_);
    return error_;
  }
  CefRefPtr<CefResponse> GetResponse() override {
    std::lock_guard<std::mutex> hold(lock_);
    return response_;
  }
  bool ResponseWasCached() override { return false; }
  void Cancel() override {
    // Cancelling twice, or after completion, does nothing. Otherwise this just raises a flag; the
    // network thread notices it and completes the request, so the client still gets
    // OnRequestComplete afterwards.
    if (completed_.load() || canceled_.exchange(true))
      return;
    NetworkThread::Get().Wake();
  }

  bool canceled() const { return canceled_.load(); }
  bool completed() const { return completed_.load(); }

  // ---- Network thread ------------------------------------------------------

  // A new easy handle for the next attempt, or null after completing the
  // request when it cannot be sent.
  CURL* BeginTransfer();
  // The transfer of |handle| ended with |code|.
  void EndTransfer(CURLcode code);
  // The client gave no credentials: the refusal is the answer.
  void FinishRefused();
  // Ends the request once: records the outcome and delivers the completion.
  void Complete(cef_urlrequest_status_t status, cef_errorcode_t error);

  // From the credentials callback. Any thread.
  void SetCredentials(const std::string& username,
                      const std::string& password) {
    std::lock_guard<std::mutex> hold(lock_);
    username_ = username;
    password_ = password;
  }

 private:
  // Complete normally has released the handle already, so this usually finds nothing to free.
  ~UrlRequestImpl() override { ReleaseHandle(); }

  // Copies what the transfer needs, so the caller may change or reuse the
  // request afterwards, and checks it.
  void Snapshot();
  void ReleaseHandle();

  // Runs |task| on the creating engine thread, or here when there is none.
  void Deliver(base::OnceClosure task);
  void DeliverData(std::string data);
  void BuildResponse();

  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);

  const CefRefPtr<CefRequest> request_;
  const CefRefPtr<CefURLRequestClient> client_;
  // Empty when the request was created outside the engine's threads; Deliver then runs client
  // calls in place.
  const std::optional<CefThreadId> thread_;
  // Atomics, because Cancel may come from any thread while the network thread is working and takes
  // no lock.
  std::atomic<bool> canceled_{false};
  std::atomic<bool> completed_{false};

  // Fixed at creation.
  std::string url_;
  std::string method_;
  std::vector<std::string> header_lines_;
  // Upload body parts: bytes, or a file path to read when sending.
  std::vector<std::pair<bool, std::string>> body_parts_;
  // The reason why the request cannot be sent, found by Snapshot. It is kept until BeginTransfer,
  // so a bad request fails through OnRequestComplete like any other and Create still returns an
  // object.
  cef_errorcode_t invalid_ = ERR_NONE;

  std::mutex lock_;
  // Guarded by lock_.
  cef_urlrequest_status_t status_ = UR_IO_PENDING;
  cef_errorcode_t error_ = ERR_NONE;
  CefRefPtr<CefResponse> response_;
  std::string username_;
  std::string password_;

  // Network thread only.
  CURL* handle_ = nullptr;
  curl_slist* curl_headers_ = nullptr;
  // Must stay unchanged during a transfer, because libcurl reads the body from here and makes no
  // copy.
  std::string body_;
  // Counts sendings, including the current one.
  int attempts_ = 0;
  // The header block being read, and the last complete one.
  std::vector<std::string> header_block_;
  std::vector<std::string> final_headers_;
  long final_status_ = 0;
  bool response_built_ = false;
  // A refusal that asks for credentials: its body waits until the client
  // has decided.
  bool hold_body_ = false;
  std::string held_body_;
  int64_t received_ = 0;

  IMPLEMENT_REFCOUNTING(UrlRequestImpl);
};

// Answers the credentials question of one request. Whatever happens, the
// request completes: a callback dropped without an answer gives up.
class AuthCallbackImpl : public CefAuthCallback {
 public:
  explicit AuthCallbackImpl(CefRefPtr<UrlRequestImpl> request)
      : request_(std::move(request)) {}
  AuthCallbackImpl(const AuthCallbackImpl&) = delete;
  AuthCallbackImpl& operator=(const AuthCallbackImpl&) = delete;

  void Continue(const CefString& username, const CefString& password) override {
    // The first answer wins, whether Continue, Cancel or destruction; later ones are ignored.
    if (answered_.exchange(true))
      return;
    // Stored before the request is queued, since the network thread may start the transfer at once
    // and reads the credentials then.
    request_->SetCredentials(username.ToString(), password.ToString());
    NetworkThread::Get().Start(request_);
  }
  void Cancel() override {
    if (!answered_.exchange(true))
      NetworkThread::Get().GiveUpAuth(request_);
  }

 private:
  // A client may say it will answer and then drop the callback. Without this the request would
  // stay parked. After a real answer it does nothing.
  ~AuthCallbackImpl() override { Cancel(); }

  const CefRefPtr<UrlRequestImpl> request_;
  std::atomic<bool> answered_{false};

  IMPLEMENT_REFCOUNTING(AuthCallbackImpl);
};

void UrlRequestImpl::Snapshot() {
  // With a null request or client there is nothing to copy, and a null request must not be touched
  // below.
  if (!request_ || !client_) {
    invalid_ = ERR_INVALID_ARGUMENT;
    return;
  }
  url_ = request_->GetURL().ToString();
  method_ = request_->GetMethod().ToString();
  if (method_.empty())
    method_ = "GET";
  CefURLParts parts;
  if (!CefParseURL(url_, parts)) {
    invalid_ = ERR_INVALID_URL;
    return;
  }
  // BeginTransfer gives libcurl the same two schemes, so other URLs are turned away here with a
  // more precise error.
  if (parts.scheme.ToString() != "http" && parts.scheme.ToString() != "https") {
    invalid_ = ERR_UNKNOWN_URL_SCHEME;
    return;
  }
  if (parts.host.empty()) {
    invalid_ = ERR_INVALID_URL;
    return;
  }
  // The method is written into the request line as it stands, where a space or line break would
  // change the meaning of the line.
  if (!IsToken(method_)) {
    invalid_ = ERR_INVALID_ARGUMENT;
    return;
  }
  CefRequest::HeaderMap headers;
  request_->GetHeaderMap(headers);
  for (const auto& [name, value] : headers) {
    if (!IsToken(name.ToString()) || !IsHeaderValue(value.ToString())) {
      invalid_ = ERR_INVALID_ARGUMENT;
      return;
    }
    // "Name;" asks libcurl to send a header with an empty value.
    header_lines_.push_back(value.empty()
                                ? name.ToString() + ";"
                                : name.ToString() + ": " + value.ToString());
  }
  if (CefRefPtr<CefPostData> post_data = request_->GetPostData()) {
    CefPostData::ElementVector elements;
    post_data->GetElements(elements);
    for (const CefRefPtr<CefPostDataElement>& element : elements) {
      if (element->GetType() == PDE_TYPE_BYTES) {
        std::string bytes(element->GetBytesCount(), '\0');
        // Shrinks the buffer to what was really copied, in case GetBytes returns fewer bytes than
        // GetBytesCount announced.
        bytes.resize(element->GetBytes(bytes.size(), bytes.data()));
        body_parts_.emplace_back(false, std::move(bytes));
      } else if (element->GetType() == PDE_TYPE_FILE) {
        // Only the path is kept here; the file is read when the transfer first starts, so a
        // missing file is reported then and on the network thread.
        body_parts_.emplace_back(true, element->GetFile().ToString());
      }
    }
  }
}

void UrlRequestImpl::ReleaseHandle() {
  // The easy handle goes first, because it refers to the header list until it is cleaned up. It
  // must already have been removed from the multi handle. Nulling both pointers makes a second
  // call harmless.
  if (handle_)
    curl_easy_cleanup(handle_);
  handle_ = nullptr;
  if (curl_headers_)
    curl_slist_free_all(curl_headers_);
  curl_headers_ = nullptr;
}

CURL* UrlRequestImpl::BeginTransfer() {
  ReleaseHandle();
  if (invalid_ != ERR_NONE) {
    Complete(UR_FAILED, invalid_);
    return nullptr;
  }
  // The body is put together for the first sending and reused when credentials follow, so a file
  // that changes in between does not alter what is sent.
  if (attempts_ == 0) {
    body_.clear();
    for (const auto& [is_file, content] : body_parts_) {
      if (!is_file) {
        body_ += content;
        continue;
      }
      std::ifstream file(content, std::ios::binary);
      if (!file) {
        Complete(UR_FAILED, ERR_FILE_NOT_FOUND);
        return nullptr;
      }
      body_.append(std::istreambuf_iterator<char>(file),
                   std::istreambuf_iterator<char>());
    }
  }
  ++attempts_;
  // Clears what the previous attempt left behind, so that a refusal's headers, held body and byte
  // count do not leak into the next answer.
  header_block_.clear();
  final_headers_.clear();
  final_status_ = 0;
  response_built_ = false;
  hold_body_ = false;
  held_body_.clear();
  received_ = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // While the request is being sent again, GetResponse returns null and not the earlier refusal.
    response_ = nullptr;
  }

  handle_ = curl_easy_init();
  if (!handle_) {
    Complete(UR_FAILED, ERR_FAILED);
    return nullptr;
  }
  CURL* h = handle_;
  curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(h, CURLOPT_PRIVATE, this);
  // Keeps libcurl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are bound to the same schemes as the first URL, so a server cannot lead the transfer
  // to a local file, for instance.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // Compressed answers are accepted and unpacked, as a browser does.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &UrlRequestImpl::OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &UrlRequestImpl::OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  for (const std::string& line : header_lines_)
    curl_headers_ = curl_slist_append(curl_headers_, line.c_str());
  if (curl_headers_)
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl_headers_);

  if (method_ == "HEAD") {
    // Tells libcurl not to wait for a body, which a HEAD answer does not have even when it states
    // a length.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method_ != "GET" || !body_.empty()) {
    // Setting POSTFIELDS below turns a transfer into a POST, so any other method has to be named
    // explicitly. A PUT with a body sets both options, a DELETE without one sets just the name,
    // and a GET with a body is named too, or it would go out as POST.
    if (method_ != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_.c_str());
    if (!body_.empty() || method_ == "POST") {
      // A POST without a body comes here as well and sends a length of 0. The size is passed
      // because the body may contain NULs, at which libcurl would otherwise stop counting.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body_.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(body_.size()));
    }
  }

  std::string username;
  std::string password;
  {
    // SetCredentials may run on another thread, so both strings are copied together under the
    // lock; libcurl then makes its own copies of them.
    std::lock_guard<std::mutex> hold(lock_);
    username = username_;
    password = password_;
  }
  if (!username.empty() || !password.empty()) {
    // Lets libcurl choose among the schemes the server offers, which can cost an extra round trip
    // to learn them.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    curl_easy_setopt(h, CURLOPT_USERNAME, username.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  }
  return h;
}

// static
size_t UrlRequestImpl::OnHeader(char* data,
                                size_t size,
                                size_t count,
                                void* self_pointer) {
  // libcurl calls this once per header line, including the status line and the empty line that
  // ends a block. Lines gather in header_block_ and become final_headers_ at the empty line, so
  // after a redirect the last block replaces the earlier ones.
  auto* self = static_cast<UrlRequestImpl*>(self_pointer);
  size_t length = size * count;
  std::string_view line = Trim(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    // A new response of a redirect chain or after "100 Continue".
    self->header_block_.clear();
  } else if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(self->handle_, CURLINFO_RESPONSE_CODE, &status);
    self->final_headers_ = self->header_block_;
    self->final_status_ = status;
    bool asks_credentials = false;
    for (const std::string& header : self->final_headers_) {
      asks_credentials = asks_credentials ||
                         HeaderValue(header, "WWW-Authenticate") ||
                         HeaderValue(header, "Proxy-Authenticate");
    }
    // Decided before any body arrives. A 401 that names no way to authenticate is not held, and
    // its body goes straight to the client.
    self->hold_body_ = (status == 401 || status == 407) && asks_credentials;
  } else {
    self->header_block_.emplace_back(line);
  }
  return length;
}

// static
size_t UrlRequestImpl::OnBody(char* data,
                              size_t size,
                              size_t count,
                              void* self_pointer) {
  auto* self = static_cast<UrlRequestImpl*>(self_pointer);
  size_t length = size * count;
  // Returning less than was given stops the transfer.
  if (self->canceled())
    return 0;
  // Headers are complete by now, so the response is in place before the client sees the first
  // data. Later calls return at once.
  self->BuildResponse();
  if (self->hold_body_)
    self->held_body_.append(data, length);
  else
    self->DeliverData(std::string(data, length));
  return length;
}

void UrlRequestImpl::BuildResponse() {
  // Runs at the first piece of body or, for an answer without one, from EndTransfer. A status of 0
  // means no header block was completed, so response_ stays null.
  if (response_built_ || final_status_ == 0)
    return;
  response_built_ = true;
  CefRefPtr<CefResponse> response = CefResponse::Create();
  response->SetStatus(static_cast<int>(final_status_));
  CefResponse::HeaderMap headers;
  for (const std::string& header : final_headers_) {
    size_t colon = header.find(':');
    if (colon == std::string::npos)
      continue;
    std::string name(Trim(std::string_view(header).substr(0, colon)));
    std::string value(Trim(std::string_view(header).substr(colon + 1)));
    if (EqualsIgnoringCase(name, "Content-Type")) {
      std::string_view type = value;
      size_t semicolon = type.find(';');
      // For text/html; charset="utf-8" the part before the semicolon gives text/html. Without a
      // semicolon, find returns npos and substr keeps the whole value.
      response->SetMimeType(std::string(Trim(type.substr(0, semicolon))));
      size_t charset = type.find("charset=");
      if (charset != std::string_view::npos) {
        // The 8 is the length of "charset=". In the same example the rest is "utf-8" in quotes,
        // and the quotes are taken off below.
        std::string_view rest = Trim(type.substr(charset + 8));
        rest = rest.substr(0, rest.find(';'));
        if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
          rest = rest.substr(1, rest.size() - 2);
        response->SetCharset(std::string(rest));
      }
    }
    // The map is a multimap, so repeated headers such as Set-Cookie each keep their own entry.
    headers.emplace(name, value);
  }
  response->SetHeaderMap(headers);
  char* effective_url = nullptr;
  if (curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &effective_url) ==
          CURLE_OK &&
      effective_url) {
    // This is the address after redirects, which can differ from the one requested.
    response->SetURL(effective_url);
  }
  // The response is published only once it is filled, so GetResponse does not return a partial
  // one.
  std::lock_guard<std::mutex> hold(lock_);
  response_ = response;
}

void UrlRequestImpl::DeliverData(std::string data) {
  received_ += static_cast<int64_t>(data.size());
  curl_off_t length = -1;
  curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // Captured by value, because received_ belongs to the network thread and may have grown by the
  // time the client is called.
  int64_t current = received_;
  // The client is given -1 when the server did not state a length.
  int64_t total = length >= 0 ? static_cast<int64_t>(length) : -1;
  CefRefPtr<UrlRequestImpl> self(this);
  // The closure owns the data and a reference to the request, since libcurl's buffer is valid only
  // during OnBody.
  Deliver([self, data = std::move(data), current, total]() {
    // Nothing more reaches the client once it has cancelled.
    if (self->canceled())
      return;
    self->client_->OnDownloadData(self, data.data(), data.size());
    // Asked again because the client may have cancelled from within OnDownloadData.
    if (!self->canceled())
      self->client_->OnDownloadProgress(self, current, total);
  });
}

void UrlRequestImpl::EndTransfer(CURLcode code) {
  // Comes before the code is looked at: stopping a transfer in OnBody makes libcurl report a write
  // error, which must still count as a cancellation.
  if (canceled()) {
    Complete(UR_CANCELED, ERR_ABORTED);
    return;
  }
  if (code != CURLE_OK) {
    Complete(UR_FAILED, ErrorForCurlCode(code));
    return;
  }
  BuildResponse();
  // With a limit of 3, the client is asked after the first and second refusals. A third one is
  // handed over as the final answer, its held body included.
  if (!hold_body_ || attempts_ >= kMaxAuthAttempts) {
    if (!held_body_.empty())
      DeliverData(std::exchange(held_body_, std::string()));
    // Success means that an answer arrived; a 404 or a final 401 ends here too, and clients have
    // to look at the response status.
    Complete(UR_SUCCESS, ERR_NONE);
    return;
  }
  // Ask the client for credentials; the callback sends the request again or
  // gives up.
  bool is_proxy = final_status_ == 407;
  std::string scheme;
  std::string realm;
  // The first matching header decides. From Basic realm="files" the scheme is Basic, and the realm
  // starts 7 characters after the match, at files, and runs to the closing quote.
  for (const std::string& header : final_headers_) {
    std::optional<std::string_view> value = HeaderValue(
        header, is_proxy ? "Proxy-Authenticate" : "WWW-Authenticate");
    if (!value)
      continue;
    scheme = std::string(value->substr(0, value->find(' ')));
    size_t realm_at = value->find("realm=\"");
    if (realm_at != std::string_view::npos) {
      std::string_view rest = value->substr(realm_at + 7);
      realm = std::string(rest.substr(0, rest.find('"')));
    }
    break;
  }
  CefURLParts parts;
  CefParseURL(url_, parts);
  std::string host = parts.host.ToString();
  long port = 0;
  curl_easy_getinfo(handle_, CURLINFO_PRIMARY_PORT, &port);
  CefRefPtr<UrlRequestImpl> self(this);
  // The request stays open after this. Even if the client answers immediately, the answer is only
  // queued, so FinishTransfers gets to park the request before the network thread acts on it.
  Deliver([self, is_proxy, host, port, realm, scheme]() {
    CefRefPtr<CefAuthCallback> callback(new AuthCallbackImpl(self));
    if (self->canceled() ||
        !self->client_->GetAuthCredentials(
            is_proxy, host, static_cast<int>(port), realm, scheme, callback)) {
      // Covers both a cancelled request and a client that declines. If the client has already
      // answered through the callback, this does nothing.
      callback->Cancel();
    }
  });
}

void UrlRequestImpl::FinishRefused() {
  // A cancellation may have come while the client was deciding, and it takes precedence over
  // delivering the refusal.
  if (canceled()) {
    Complete(UR_CANCELED, ERR_ABORTED);
    return;
  }
  // std::exchange empties the member as it hands the text on, so it cannot be delivered twice.
  if (!held_body_.empty())
    DeliverData(std::exchange(held_body_, std::string()));
  Complete(UR_SUCCESS, ERR_NONE);
}

void UrlRequestImpl::Complete(cef_urlrequest_status_t status,
                              cef_errorcode_t error) {
  // Several paths may try to end the same request, for example a cancelled one whose credentials
  // callback answers later. The exchange lets just the first through, so the client hears of one
  // completion.
  if (completed_.exchange(true))
    return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Recorded before the completion is delivered, so the client can read the outcome from within
    // OnRequestComplete.
    status_ = status;
    error_ = error;
  }
  ReleaseHandle();
  CefRefPtr<UrlRequestImpl> self(this);
  Deliver([self]() {
    // The client is null only for a request that Snapshot rejected, which therefore completes
    // without anyone being told.
    if (self->client_)
      self->client_->OnRequestComplete(self);
  });
}

void UrlRequestImpl::Deliver(base::OnceClosure task) {
  // An engine thread runs its tasks in post order, so data reaches the client before the
  // completion. Without an engine thread the client is called right here on the network thread,
  // and other transfers wait until it returns.
  if (thread_)
    CefPostTask(*thread_, std::move(task));
  else
    std::move(task).Run();
}

// static
NetworkThread& NetworkThread::Get() {
  static NetworkThread* thread = new NetworkThread();
  return *thread;
}

NetworkThread::NetworkThread() {
  // The order matters: libcurl is set up first, then the multi handle, and the thread last,
  // because Run uses multi_ immediately.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  multi_ = curl_multi_init();
  std::thread(&NetworkThread::Run, this).detach();
}

void NetworkThread::Start(CefRefPtr<UrlRequestImpl> request) {
  Post(std::move(request), Action::kStart);
}

void NetworkThread::GiveUpAuth(CefRefPtr<UrlRequestImpl> request) {
  Post(std::move(request), Action::kGiveUpAuth);
}

void NetworkThread::Post(CefRefPtr<UrlRequestImpl> request, Action action) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    incoming_.emplace_back(std::move(request), action);
  }
  // The multi handle remembers a wakeup that arrives outside curl_multi_poll and lets the next
  // poll return at once, so a request queued at any point of the loop is not left waiting.
  Wake();
}

void NetworkThread::Run() {
  for (;;) {
    TakeIncoming();
    DropCancelled();
    int running = 0;
    curl_multi_perform(multi_, &running);
    FinishTransfers();
    int ready = 0;
    // Sleeps until a socket is ready, a wakeup arrives or 1000 ms pass.
    curl_multi_poll(multi_, nullptr, 0, 1000, &ready);
  }
}

void NetworkThread::TakeIncoming() {
  std::vector<std::pair<CefRefPtr<UrlRequestImpl>, Action>> incoming;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Takes the whole queue and lets go of the lock before doing any work. Completing a request
    // may call the client on this thread, and a client that creates a new request there would
    // deadlock in Post.
    incoming.swap(incoming_);
  }
  for (auto& [request, action] : incoming) {
    // Either action means that the question has been answered. The queue entry still holds a
    // reference, so the request survives leaving the map.
    parked_.erase(request.get());
    if (action == Action::kGiveUpAuth) {
      request->FinishRefused();
      continue;
    }
    // Cancelled while queued: complete it without opening a connection.
    if (request->canceled()) {
      request->Complete(UR_CANCELED, ERR_ABORTED);
      continue;
    }
    // Null means that the request has already completed with an error and must not be added.
    if (CURL* handle = request->BeginTransfer()) {
      curl_multi_add_handle(multi_, handle);
      active_[handle] = request;
    }
  }
}

void NetworkThread::DropCancelled() {
  for (auto it = active_.begin(); it != active_.end();) {
    if (!it->second->canceled()) {
      ++it;
      continue;
    }
    // Has to come before Complete, which frees the easy handle while the multi handle would still
    // be using it.
    curl_multi_remove_handle(multi_, it->first);
    it->second->Complete(UR_CANCELED, ERR_ABORTED);
    it = active_.erase(it);
  }
  for (auto it = parked_.begin(); it != parked_.end();) {
    if (!it->second->canceled()) {
      ++it;
      continue;
    }
    // The client may still hold the credentials callback. A late answer queues the request again,
    // where Complete finds it finished and does nothing.
    it->second->Complete(UR_CANCELED, ERR_ABORTED);
    it = parked_.erase(it);
  }
}

void NetworkThread::FinishTransfers() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE)
      continue;
    // Handle and result are copied first, because removing the handle below invalidates the
    // message.
    CURL* handle = message->easy_handle;
    CURLcode code = message->data.result;
    auto found = active_.find(handle);
    if (found == active_.end())
      continue;
    // Keeps the request alive after it leaves active_, until EndTransfer has finished with it.
    CefRefPtr<UrlRequestImpl> request = found->second;
    active_.erase(found);
    curl_multi_remove_handle(multi_, handle);
    request->EndTransfer(code);
    // Still open: the client is being asked for credentials.
    if (!request->completed())
      parked_[request.get()] = request;
  }
}

}  // namespace

// static
CefRefPtr<CefURLRequest> CefURLRequest::Create(
    CefRefPtr<CefRequest> request,
    CefRefPtr<CefURLRequestClient> client,
    const CefRefPtr<CefRequestContext>& /*request_context*/) {
  // Passing nullptr selects the overload below, which does the work for both.
  return Create(std::move(request), std::move(client), nullptr);
}

// static
CefRefPtr<CefURLRequest> CefURLRequest::Create(
    CefRefPtr<CefRequest> request,
    CefRefPtr<CefURLRequestClient> client,
    std::nullptr_t) {
  CefRefPtr<UrlRequestImpl> url_request(new UrlRequestImpl(request, client));
  // Even a request known to be invalid is queued, so its failure is reported the same way as
  // others. The queue holds its own reference, so the transfer goes on if the caller drops the
  // returned object. For a creator outside the engine's threads, client calls can begin before
  // this function returns.
  NetworkThread::Get().Start(url_request);
  return url_request;
}
