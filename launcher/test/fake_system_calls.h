// System calls for the launcher's tests: nothing that changes the process
// (user, groups, limits, working folder, umask, alarms, children) reaches
// the system; it is written down instead. Files below `real_root` are the
// real ones; every other path is a root-owned folder with mode 0755.
#ifndef TSQ_LAUNCHER_TEST_FAKE_SYSTEM_CALLS_H_
#define TSQ_LAUNCHER_TEST_FAKE_SYSTEM_CALLS_H_

#include <errno.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/system_calls.h"

namespace tsq_launcher {

// A test fills in the answers, runs launcher code against the object and then reads log, spawned
// and limits. Logging comes before the configured error is returned, so a failed chdir, setuid or
// spawn still shows in log, in call order. Stat, Lstat and the other queries leave no log entry.
class FakeSystemCalls : public SystemCalls {
 public:
  explicit FakeSystemCalls(std::string real_root = std::string())
      : real_root_(std::move(real_root)) {
    // Each resource starts with a soft limit of 1024 and a hard one of 4096, so GetResourceLimit
    // finds an entry for every valid number.
    for (int resource = 0; resource < RLIM_NLIMITS; ++resource)
      limits[resource] = {1024, 4096};
  }

  // ---- What the calls answer ----------------------------------------------
  uid_t euid = 1000;
  std::map<std::string, std::string> environment;
  std::optional<std::string> password_home;
  int chdir_error = 0;
  std::optional<Failure> spawn_failure;
  std::map<std::string, struct stat> stats;  // for Stat
  std::map<std::string, int> lstat_errors;
  std::map<std::string, std::string> acls;  // raw attribute bytes
  std::map<std::string, int> acl_errors;
  // ReadSmallFile knows just these names and never opens a real file; a test changes or erases an
  // entry to vary the answer.
  std::map<std::string, std::string> files = {
      {"/proc/sys/kernel/threads-max", "63429\n"}};
  std::string kernel_release = "6.1.0-18-amd64";
  int uname_error = 0;
  int setuid_error = 0;
  int setgid_error = 0;
  int initgroups_error = 0;
  std::map<int, struct rlimit> limits;
  std::map<int, int> set_limit_errors;

  // ---- What was done -------------------------------------------------------
  std::vector<std::string> log;
  struct Spawned {
    std::string path;
    std::vector<std::string> argv;
    std::vector<std::string> env;
  };
  // Stays empty when spawn_failure is set, although the attempt is logged.
  std::optional<Spawned> spawned;

  uid_t GetEffectiveUserId() override { return euid; }
  std::optional<std::string> GetEnvironment(const char* name) override {
    auto it = environment.find(name);
    if (it == environment.end())
      return std::nullopt;
    return it->second;
  }
  std::optional<std::string> GetHomeFolderOfUser(uid_t) override {
    return password_home;
  }
  int ChangeDirectory(const char* path) override {
    log.push_back(std::string("chdir ") + path);
    return chdir_error;
  }
  void SetUmask(mode_t mask) override {
    // The mask is logged in decimal: octal 022 becomes "umask 18".
    log.push_back("umask " + std::to_string(mask));
  }
  void CancelAlarm() override { log.push_back("alarm 0"); }
  std::optional<Failure> SpawnDetached(
      const std::string& path,
      const std::vector<std::string>& argv,
      const std::vector<std::string>& env) override {
    log.push_back("spawn " + path);
    if (spawn_failure)
      return spawn_failure;
    spawned = Spawned{path, argv, env};
    return std::nullopt;
  }
  int Stat(const char* path, struct stat* info) override {
    // Paths without an entry give ENOENT; unlike Lstat, Stat neither invents folders nor looks at
    // the disk.
    auto it = stats.find(path);
    if (it == stats.end())
      return ENOENT;
    *info = it->second;
    return 0;
  }
  int Lstat(const char* path, struct stat* info) override {
    // Configured errors win over both the real file and the made-up folder, so a test can make any
    // path fail.
    auto error = lstat_errors.find(path);
    if (error != lstat_errors.end())
      return error->second;
    if (IsReal(path))
      return lstat(path, info) == 0 ? 0 : errno;
    *info = {};
    info->st_mode = S_IFDIR | 0755;
    info->st_uid = 0;
    return 0;
  }
  int GetAccessAcl(const char* path, std::string* bytes) override {
    // The order is error, prepared bytes, then the disk. Prepared bytes let a test give a real
    // file an ACL that its file system need not support; a path outside the real root has none by
    // default.
    auto error = acl_errors.find(path);
    if (error != acl_errors.end())
      return error->second;
    auto it = acls.find(path);
    if (it != acls.end()) {
      *bytes = it->second;
      return 0;
    }
    if (!IsReal(path))
      return ENODATA;
    PosixSystemCalls real;
    return real.GetAccessAcl(path, bytes);
  }
  int ReadSmallFile(const char* path, std::string* content) override {
    auto it = files.find(path);
    if (it == files.end())
      return ENOENT;
    *content = it->second;
    return 0;
  }
  int GetKernelRelease(std::string* release) override {
    *release = kernel_release;
    return uname_error;
  }
  int SetUserId(uid_t uid) override {
    log.push_back("setuid " + std::to_string(uid));
    return setuid_error;
  }
  int SetGroupId(gid_t gid) override {
    log.push_back("setgid " + std::to_string(gid));
    return setgid_error;
  }
  int InitGroups(const char* user, gid_t group) override {
    log.push_back(std::string("initgroups ") + user + " " +
                  std::to_string(group));
    return initgroups_error;
  }
  int GetResourceLimit(int resource, struct rlimit* limit) override {
    *limit = limits[resource];
    return 0;
  }
  int SetResourceLimit(int resource, const struct rlimit& limit) override {
    // A refused change leaves limits as it was; an accepted one is seen by the next
    // GetResourceLimit. Neither is logged.
    auto error = set_limit_errors.find(resource);
    if (error != set_limit_errors.end())
      return error->second;
    limits[resource] = limit;
    return 0;
  }

 private:
  // The added slash keeps neighbours out: with root /tmp/a, /tmp/a/x is real and /tmp/ab is not.
  // The root must come without a trailing slash, and an empty root makes no path real.
  bool IsReal(const std::string& path) const {
    return !real_root_.empty() &&
           (path == real_root_ ||
            path.compare(0, real_root_.size() + 1, real_root_ + "/") == 0);
  }

  std::string real_root_;
};

}  // namespace tsq_launcher

#endif  // TSQ_LAUNCHER_TEST_FAKE_SYSTEM_CALLS_H_
