// The launcher forced into user mode, for tests that run as root: the same
// steps and the real system calls, whatever the effective user.
#include <unistd.h>

#include "launcher/launcher.h"
#include "launcher/system_calls.h"

int main(int argc, char** argv) {
  tsq_launcher::PosixSystemCalls calls;
  const tsq_launcher::LauncherConfig config =
      tsq_launcher::MakeLauncherConfig("", "");
  return tsq_launcher::ReportOutcome(tsq_launcher::LaunchUserUpdater(
      geteuid(), tsq_launcher::ParseArguments(argc, argv), &calls, config));
}
