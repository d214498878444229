// The client through which the application registers itself with the
// maker's update agent: installing the updater that ships with the
// application, registering the running version and marking the application
// active.
#ifndef TSQ_UPDATER_CLIENT_LPX_REGISTRATION_H_
#define TSQ_UPDATER_CLIENT_LPX_REGISTRATION_H_

#include <functional>
#include <memory>
#include <string>

// An error handed to a reply: a domain, a code and details, as the
// registration library defines them.
class LPXError;

// Queues registration work and returns at once. The work runs on the
// object's own serial queue, at most one child process at a time, each child
// started from an argument vector.
//
// Ownership: made with Create and held by shared pointer. Queued work holds a
// reference of its own, so a caller may drop its pointer right after queuing
// work; the object lives until that work and its replies are done.
//
// Threads: the public operations may be called from any thread. Replies run
// on the library's reply queue, never on the caller's thread.
class LPXRegistration : public std::enable_shared_from_this<LPXRegistration> {
 public:
  // Receives the outcome of one operation: null on success.
  using Reply = std::function<void(std::shared_ptr<const LPXError> error)>;

  // A registration object for the product `app_id` (the application's
  // bundle identifier), which the agent judges still installed while
  // `existence_checker_path` (the application's install path) exists.
  // Nothing runs yet.
  static std::shared_ptr<LPXRegistration> Create(
      const std::string& app_id,
      const std::string& existence_checker_path);

  LPXRegistration(const LPXRegistration&) = delete;
  LPXRegistration& operator=(const LPXRegistration&) = delete;
  virtual ~LPXRegistration();

  // Queues unpacking the updater that ships with the application into a new
  // temporary folder, running its installer and removing the folder. A null
  // reply tells nobody.
  void InstallUpdaterWithReply(Reply reply);
  // Queues one registration of `version` with the agent's admin tool. A null
  // version queues nothing and replies with the library's missing-version
  // error.
  void RegisterVersion(const char* version, Reply reply);
  // Writes the application's empty activity ticket, without waiting for a
  // running child.
  void MarkActiveWithReply(Reply reply);

 protected:
  LPXRegistration(std::string app_id, std::string existence_checker_path);
};

#endif  // TSQ_UPDATER_CLIENT_LPX_REGISTRATION_H_
