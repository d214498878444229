// The updater launcher: starts the maker's updater from the user's home
// folder (user mode), or as root from the system's installation after
// checking the process, the installation and the updater's signature
// (system mode).
#ifndef TSQ_LAUNCHER_LAUNCHER_H_
#define TSQ_LAUNCHER_LAUNCHER_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/code_signature.h"
#include "launcher/system_calls.h"

namespace tsq_launcher {

// The system updater's folder and executable. User mode appends the
// executable's path to the user's home folder.
inline constexpr char kUpdaterBundlePath[] =
    "/opt/vantor/VantorUpdater/138.0.7194.0/VantorUpdater";
inline constexpr char kUpdaterExecutablePath[] =
    "/opt/vantor/VantorUpdater/138.0.7194.0/VantorUpdater/VantorUpdater";
inline constexpr char kUpdaterIdentifier[] = "com.vantor.VantorUpdater";
inline constexpr char kUpdaterArgumentZero[] = "VantorUpdater";
// Path buffers hold this many bytes, the terminating zero included.
inline constexpr size_t kPathBufferSize = 1024;
// The oldest kernel the system mode runs on (the release's major number).
inline constexpr long kKernelMajorFloor = 4;
inline constexpr char kKernelFloorMessage[] =
    "launcher requires Linux 4.0 or later";
inline constexpr char kThreadsMaxPath[] = "/proc/sys/kernel/threads-max";
inline constexpr char kInitRootPath[] = "/proc/1/root/";

// One floor of kResourceLimitFloors: limits are raised to it, never lowered.
struct ResourceLimitFloor {
  int resource;
  uint64_t soft;
  uint64_t hard;
};
extern const ResourceLimitFloor kResourceLimitFloors[8];

struct LauncherFlags {
  bool test = false;
  bool internal = false;
};

// What a run checks and starts; the defaults are the installed updater's.
struct LauncherConfig {
  std::string executable_path = kUpdaterExecutablePath;
  std::string bundle_path = kUpdaterBundlePath;
  // The signature checks run when true; the build always sets it.
  bool verify_signatures = true;
  CodeRequirement requirement;
  // The public-key build setting did not decode: no requirement can be made.
  bool bad_key_setting = false;
};

// The configuration of the installed updater, with the maker's public key
// (hex) and team id as the build set them.
LauncherConfig MakeLauncherConfig(std::string_view public_key_hex,
                                  const std::string& team_id);

// Only the first argument counts: "--test" or "--internal".
LauncherFlags ParseArguments(int argc, const char* const* argv);
// The updater's argument vector.
std::vector<std::string> UpdaterArguments(bool system, LauncherFlags flags);
// The updater's whole environment.
std::vector<std::string> UpdaterEnvironment();

// "message: code", the form of the exit for a failed signature check.
Failure ExitWithStatus(int status, int code, const std::string& message);

// Home folder + `suffix` within kPathBufferSize bytes, or the failure.
std::optional<Failure> BuildUserExecutablePath(const std::string& home,
                                               const std::string& suffix,
                                               std::string* path);

// The modes. Each returns none once the updater was started, or why not.
std::optional<Failure> LaunchUserUpdater(uid_t uid,
                                         LauncherFlags flags,
                                         SystemCalls* calls,
                                         const LauncherConfig& config);
std::optional<Failure> LaunchSystemUpdater(LauncherFlags flags,
                                           SystemCalls* calls,
                                           const LauncherConfig& config);
std::optional<Failure> SpawnUpdater(bool system,
                                    LauncherFlags flags,
                                    const std::string& path,
                                    SystemCalls* calls);

// The steps of system mode before the signature, each on its own.
std::optional<Failure> CheckNotChrooted(SystemCalls* calls);
std::optional<Failure> CheckKernelRelease(SystemCalls* calls);
std::optional<Failure> RaiseResourceLimits(SystemCalls* calls);
std::optional<Failure> CheckPathToUpdater(const std::string& path,
                                          SystemCalls* calls);
std::optional<Failure> CheckSignatures(const LauncherConfig& config);

// The whole program: chooses the mode by the effective user.
std::optional<Failure> RunLauncher(int argc,
                                   const char* const* argv,
                                   SystemCalls* calls,
                                   const LauncherConfig& config);

// Writes "<program>: <message>" to standard error for a failure and gives
// the exit status (0 without one).
int ReportOutcome(const std::optional<Failure>& failure);

}  // namespace tsq_launcher

#endif  // TSQ_LAUNCHER_LAUNCHER_H_
