// The updater launcher program.
#include "launcher/launcher.h"
#include "launcher/system_calls.h"

int main(int argc, char** argv) {
  tsq_launcher::PosixSystemCalls calls;
  const tsq_launcher::LauncherConfig config = tsq_launcher::MakeLauncherConfig(
      TSQ_LAUNCHER_PUBLIC_KEY, TSQ_LAUNCHER_TEAM_ID);
  // RunLauncher's result goes to ReportOutcome unexamined, and the number that ReportOutcome
  // returns becomes the process's exit status.
  return tsq_launcher::ReportOutcome(
      tsq_launcher::RunLauncher(argc, argv, &calls, config));
}
