// The system calls the launcher makes, behind one interface, so that its
// steps can be tested without changing the test process's user, groups,
// limits, working folder or umask.
#ifndef TSQ_LAUNCHER_SYSTEM_CALLS_H_
#define TSQ_LAUNCHER_SYSTEM_CALLS_H_

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tsq_launcher {

// Why the launcher ends without starting the updater: an exit status of
// sysexits.h and the line for standard error (without the program name).
struct Failure {
  int status = 0;
  std::string message;
};

// The calls, each returning 0 or an errno value unless it says otherwise.
// The launcher is single-threaded; one object serves one run.
class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  virtual uid_t GetEffectiveUserId() = 0;
  // The variable's value, or none when it is unset.
  virtual std::optional<std::string> GetEnvironment(const char* name) = 0;
  // The home folder of the password-database entry of `uid`, or none.
  virtual std::optional<std::string> GetHomeFolderOfUser(uid_t uid) = 0;

  virtual int ChangeDirectory(const char* path) = 0;
  virtual void SetUmask(mode_t mask) = 0;
  virtual void CancelAlarm() = 0;
  // Starts `path` detached in a new session with `argv` and exactly `env`,
  // default signal handling, an empty signal mask, standard input, output
  // and error on /dev/null and no other descriptor; never waits for it.
  // None on success.
  virtual std::optional<Failure> SpawnDetached(
      const std::string& path,
      const std::vector<std::string>& argv,
      const std::vector<std::string>& env) = 0;

  virtual int Stat(const char* path, struct stat* info) = 0;
  virtual int Lstat(const char* path, struct stat* info) = 0;
  // The raw POSIX access ACL of the entry itself (never through a link);
  // ENODATA when it has none.
  virtual int GetAccessAcl(const char* path, std::string* bytes) = 0;
  virtual int ReadSmallFile(const char* path, std::string* content) = 0;
  virtual int GetKernelRelease(std::string* release) = 0;

  virtual int SetUserId(uid_t uid) = 0;
  virtual int SetGroupId(gid_t gid) = 0;
  virtual int InitGroups(const char* user, gid_t group) = 0;
  virtual int GetResourceLimit(int resource, struct rlimit* limit) = 0;
  virtual int SetResourceLimit(int resource, const struct rlimit& limit) = 0;
};

// The real calls.
class PosixSystemCalls : public SystemCalls {
 public:
  uid_t GetEffectiveUserId() override;
  std::optional<std::string> GetEnvironment(const char* name) override;
  std::optional<std::string> GetHomeFolderOfUser(uid_t uid) override;
  int ChangeDirectory(const char* path) override;
  void SetUmask(mode_t mask) override;
  void CancelAlarm() override;
  std::optional<Failure> SpawnDetached(
      const std::string& path,
      const std::vector<std::string>& argv,
      const std::vector<std::string>& env) override;
  int Stat(const char* path, struct stat* info) override;
  int Lstat(const char* path, struct stat* info) override;
  int GetAccessAcl(const char* path, std::string* bytes) override;
  int ReadSmallFile(const char* path, std::string* content) override;
  int GetKernelRelease(std::string* release) override;
  int SetUserId(uid_t uid) override;
  int SetGroupId(gid_t gid) override;
  int InitGroups(const char* user, gid_t group) override;
  int GetResourceLimit(int resource, struct rlimit* limit) override;
  int SetResourceLimit(int resource, const struct rlimit& limit) override;
};

// "message: <system error text of `error`>", the form of err(3).
Failure SystemFailure(int status, const std::string& message, int error);

}  // namespace tsq_launcher

#endif  // TSQ_LAUNCHER_SYSTEM_CALLS_H_
