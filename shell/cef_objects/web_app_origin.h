// Which documents of the main frame are the web app's own, and so may use
// the shell's services.
#ifndef TSQ_SHELL_CEF_OBJECTS_WEB_APP_ORIGIN_H_
#define TSQ_SHELL_CEF_OBJECTS_WEB_APP_ORIGIN_H_

#include <string>

#include "shell/core/synchronization.h"

namespace tsq_shell::cef_objects {

// Whether a main frame showing `document_url` holds the web app whose start
// page is `start_page`: a document of the start page's origin (scheme, host
// and port alike); for a start page on disk ("file:"), a file document in
// the start page's folder or below it; and any document of the shell's own
// host `shell_host`. Everything else is outside content: another origin,
// "about:blank", "data:", "blob:", a start page not yet known.
bool IsWebAppDocument(const std::string& start_page,
                      const std::string& document_url,
                      const std::string& shell_host);

// WebAppOrigin holds the web app's start page: the page the shell itself
// loads into the main browser (the start URL, the configuration's URL, a
// developer's "go to URL"), never one the page navigates to. The routing of
// the shell's host and the render side's bridge ask it about the main
// frame's document, so that a page the main frame was moved to by content
// inside it gets no rights of the web app.
//
// One per process, shared by the browser and render sides (Get), since both
// run in the shell's process. Threads: any; guarded by its own lock.
class WebAppOrigin {
 public:
  WebAppOrigin() = default;
  WebAppOrigin(const WebAppOrigin&) = delete;
  WebAppOrigin& operator=(const WebAppOrigin&) = delete;

  static WebAppOrigin& Get();

  // Replaces the start page; an empty URL knows no web app yet.
  void SetStartPage(const std::string& url);
  std::string start_page() const;

  // IsWebAppDocument with the kept start page and the shell's host.
  bool Allows(const std::string& document_url) const;

 private:
  mutable core::Mutex lock_;
  std::string start_page_;  // Guarded by lock_.
};

}  // namespace tsq_shell::cef_objects

#endif  // TSQ_SHELL_CEF_OBJECTS_WEB_APP_ORIGIN_H_
