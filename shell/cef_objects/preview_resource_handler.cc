/*
 * Turns one request URL into either a list of browsers or the launch of one, in two steps driven
 * by the engine. OpenResponseInternal only parses the query into the handler's fields.
 * GetResponseHeadersInternal then does the work through ListBrowsers or OpenUrl and reports the
 * outcome as a status, so it depends on the first step having run. A local document is first
 * exchanged for a server address, so local and web URLs pass the same check before a launch.
 */
#include "shell/cef_objects/preview_resource_handler.h"

#include <utility>

#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"
#include "shell/cef_objects/shell_services.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/preview_manager_base.h"
#include "shell/core/string_utils.h"
#include "shell/core/url_utils.h"
#include "shell/http_server/server_manager.h"

namespace tsq_shell {

namespace {

constexpr char kPreviewMethod[] = "method";
constexpr char kPreviewUrlParam[] = "url";
constexpr char kPreviewBrowserParam[] = "browser";
constexpr char kPreviewUseDefaultAppParam[] = "usedefaultapp";

constexpr char kListMethod[] = "list";
constexpr char kOpenMethod[] = "open";
constexpr char kBrowsersKey[] = "browsers";
// "file://" followed by the path's own leading "/".
constexpr char kFileUrlPrefix[] = "file:///";
constexpr size_t kFileSchemeLength = sizeof("file://") - 1;

// A missing parameter and an empty one look the same to callers: both give an empty string.
std::string ParamValue(const core::QueryParams& params, const char* name) {
  auto found = params.find(name);
  return found == params.end() ? std::string() : found->second;
}

// The characters that end a URL's path; a file name holding them would
// otherwise lose its tail in the preview address.
void EscapePathDelimiters(std::string* url) {
  core::ReplaceSubString(url, "#", "%23");
  core::ReplaceSubString(url, "?", "%3F");
}

}  // namespace

PreviewHandler::PreviewHandler(
    PreviewManagerBase* preview_manager,
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    http_server::ServerManager* server_manager)
    : BufferedResourceHandlerBase(400),
      preview_manager_(preview_manager),
      file_io_manager_(std::move(file_io_manager)),
      server_manager_(server_manager) {}

PreviewHandler::~PreviewHandler() = default;

bool PreviewHandler::OpenResponseInternal(CefRefPtr<CefRequest> request,
                                          bool& handle_request,
                                          CefRefPtr<CefCallback> /*callback*/) {
  std::string url = request->GetURL().ToString();
  if (!url.empty()) {
    core::QueryParams params;
    core::ParseURLQueryString(core::GetUrlQueryParameters(url.c_str()).c_str(),
                              &params);
    std::string method = ParamValue(params, kPreviewMethod);
    if (core::CompareStringsNoCase(method.c_str(), kListMethod) == 0) {
      kind_ = kList;
    } else if (core::CompareStringsNoCase(method.c_str(), kOpenMethod) == 0) {
      kind_ = kOpen;
      // Kept as the query split delivers it. A web URL sent as "https%3A%2F%2F..." stays escaped
      // and fails the check in OpenUrl.
      url_ = ParamValue(params, kPreviewUrlParam);
      browser_ = ParamValue(params, kPreviewBrowserParam);
      use_default_app_ =
          core::CompareStringsNoCase(
              ParamValue(params, kPreviewUseDefaultAppParam).c_str(), "true") ==
          0;
    }
  }
  // The answer is worked out when the engine asks for the headers.
  handle_request = true;
  // True even for an unknown method, so the page gets a 400 answer instead of a cancelled request.
  return true;
}

void PreviewHandler::GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                                int64_t& response_length,
                                                CefString& /*redirect_url*/) {
  response->SetMimeType("text/plain");
  response_length = 0;
  // Stands when kind_ is still kNone: no URL, no method or an unknown one.
  int status = 400;
  if (kind_ == kList) {
    status = ListBrowsers();
    // Must follow ListBrowsers, which writes the body being measured.
    response_length = body().data_buffer_length();
  } else if (kind_ == kOpen) {
    status = OpenUrl();
  }
  CefResponse::HeaderMap headers;
  // Built before the HEAD case below zeroes the length, so the headers describe the full body.
  GetSharedResponseHeaders(&headers, response_length);
  response->SetHeaderMap(headers);
  response->SetStatus(status);
  if (is_head_request())
    response_length = 0;
}

int PreviewHandler::ListBrowsers() {
  if (!preview_manager_)
    return 500;
  std::string browsers = preview_manager_->GetBrowsers();
  // GetBrowsers supplies the inside of the array, already quoted and separated by commas; with no
  // browsers the body is {"browsers":[]}.
  if (!body().PrintData("{\"%s\":[%s]}", kBrowsersKey, browsers.c_str()))
    return 500;
  // The web app reads the list from a 204 answer.
  return 204;
}

int PreviewHandler::OpenUrl() {
  std::string url = url_;
  if (core::StringBeginsWith(url.c_str(), kFileUrlPrefix, true)) {
    // The path keeps its leading "/": without it the document would be
    // looked up relative to the shell's working folder. The page sends the
    // URL as the engine canonicalised it, so blanks and other characters
    // arrive escaped.
    std::string path = core::DecodeString(url.substr(kFileSchemeLength));
    core::FormatPathForPlatform(&path);
    if (!file_io_manager_)
      return 500;
    // Comes before the server manager is asked, so a missing document starts no server.
    if (!file_io_manager_->FileExists(path.c_str()))
      return 404;
    std::string server_url;
    if (!server_manager_ ||
        !server_manager_->GetServerForFile(path.c_str(), &server_url) ||
        server_url.empty()) {
      TSQ_LOG(ERROR) << "Failed to obtain preview server for file; " << path;
      return 500;
    }
    url = server_url;
    // The address can hold the raw file name: "my doc.html" becomes "my%20doc.html". The
    // delimiters follow in a second pass, so the percent signs it adds do not go through the
    // encoder.
    core::UrlEncodeFilePath(&url);
    EscapePathDelimiters(&url);
  }
  // Applies to the preview server's address too, so no URL reaches the preview manager unchecked.
  if (!core::UrlIsValid(url.c_str()) || !PreviewManagerBase::IsWebUrl(url))
    return 400;
  if (!preview_manager_)
    return 500;
  int result;
  if (use_default_app_) {
    // Here browser_ is the fallback for a failed default application and may be empty.
    result = preview_manager_->OpenUrlWithDefaultApp(url, browser_);
  } else {
    if (browser_.empty())
      return 400;
    result = preview_manager_->OpenUrlWithBrowser(url, browser_);
  }
  switch (result) {
    case PreviewManagerBase::kOpened:
      return 204;
    case PreviewManagerBase::kBrowserNotAvailable:
      return 404;
    // Covers kOpenFailed and any other result.
    default:
      return 500;
  }
}

void RegisterPreviewRoutes(ApiRouteTable* routes,
                           cef_objects::ShellServices* services) {
  if (!routes || !services)
    return;
  // The managers are fetched from the services for each request, not when the route is added.
  routes->Register("/api/browser", [services](const ApiRequest&) {
    return CefRefPtr<CefResourceHandler>(new PreviewHandler(
        services->preview_manager(), services->file_io_manager(),
        services->server_manager()));
  });
}

}  // namespace tsq_shell
