/*
 * Decides by the effective user how to start the updater and carries the result through to an exit
 * status. RunLauncher reads the flags from the first argument, then goes one of two ways: an
 * ordinary user's updater is looked for below the home folder and started without checks, while
 * root's passes a fixed series of checks that stops at the first failure. Both ways end in
 * SpawnUpdater, which hands over a fixed environment and an argument vector built from the flags.
 * A step that fails returns a Failure, which travels up unchanged until ReportOutcome prints it.
 */
#include "launcher/launcher.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sysexits.h>

#include <algorithm>
#include <cstdlib>

#include "launcher/posix_acl.h"

namespace tsq_launcher {

namespace {

constexpr char kTestSwitch[] = "--test";
constexpr char kInternalSwitch[] = "--internal";

// For refusals that have no errno value to explain them; where there is one, SystemFailure is used
// instead.
Failure Plain(int status, const std::string& message) {
  return {status, message};
}

// Gives a mode as chmod takes it: 0775 becomes "0775" and 01777 becomes "01777". A 32-bit value
// has at most 11 octal digits, so with the leading zero and the terminator it needs 13 of the 16
// bytes.
std::string Octal(unsigned value) {
  char text[16];
  snprintf(text, sizeof(text), "0%o", value);
  return text;
}

}  // namespace

// RLIMIT_NPROC has no row because RaiseResourceLimits reads its floor from the kernel at run time.
// A soft floor of 0, as for RLIMIT_CORE, leaves the current soft limit alone while the hard limit
// still goes up. The header repeats the array size, so a new row means changing both.
const ResourceLimitFloor kResourceLimitFloors[8] = {
    {RLIMIT_CORE, 0, RLIM_INFINITY},
    {RLIMIT_CPU, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_FSIZE, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_DATA, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_STACK, 8388608, 67092480},
    {RLIMIT_AS, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_MEMLOCK, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_NOFILE, 256, 10240},
};

// A key that does not decode is recorded here and not reported: CheckSignatures turns the flag
// into a failure later, so user mode, which never gets there, is not affected by it.
LauncherConfig MakeLauncherConfig(std::string_view public_key_hex,
                                  const std::string& team_id) {
  LauncherConfig config;
  config.requirement.identifier = kUpdaterIdentifier;
  config.requirement.team_id = team_id;
  config.requirement.owner = 0;
  config.bad_key_setting =
      !DecodePublicKey(public_key_hex, &config.requirement.public_key);
  return config;
}

// Both comparisons look at the same argument, so at most one flag is ever set. An unknown argument
// sets neither and is not an error.
LauncherFlags ParseArguments(int argc, const char* const* argv) {
  LauncherFlags flags;
  if (argc > 1 && argv[1] != nullptr) {
    flags.test = strcmp(argv[1], kTestSwitch) == 0;
    flags.internal = strcmp(argv[1], kInternalSwitch) == 0;
  }
  return flags;
}

// The two flags act on different arguments: test replaces "--server", internal replaces the
// service name.
std::vector<std::string> UpdaterArguments(bool system, LauncherFlags flags) {
  std::vector<std::string> argv = {
      kUpdaterArgumentZero, flags.test ? "--test" : "--server",
      flags.internal ? "--service=update-internal" : "--service=update"};
  if (system)
    argv.push_back("--system");
  return argv;
}

std::vector<std::string> UpdaterEnvironment() {
  return {"PWD=/", "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
}

// `status` becomes the launcher's exit status, while `code` appears in the text alone: (78, 8,
// "bundle verification failed") exits with 78 and prints "bundle verification failed: 8".
Failure ExitWithStatus(int status, int code, const std::string& message) {
  return {status, message + ": " + std::to_string(code)};
}

std::optional<Failure> BuildUserExecutablePath(const std::string& home,
                                               const std::string& suffix,
                                               std::string* path) {
  // The bounds of a zeroed buffer of kPathBufferSize bytes filled by bounded
  // concatenation: the terminating zero needs its byte.
  if (home.size() >= kPathBufferSize)
    return Plain(EX_OSERR, "path to homedir is too long");
  // The default executable path has 66 characters, so the longest home folder that fits has 957:
  // 957 + 66 = 1023, plus the terminator. The sum cannot wrap, because the check above has already
  // bounded the home folder's size.
  if (home.size() + suffix.size() >= kPathBufferSize)
    return Plain(EX_OSERR, "path to updater executable is too long");
  *path = home + suffix;
  return std::nullopt;
}

// Shared end of both modes. A new process inherits its working directory and umask from its
// parent, so they are set in the launcher before the spawn; with umask 022 a file created with
// mode 0666 ends up as 0644.
std::optional<Failure> SpawnUpdater(bool system,
                                    LauncherFlags flags,
                                    const std::string& path,
                                    SystemCalls* calls) {
  if (const int error = calls->ChangeDirectory("/"))
    return SystemFailure(EX_OSFILE, "can't chdir to /", error);
  calls->SetUmask(022);
  calls->CancelAlarm();
  return calls->SpawnDetached(path, UpdaterArguments(system, flags),
                              UpdaterEnvironment());
}

// `uid` serves just the account lookup when HOME is unset; it does not affect the path otherwise.
std::optional<Failure> LaunchUserUpdater(uid_t uid,
                                         LauncherFlags flags,
                                         SystemCalls* calls,
                                         const LauncherConfig& config) {
  // An empty HOME is used as it is: the updater is then looked for at the
  // system path, still as this user and without checks.
  std::optional<std::string> home = calls->GetEnvironment("HOME");
  if (!home)
    home = calls->GetHomeFolderOfUser(uid);
  if (!home)
    return Plain(EX_OSERR, "unable to find user homedir");
  std::string path;
  if (auto failure =
          BuildUserExecutablePath(*home, config.executable_path, &path)) {
    return failure;
  }
  return SpawnUpdater(false, flags, path, calls);
}

std::optional<Failure> CheckNotChrooted(SystemCalls* calls) {
  // A chrooted process sees another root than the first process does.
  struct stat own_root;
  struct stat init_root;
  if (const int error = calls->Stat("/", &own_root))
    return SystemFailure(EX_OSERR, "can't stat /", error);
  if (const int error = calls->Stat(kInitRootPath, &init_root))
    return SystemFailure(EX_OSERR, "can't stat /proc/1/root", error);
  // An inode number is unique only within its device, so both must match for the two roots to be
  // the same folder.
  if (own_root.st_dev != init_root.st_dev ||
      own_root.st_ino != init_root.st_ino) {
    return Plain(EX_CONFIG, "chrooted");
  }
  return std::nullopt;
}

// Takes the digits before the first dot as the major version: "6.8.0" gives 6 and passes, "3.10.0"
// gives 3 and is refused. What follows the dot is not looked at.
std::optional<Failure> CheckKernelRelease(SystemCalls* calls) {
  std::string release;
  if (const int error = calls->GetKernelRelease(&release))
    return SystemFailure(EX_OSERR, "can't get uname", error);
  size_t digits = 0;
  long major = 0;
  while (digits < release.size() && release[digits] >= '0' &&
         release[digits] <= '9') {
    // Stops adding digits once the value has six of them, so an absurdly long number cannot
    // overflow; it is still far above the floor, and the digits are still counted.
    if (major < 100000)
      major = major * 10 + (release[digits] - '0');
    ++digits;
  }
  // Holds for an empty release and also for one that starts with something else, such as "abc".
  if (digits == 0)
    return Plain(EX_OSERR, "empty uname.release");
  if (digits == release.size() || release[digits] != '.')
    return Plain(EX_PROTOCOL, "malformed uname.release (" + release + ")");
  if (major < kKernelMajorFloor)
    return Plain(EX_UNAVAILABLE, kKernelFloorMessage);
  return std::nullopt;
}

std::optional<Failure> RaiseResourceLimits(SystemCalls* calls) {
  // The system-wide task limit; this kernel has no separate one per user.
  std::string text;
  // Has to come before errno is cleared, since reading the file may itself set errno.
  int error = calls->ReadSmallFile(kThreadsMaxPath, &text);
  char* end = nullptr;
  errno = 0;
  const unsigned long long max_tasks =
      error == 0 ? strtoull(text.c_str(), &end, 10) : 0;
  // strtoull leaves `end` at the start when it finds no digits, and reports overflow through errno
  // alone. Text such as "lots" sets no errno of its own and so counts as EINVAL; a limit of 0 is
  // refused the same way.
  if (error == 0 && (end == text.c_str() || errno != 0 || max_tasks == 0))
    error = errno != 0 ? errno : EINVAL;
  if (error != 0)
    return SystemFailure(EX_UNAVAILABLE, "can't get kernel.threads-max", error);

  auto raise = [&](int resource, uint64_t soft,
                   uint64_t hard) -> std::optional<Failure> {
    struct rlimit limit;
    int error = calls->GetResourceLimit(resource, &limit);
    if (error == 0) {
      limit.rlim_cur = std::max<uint64_t>(limit.rlim_cur, soft);
      // The new soft limit takes part in the maximum because setrlimit refuses a soft limit above
      // the hard one. RLIM_INFINITY is the largest value on Linux, so an unlimited setting
      // survives. With the RLIMIT_NOFILE floor of 256 and 10240, limits of 1024 and 524288 stay as
      // they are.
      limit.rlim_max = std::max<uint64_t>(
          {static_cast<uint64_t>(limit.rlim_max), hard,
           static_cast<uint64_t>(limit.rlim_cur)});
      error = calls->SetResourceLimit(resource, limit);
    }
    if (error != 0) {
      return SystemFailure(EX_OSERR,
                           "can't set rlimit " + std::to_string(resource),
                           error);
    }
    return std::nullopt;
  };
  if (auto failure = raise(RLIMIT_NPROC, max_tasks, max_tasks))
    return failure;
  for (const ResourceLimitFloor& floor : kResourceLimitFloors) {
    if (auto failure = raise(floor.resource, floor.soft, floor.hard))
      return failure;
  }
  return std::nullopt;
}

// Checks each folder from the root down to the executable itself: "/opt/a/b" is looked at as "/",
// "/opt", "/opt/a" and "/opt/a/b". The first step that does not pass ends the check.
std::optional<Failure> CheckPathToUpdater(const std::string& path,
                                          SystemCalls* calls) {
  if (path.empty() || path[0] != '/')
    return Plain(EX_SOFTWARE, "path not absolute: " + path);
  std::vector<std::string> steps = {"/"};
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    // In a run of slashes just the first one ends a folder name, so "/opt//a" does not list "/opt"
    // twice.
    if (path[slash - 1] != '/')
      steps.push_back(path.substr(0, slash));
  }
  // For the path "/" the list already holds the one step there is.
  if (path.size() > 1)
    steps.push_back(path);
  for (const std::string& step : steps) {
    const char* name = step.c_str();
    struct stat info;
    if (const int error = calls->Lstat(name, &info))
      return SystemFailure(EX_NOPERM, "can't stat " + step, error);
    // Must precede the mode check: Linux reports mode 0777 for a link, which would then be
    // described as loose permissions. Lstat is what makes the link itself visible here.
    if (S_ISLNK(info.st_mode))
      return Plain(EX_OSFILE, step + " is a symlink");
    if (info.st_mode & 022) {
      return Plain(EX_OSFILE, "loose permissions (" +
                                 Octal(info.st_mode & 07777) + ") on " + step);
    }
    if (info.st_uid != 0) {
      return Plain(EX_CONFIG, "non-root user " + std::to_string(info.st_uid) +
                                  " owns " + step);
    }
    std::string acl;
    const int error = calls->GetAccessAcl(name, &acl);
    // These errors mean that there is no ACL on this step or that the file system keeps none, so
    // the mode bits checked above are the whole answer.
    if (error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP)
      continue;
    if (error != 0)
      return SystemFailure(EX_OSERR, "couldn't get acl on " + step, error);
    switch (CheckAccessAcl(acl)) {
      case AclVerdict::kFine:
        break;
      case AclVerdict::kMalformed:
        return Plain(EX_OSERR, "getting ACL tag for " + step);
      case AclVerdict::kLoose:
        return Plain(EX_CONFIG, "loose permissions (extended ACL) on " + step);
    }
  }
  return std::nullopt;
}

// The key setting is judged after the attempt to open, so an executable that cannot be opened is
// reported as such even when the key is bad too. With a bad key the first round always returns,
// and the bundle is never reached.
std::optional<Failure> CheckSignatures(const LauncherConfig& config) {
  // The executable first; the bundle is only looked at once it passed.
  for (const bool whole_bundle : {false, true}) {
    const int status =
        whole_bundle
            ? VerifyBundleSignature(config.bundle_path, config.requirement)
            : VerifyExecutableSignature(config.bundle_path,
                                        config.executable_path,
                                        config.requirement);
    if (status == kSignatureCannotOpen) {
      return ExitWithStatus(EX_UNAVAILABLE, status,
                            whole_bundle
                                ? "can't get code signing info for bundle"
                                : "can't get code signing info for subprocess");
    }
    if (config.bad_key_setting)
      return ExitWithStatus(EX_UNAVAILABLE, EINVAL, "can't create requirement");
    // Without a key nothing is valid: system mode fails closed.
    if (status != kSignatureValid) {
      return ExitWithStatus(EX_CONFIG, status,
                            whole_bundle ? "bundle verification failed"
                                         : "subprocess verification failed");
    }
  }
  return std::nullopt;
}

// The order matters: nothing about the process is changed before the chroot check has passed, and
// the path is checked before the signature, since a folder open to other users would let them swap
// the executable after it was verified.
std::optional<Failure> LaunchSystemUpdater(LauncherFlags flags,
                                           SystemCalls* calls,
                                           const LauncherConfig& config) {
  if (auto failure = CheckNotChrooted(calls))
    return failure;
  if (const int error = calls->SetUserId(0))
    return SystemFailure(EX_NOPERM, "can't setuid 0", error);
  if (const int error = calls->SetGroupId(0))
    return SystemFailure(EX_NOPERM, "can't setgid 0", error);
  if (auto failure = CheckKernelRelease(calls))
    return failure;
  if (auto failure = RaiseResourceLimits(calls))
    return failure;
  // The root bootstrap namespace of other systems has no counterpart: the
  // new session, root's groups and the two-variable environment already
  // keep the updater away from the user's session services.
  if (const int error = calls->InitGroups("root", 0))
    return SystemFailure(EX_OSERR, "can't initgroups", error);
  if (auto failure = CheckPathToUpdater(config.executable_path, calls))
    return failure;
  if (config.verify_signatures) {
    if (auto failure = CheckSignatures(config))
      return failure;
  }
  return SpawnUpdater(true, flags, config.executable_path, calls);
}

// The effective user counts, not the real one, so a launcher that is installed setuid root enters
// system mode for whoever runs it.
std::optional<Failure> RunLauncher(int argc,
                                   const char* const* argv,
                                   SystemCalls* calls,
                                   const LauncherConfig& config) {
  const LauncherFlags flags = ParseArguments(argc, argv);
  const uid_t euid = calls->GetEffectiveUserId();
  if (euid != 0)
    return LaunchUserUpdater(euid, flags, calls, config);
  return LaunchSystemUpdater(flags, calls, config);
}

int ReportOutcome(const std::optional<Failure>& failure) {
  if (!failure)
    return 0;
  fprintf(stderr, "%s: %s\n", program_invocation_short_name,
          failure->message.c_str());
  return failure->status;
}

}  // namespace tsq_launcher
