#include "shell/linux/update_agent.h"

#include <unistd.h>

#include <climits>

#include "build_settings.h"
#include "updater_client/lpx_active_ticket.h"
#include "updater_client/lpx_locations.h"
#include "updater_client/lpx_registration.h"

namespace tsq_shell::update_agent {

namespace {

// The folder the running executable was installed in; the updater archive
// ships beside it, and the agent judges the shell installed while it exists.
std::string InstallFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0)
    return "/";
  const std::string executable(path, static_cast<size_t>(length));
  const size_t slash = executable.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/"
                                                  : executable.substr(0, slash);
}

}  // namespace

std::string ActivityTicketPath() {
  const std::string folder = LPXActivesFolder();
  if (folder.empty())
    return std::string();
  return folder + "/" + build_settings::kBundleIdentifier;
}

bool ReportShellActiveToLumaro() {
  int error = 0;
  return LPXWriteActiveTicket(LPXActivesFolder(),
                              build_settings::kBundleIdentifier,
                              kTicketContent, &error);
}

void TSQRegisterWithLumaro() {
  // The queued work keeps the object alive; this reference may go at once.
  auto registration = LPXRegistration::Create(build_settings::kBundleIdentifier,
                                              InstallFolder());
  registration->InstallUpdaterWithReply(nullptr);
  registration->RegisterVersion(build_settings::kShellVersion, nullptr);
  registration->MarkActiveWithReply(nullptr);
}

}  // namespace tsq_shell::update_agent
