/*
 * Carries out the launcher's system calls for real, many of them as thin wrappers that turn a
 * failing call into its errno value. SpawnDetached does more: it gathers attributes and file
 * actions in a SpawnSetup, hands them to posix_spawn and returns a Failure that tells which step
 * went wrong. Text found in the C library's own storage is copied into strings, so callers own
 * what they get.
 */
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "launcher/system_calls.h"

namespace tsq_launcher {

namespace {

constexpr char kDevNull[] = "/dev/null";
constexpr char kAccessAclAttribute[] = "system.posix_acl_access";
// Nothing the launcher reads with ReadSmallFile comes near this.
constexpr size_t kSmallFileLimit = 4096;

// For calls that return 0 on success and set errno otherwise. The argument is evaluated before the
// body runs, so errno is still the one that call left.
int ErrnoOr(int result) {
  return result == 0 ? 0 : errno;
}

// Owns the spawn attributes and file actions for the length of one spawn.
class SpawnSetup {
 public:
  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  // The flags tell which object was initialised: destroying one that was not is undefined, and
  // SpawnDetached can return before either init has succeeded.
  ~SpawnSetup() {
    if (have_actions)
      posix_spawn_file_actions_destroy(&actions);
    if (have_attributes)
      posix_spawnattr_destroy(&attributes);
  }
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  bool have_attributes = false;
  bool have_actions = false;
};

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// closing null is the end mark that posix_spawn needs, so an empty list gives one null pointer.
std::vector<char*> NullTerminated(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& s : strings)
    pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// The error comes in as an argument because posix_spawn and its helpers return it instead of
// setting errno. ENOENT with "posix_spawn failed" reads "posix_spawn failed: No such file or
// directory".
Failure SystemFailure(int status, const std::string& message, int error) {
  return {status, message + ": " + strerror(error)};
}

uid_t PosixSystemCalls::GetEffectiveUserId() {
  return geteuid();
}

std::optional<std::string> PosixSystemCalls::GetEnvironment(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr)
    return std::nullopt;
  // A variable set to nothing gives an empty string, which is not the same as none.
  return std::string(value);
}

std::optional<std::string> PosixSystemCalls::GetHomeFolderOfUser(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  if (entry == nullptr || entry->pw_dir == nullptr)
    return std::nullopt;
  // getpwuid's entry may lie in static storage that a later lookup overwrites, hence the copy.
  return std::string(entry->pw_dir);
}

int PosixSystemCalls::ChangeDirectory(const char* path) {
  return ErrnoOr(chdir(path));
}

void PosixSystemCalls::SetUmask(mode_t mask) {
  umask(mask);
}

void PosixSystemCalls::CancelAlarm() {
  alarm(0);
}

std::optional<Failure> PosixSystemCalls::SpawnDetached(
    const std::string& path,
    const std::vector<std::string>& argv,
    const std::vector<std::string>& env) {
  SpawnSetup setup;
  int result = posix_spawnattr_init(&setup.attributes);
  if (result != 0)
    return SystemFailure(69, "can't init spawn attrs", result);
  setup.have_attributes = true;
  // A new session, default handling of every signal and an empty mask: the
  // updater inherits nothing of how the launcher was started. The binary
  // preference and bootstrap port of other systems have no counterpart here.
  result = posix_spawnattr_setflags(
      &setup.attributes,
      POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  if (result != 0)
    return SystemFailure(71, "can't set spawn flags", result);
  sigset_t signals;
  // The set serves twice: full, it names the signals to reset to their default; emptied
  // afterwards, it becomes the child's mask.
  sigfillset(&signals);
  result = posix_spawnattr_setsigdefault(&setup.attributes, &signals);
  if (result != 0)
    return SystemFailure(71, "can't set default signal handlers", result);
  sigemptyset(&signals);
  result = posix_spawnattr_setsigmask(&setup.attributes, &signals);
  if (result != 0)
    return SystemFailure(71, "can't clear signal mask", result);

  result = posix_spawn_file_actions_init(&setup.actions);
  if (result != 0)
    return SystemFailure(69, "can't init file actions", result);
  setup.have_actions = true;
  // File actions run in the child in the order they are added. Stdout must therefore be on
  // /dev/null before the dup2 copies it to stderr, and the closing of descriptors from 3 up comes
  // last.
  result = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO,
                                            kDevNull, O_RDONLY, 0);
  if (result != 0)
    return SystemFailure(71, "can't point /dev/null to stdin", result);
  result = posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO,
                                            kDevNull, O_WRONLY, 0);
  if (result != 0)
    return SystemFailure(71, "can't point stdout to /dev/null", result);
  result = posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO,
                                            STDERR_FILENO);
  if (result != 0) {
    return SystemFailure(
        71, "can't point stderr to /dev/null (as dup2 of stdout)", result);
  }
  // Every other descriptor is closed in the child, whatever its flags.
  result = posix_spawn_file_actions_addclosefrom_np(&setup.actions,
                                                    STDERR_FILENO + 1);
  if (result != 0)
    return SystemFailure(71, "can't set spawn flags", result);

  std::vector<char*> args = NullTerminated(argv);
  std::vector<char*> environment = NullTerminated(env);
  // posix_spawn, not posix_spawnp: the path is never looked up in PATH.
  result = posix_spawn(nullptr, path.c_str(), &setup.actions,
                       &setup.attributes, args.data(), environment.data());
  if (result != 0)
    return SystemFailure(69, "posix_spawn failed", result);
  return std::nullopt;
}

