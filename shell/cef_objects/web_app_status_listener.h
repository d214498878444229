// Told whenever the web app reports that it has loaded and whenever the main
// frame starts a new page.
#ifndef TSQ_SHELL_CEF_OBJECTS_WEB_APP_STATUS_LISTENER_H_
#define TSQ_SHELL_CEF_OBJECTS_WEB_APP_STATUS_LISTENER_H_

namespace tsq_shell::cef_objects {

// Implemented by whoever needs to know when the web app is ready (the
// automation manager). Registered with the CEF client, which does not own it;
// the listener removes itself before it is destroyed. Called on the UI thread
// with the client's web-app-loaded and listener locks held, so an
// implementation must not wait for another thread that takes either lock.
class WebAppStatusListener {
 public:
  virtual ~WebAppStatusListener() = default;
  virtual void OnWebAppStatusChange(bool has_loaded) = 0;
};

}  // namespace tsq_shell::cef_objects

#endif  // TSQ_SHELL_CEF_OBJECTS_WEB_APP_STATUS_LISTENER_H_
