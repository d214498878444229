// The errors of the registration library: a domain, a code and details by
// key, with the library's domains, codes and keys.
#ifndef TSQ_UPDATER_CLIENT_LPX_ERROR_H_
#define TSQ_UPDATER_CLIENT_LPX_ERROR_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

// The library's public domain, codes 1 to 6 below.
inline constexpr char kLPXRegistrationErrorDomain[] =
    "org.korvane.LPXRegistration";
// A child's non-zero exit status, the status as the code.
inline constexpr char kLPXReturnCodeErrorDomain[] = "org.korvane.LPXReturnCode";
// Codes 1 (a runner launched twice) and 9999 (anything else).
inline constexpr char kLPXRegistrationInternalErrorDomain[] =
    "org.korvane.LPXRegistrationInternal";
// A failed system call, the errno value as the code. A missing file or
// folder (ENOENT, ENOTDIR) is this system's "no such file".
inline constexpr char kLPXPosixErrorDomain[] = "posix";

// Codes of kLPXRegistrationErrorDomain.
inline constexpr int64_t kLPXPipeReadFailed = 1;
inline constexpr int64_t kLPXFileNotFound = 2;
inline constexpr int64_t kLPXNonZeroExit = 3;
inline constexpr int64_t kLPXMissingVersion = 4;
inline constexpr int64_t kLPXTicketWriteFailed = 5;
inline constexpr int64_t kLPXArchiveMissing = 6;
// Codes of kLPXRegistrationInternalErrorDomain.
inline constexpr int64_t kLPXLaunchedTwice = 1;
inline constexpr int64_t kLPXInternalFailure = 9999;

// User-info keys of the library.
inline constexpr char kLPXErrnoKey[] = "org.korvane.LPXErrno";
inline constexpr char kLPXStdStreamNameKey[] = "org.korvane.LPXStdStreamName";
inline constexpr char kLPXStdoutKey[] = "org.korvane.LPXStdout";
inline constexpr char kLPXStderrKey[] = "org.korvane.LPXStderr";
inline constexpr char kLPXReturnCodeKey[] = "org.korvane.LPXReturnCode";
// General user-info keys: the file concerned, the error behind this one, a
// text for developers and the location concerned.
inline constexpr char kLPXFilePathErrorKey[] = "FilePath";
inline constexpr char kLPXUnderlyingErrorKey[] = "UnderlyingError";
inline constexpr char kLPXDebugDescriptionErrorKey[] = "DebugDescription";
inline constexpr char kLPXURLErrorKey[] = "URL";

// One error. Immutable once made, so it may be shared between threads.
class LPXError {
 public:
  using Value =
      std::variant<std::string, int64_t, std::shared_ptr<const LPXError>>;
  using UserInfo = std::map<std::string, Value>;

  LPXError(std::string domain, int64_t code, UserInfo user_info = {});

  static std::shared_ptr<const LPXError> Make(std::string domain,
                                              int64_t code,
                                              UserInfo user_info = {});

  const std::string& domain() const { return domain_; }
  int64_t code() const { return code_; }
  const UserInfo& user_info() const { return user_info_; }

  bool Is(const char* domain, int64_t code) const;
  // The value under `key` when it is there with that type; null otherwise.
  const std::string* StringValue(const std::string& key) const;
  const int64_t* NumberValue(const std::string& key) const;
  std::shared_ptr<const LPXError> ErrorValue(const std::string& key) const;

 private:
  std::string domain_;
  int64_t code_;
  UserInfo user_info_;
};

using LPXErrorPtr = std::shared_ptr<const LPXError>;

#endif  // TSQ_UPDATER_CLIENT_LPX_ERROR_H_