int PosixSystemCalls::Stat(const char* path, struct stat* info) {
  return ErrnoOr(stat(path, info));
}

int PosixSystemCalls::Lstat(const char* path, struct stat* info) {
  return ErrnoOr(lstat(path, info));
}

int PosixSystemCalls::GetAccessAcl(const char* path, std::string* bytes) {
  while (true) {
    const ssize_t size = lgetxattr(path, kAccessAclAttribute, nullptr, 0);
    if (size < 0)
      return errno;
    // The first call only asked for the size. If the second one fails, bytes is left holding
    // zeros, so its content means something only when 0 is returned.
    bytes->assign(static_cast<size_t>(size), '\0');
    const ssize_t read =
        lgetxattr(path, kAccessAclAttribute, bytes->data(), bytes->size());
    if (read >= 0) {
      // The ACL may have shrunk since it was measured; zeros left at the end would spoil the
      // parse.
      bytes->resize(static_cast<size_t>(read));
      return 0;
    }
    // The ACL grew between the two calls: ask again.
    if (errno != ERANGE)
      return errno;
  }
}

int PosixSystemCalls::ReadSmallFile(const char* path, std::string* content) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return errno;
  char buffer[kSmallFileLimit];
  // A single read takes at most kSmallFileLimit bytes; an empty file yields count 0, an empty
  // string and success.
  const ssize_t count = read(fd, buffer, sizeof(buffer));
  // errno is saved before close, which may overwrite it.
  const int error = count < 0 ? errno : 0;
  close(fd);
  if (error != 0)
    return error;
  content->assign(buffer, static_cast<size_t>(count));
  return 0;
}

int PosixSystemCalls::GetKernelRelease(std::string* release) {
  utsname name;
  if (uname(&name) != 0)
    return errno;
  *release = name.release;
  return 0;
}

int PosixSystemCalls::SetUserId(uid_t uid) {
  return ErrnoOr(setuid(uid));
}

int PosixSystemCalls::SetGroupId(gid_t gid) {
  return ErrnoOr(setgid(gid));
}

int PosixSystemCalls::InitGroups(const char* user, gid_t group) {
  return ErrnoOr(initgroups(user, group));
}

int PosixSystemCalls::GetResourceLimit(int resource, struct rlimit* limit) {
  return ErrnoOr(getrlimit(resource, limit));
}

int PosixSystemCalls::SetResourceLimit(int resource,
                                       const struct rlimit& limit) {
  return ErrnoOr(setrlimit(resource, &limit));
}

}  // namespace tsq_launcher
