// The CEF client with its system hooks filled in for a Linux desktop.
#ifndef TSQ_SHELL_LINUX_VELKOR_CEF_CLIENT_LINUX_H_
#define TSQ_SHELL_LINUX_VELKOR_CEF_CLIENT_LINUX_H_

#include "shell/cef_objects/velkor_cef_client.h"

namespace tsq_shell {

// The main browser's client as the application delegate makes it: the
// screen is measured through the display server (or the virtual screen of a
// headless run), the window is raised through the engine, and a restart
// starts a successor of this executable. Ownership and threads as
// VelkorCefClient.
class VelkorCefClientLinux : public cef_objects::VelkorCefClient {
 public:
  using VelkorCefClient::VelkorCefClient;
  VelkorCefClientLinux(const VelkorCefClientLinux&) = delete;
  VelkorCefClientLinux& operator=(const VelkorCefClientLinux&) = delete;

  double OSAccessGetSystemDPI() override;
  void OSAccessBringMainWindowToFront() override;
  void RestartShell(bool delete_cache) override;

 protected:
  ~VelkorCefClientLinux() override = default;
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_LINUX_VELKOR_CEF_CLIENT_LINUX_H_
