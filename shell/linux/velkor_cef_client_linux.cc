/*
 * Passes the client's DPI, window-raising and restart hooks to shell_utils; a restart runs the
 * base class's part first, then the platform's.
 */
#include "shell/linux/velkor_cef_client_linux.h"

#include "shell/linux/shell_utils_linux.h"

namespace tsq_shell {

double VelkorCefClientLinux::OSAccessGetSystemDPI() {
  return shell_utils::GetSystemDPI().second;
}

void VelkorCefClientLinux::OSAccessBringMainWindowToFront() {
  shell_utils::BringMainWindowToFront(cef_main_browser());
}

void VelkorCefClientLinux::RestartShell(bool delete_cache) {
  VelkorCefClient::RestartShell(delete_cache);
  shell_utils::RestartShell(delete_cache);
}

}  // namespace tsq_shell
