// Routing of the main browser's requests to the shell's own handlers.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "platform/cef/cef_parser.h"
#include "platform/cef/engine/intercepted_urls.h"
#include "shell/cef_objects/velkor_cef_client.h"
#include "shell/cef_objects/vstatic_resource_handler.h"
#include "shell/cef_objects/web_app_origin.h"
#include "shell/core/folder_confinement.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/path_utils.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/string_utils.h"
#include "shell/core/url_utils.h"
#include "shell/resource_handler/file_read_resource_handler.h"
#include "shell/resource_handler/forbidden_resource_handler.h"

namespace tsq_shell::cef_objects {

namespace {

bool EndsWithDataExtension(const std::string& url) {
  for (const char* extension : {".json", ".xml", ".html", ".zip"}) {
    if (core::StringEndsWith(url.c_str(), extension, true))
      return true;
  }
  return false;
}

bool IsAdSchemaUrl(const std::string& url) {
  const std::string rest = std::string(build_settings::kStaticContentHost) +
                           "/ads/standard_schemas/";
  return core::StringBeginsWith(url.c_str(), ("http://" + rest).c_str(),
                                true) ||
         core::StringBeginsWith(url.c_str(), ("https://" + rest).c_str(), true);
}

// The number of folders in the path of |url_base| ("http://h/a/b/" has 2).
int PathDepth(const std::string& url_base) {
  CefURLParts parts;
  if (!CefParseURL(url_base, parts))
    return 0;
  int depth = 0;
  bool in_segment = false;
  for (char c : parts.path.ToString()) {
    if (c == '/') {
      in_segment = false;
    } else if (!in_segment) {
      in_segment = true;
      ++depth;
    }
  }
  // A last segment without "/" names a document, not a folder.
  const std::string path = parts.path.ToString();
  if (!path.empty() && path.back() != '/' && depth > 0)
    --depth;
  return depth;
}

// The folder that stands for the root of the frame's host: the local root
// with as many folders removed as the URL base is deep. A root too shallow
// for that keeps the frame inside the root itself.
std::string MappedTreeTop(const std::string& root, int depth) {
  std::string top = file::CleanPath(root);
  std::string candidate = top;
  for (int i = 0; i < depth; ++i) {
    const size_t slash = candidate.find_last_of('/');
    if (slash == std::string::npos || candidate == "/")
      return top;
    candidate = slash == 0 ? "/" : candidate.substr(0, slash);
  }
  return candidate;
}

// Whether a main-frame request of the shell's host comes from a document
// of the web app. The frame's document decides; a request that names its
// origin must name the web app's too, so that a page that has just replaced
// the web app's document is never taken for it.
bool FromWebAppDocument(CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefRequest> request,
                        std::string* document) {
  *document = frame->GetURL().ToString();
  const WebAppOrigin& web_app = WebAppOrigin::Get();
  if (!web_app.Allows(*document))
    return false;
  CefRequest::HeaderMap headers;
  request->GetHeaderMap(headers);
  auto origin = headers.find("Origin");
  if (origin == headers.end() || origin->second.ToString() == "null")
    return true;
  *document = origin->second.ToString() + "/";
  return web_app.Allows(*document);
}

}  // namespace

bool VelkorCefClient::RunningLocalWebApp() {
  return core::UrlHostIsFromDomain(web_app_host().c_str(), "localhost");
}

bool VelkorCefClient::RunningAppEngineWebApp() {
  const std::string host = web_app_host();
  return core::UrlHostIsFromDomain(host.c_str(), build_settings::kSignInHost) ||
         core::UrlHostIsFromDomain(host.c_str(),
                                   build_settings::kInternalDomain);
}

void VelkorCefClient::UpdateInterceptedUrls() {
  CefRefPtr<CefBrowser> browser = cef_main_browser();
  if (!browser)
    return;
  const std::string domain = build_settings::kStaticContentDomain;
  std::vector<std::string> patterns = {std::string("*://") + kPseudoHost +
                                       "/*"};
  if (!domain.empty()) {
    patterns.push_back("*://" + domain + "/*");
    patterns.push_back("*://*." + domain + "/*");
  }
  // A served frame's URLs of the same host outside its URL base map beside
  // its folder, so the whole host pauses; the routing still serves only the
  // frame's own requests.
  for (const std::string& base :
       frame_request_states_.GetInterceptedUrlBases()) {
    const std::string host = core::GetUrlHost(base.c_str());
    if (host.empty())
      continue;
    for (std::string pattern : {"*://" + host + "/*", "*://" + host + ":*/*"}) {
      if (std::find(patterns.begin(), patterns.end(), pattern) ==
          patterns.end()) {
        patterns.push_back(std::move(pattern));
      }
    }
  }
  tsq_platform::cef_engine::SetInterceptedUrls(browser, std::move(patterns));
}

CefRefPtr<CefResourceRequestHandler> VelkorCefClient::GetResourceRequestHandler(
    CefRefPtr<CefBrowser> /*browser*/,
    CefRefPtr<CefFrame> /*frame*/,
    CefRefPtr<CefRequest> /*request*/,
    bool /*is_navigation*/,
    bool /*is_download*/,
    const CefString& /*request_initiator*/,
    bool& /*disable_default_handling*/) {
  if (!OnCallbackThread(TID_IO))
    return nullptr;
  return this;
}

CefRefPtr<CefResourceHandler> VelkorCefClient::GetResourceHandler(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    CefRefPtr<CefRequest> request) {
  if (!OnCallbackThread(TID_IO) || !IsMainBrowser(browser) || !frame ||
      !request) {
    return nullptr;
  }
  const std::string url = request->GetURL().ToString();
  if (frame->IsMain()) {
    CefURLParts parts;
    std::string document;
    if (mode_ != kAutomationMode && CefParseURL(url, parts) &&
        parts.host.ToString() == kPseudoHost &&
        !FromWebAppDocument(frame, request, &document)) {
      TSQ_LOG(WARNING) << "Refused a request of the shell's host from a page "
                          "outside the web app: "
                       << document;
      return new ForbiddenResourceHandler();
    }
    return RouteMainFrameRequest(url);
  }
  return RouteSubFrameRequest(frame->GetIdentifier(), url);
}

CefRefPtr<CefResourceHandler> VelkorCefClient::RouteMainFrameRequest(
    const std::string& url) {
  CefURLParts parts;
  if (!CefParseURL(url, parts))
    return nullptr;
  const std::string host = parts.host.ToString();
  if (core::UrlHostIsFromDomain(host.c_str(),
                                build_settings::kStaticContentDomain) &&
      (RunningLocalWebApp() || RunningAppEngineWebApp()) &&
      EndsWithDataExtension(url)) {
    return new VstaticResourceHandler(file_io_manager(), url.c_str());
  }
  if (host != kPseudoHost)
    return nullptr;
  // A path without a route names no service: the engine loads it normally.
  return routes_->Route(
      {parts.path.ToString(), parts.query.ToString(), cef_main_browser()});
}

CefRefPtr<CefResourceHandler> VelkorCefClient::RouteSubFrameRequest(
    int64_t frame_id,
    const std::string& url) {
  if (IsAdSchemaUrl(url))
    return nullptr;
  FrameRequestState state;
  if (!frame_request_states_.GetFromFrameId(frame_id, &state) ||
      !state.intercept_requests) {
    return nullptr;
  }
  CefURLParts parts;
  if (!CefParseURL(url, parts))
    return nullptr;
  const std::string scheme = parts.scheme.ToString();
  if (scheme != "http" && scheme != "https")
    return nullptr;
  core::PlatformUtilsBase* platform = platform_utilities();
  std::string path;
  if (platform == nullptr || !platform->ResolveURLtoLocalPath(
                                 url.c_str(), state.url_base.c_str(),
                                 state.local_document_root.c_str(), &path)) {
    return nullptr;
  }
  // Decoded separators and ".." must never lead out of the folder tree that
  // the frame's URLs map to.
  std::string top =
      MappedTreeTop(state.local_document_root, PathDepth(state.url_base));
  platform->ResolvePath(&top);
  const std::string clean_top = file::CleanPath(top);
  const std::string clean_path = file::CleanPath(path);
  std::string real;
  switch (core::FindInsideFolder(clean_top, clean_path, &real)) {
    case core::ConfinedFile::kInside:
      break;
    case core::ConfinedFile::kMissing:
      // Left for the handler to answer that it is missing.
      real = clean_path;
      break;
    case core::ConfinedFile::kOutside:
      TSQ_LOG(WARNING) << "Refused a frame request outside its local folder: "
                       << url;
      return nullptr;
  }
  // Every link is resolved already: one that appears there since is not
  // followed.
  return new FileReadResourceHandler(file_io_manager(), real.c_str(),
                                     core::FinalLink::kRefuse);
}

}  // namespace tsq_shell::cef_objects
