/*
 * Decides whether a document belongs to the web app by comparing its parsed URL with the start
 * page's. The shell's own host is tried first, then a folder test for "file:" start pages, then an
 * origin test for http and https; whatever matches none is refused. WebAppOrigin keeps the start
 * page under a lock and passes a copy to that decision.
 */
#include "shell/cef_objects/web_app_origin.h"

#include <strings.h>

#include "platform/cef/cef_parser.h"
#include "shell/cef_objects/velkor_cef_client.h"
#include "shell/core/path_utils.h"
#include "shell/core/url_utils.h"

namespace tsq_shell::cef_objects {

namespace {

// The size check catches an embedded NUL, where strcasecmp would stop and call the strings equal.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The file path of a "file:" URL, decoded and with "." and ".." folded;
// empty for any other URL or one of another machine.
std::string LocalFilePath(const CefURLParts& parts) {
  const std::string host = parts.host.ToString();
  if (parts.scheme.ToString() != "file" ||
      !(host.empty() || SameText(host, "localhost"))) {
    return std::string();
  }
  // Decoding has to precede folding: "/app/%2e%2e/x" becomes "/app/../x" and then "/x". Folded
  // first, the encoded dots would slip through.
  std::string path = core::DecodeString(parts.path.ToString());
  if (path.empty() || path[0] != '/')
    return std::string();
  return file::CleanPath(path);
}

}  // namespace

bool IsWebAppDocument(const std::string& start_page,
                      const std::string& document_url,
                      const std::string& shell_host) {
  CefURLParts document;
  if (!CefParseURL(document_url, document))
    return false;
  const std::string scheme = document.scheme.ToString();
  const std::string host = document.host.ToString();
  // Comes before the start page is looked at, so the shell's host is accepted even while none is
  // set. The port is not compared.
  if ((scheme == "http" || scheme == "https") && !host.empty() &&
      SameText(host, shell_host)) {
    return true;
  }
  CefURLParts start;
  if (start_page.empty() || !CefParseURL(start_page, start))
    return false;
  if (start.scheme.ToString() == "file") {
    const std::string start_path = LocalFilePath(start);
    const std::string path = LocalFilePath(document);
    const size_t slash = start_path.find_last_of('/');
    if (path.empty() || slash == std::string::npos)
      return false;
    // The folder with its slash: "/app/" holds "/app/x", not "/apps/x".
    const std::string folder = start_path.substr(0, slash + 1);
    return path.size() > folder.size() &&
           path.compare(0, folder.size(), folder) == 0;
  }
  // Without this, two "about:blank" URLs would go on to be compared as origins.
  if (start.scheme.ToString() != "http" && start.scheme.ToString() != "https")
    return false;
  return scheme == start.scheme.ToString() && !host.empty() &&
         SameText(host, start.host.ToString()) &&
         document.port.ToString() == start.port.ToString();
}

WebAppOrigin& WebAppOrigin::Get() {
  // Allocated once and not deleted, so threads still running at process exit can use it.
  static WebAppOrigin* const origin = new WebAppOrigin();
  return *origin;
}

void WebAppOrigin::SetStartPage(const std::string& url) {
  core::MutexLock lock(&lock_);
  start_page_ = url;
}

std::string WebAppOrigin::start_page() const {
  core::MutexLock lock(&lock_);
  return start_page_;
}

bool WebAppOrigin::Allows(const std::string& document_url) const {
  // The lock is released once the copy is made, so URL parsing does not hold up SetStartPage.
  return IsWebAppDocument(start_page(), document_url,
                          VelkorCefClient::kPseudoHost);
}

}  // namespace tsq_shell::cef_objects
