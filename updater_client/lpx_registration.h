// The client through which the application registers itself with the
// maker's update agent: installing the updater that ships with the
// application, registering the running version and marking the application
// active.
#ifndef TSQ_UPDATER_CLIENT_LPX_REGISTRATION_H_
#define TSQ_UPDATER_CLIENT_LPX_REGISTRATION_H_

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updater_client/lpx_async_task_runner.h"
#include "updater_client/lpx_error.h"
#include "updater_client/lpx_locations.h"
#include "updater_client/lpx_registration_work_item.h"

class LPXSerialQueue;

// Queues registration work and returns at once. The work runs on the
// object's own serial queue, at most one child process at a time, each child
// started from an argument vector.
//
// Ownership: made with Create and held by shared pointer. Queued work holds a
// reference of its own, so a caller may drop its pointer right after queuing
// work; the object lives until that work and its replies are done.
//
// Threads: the public operations may be called from any thread. Replies run
// on the parent queue (by default the process-wide utility queue), never on
// the caller's thread.
class LPXRegistration : public std::enable_shared_from_this<LPXRegistration> {
 public:
  // Receives the outcome of one operation: null on success.
  using Reply = std::function<void(std::shared_ptr<const LPXError> error)>;
  // Receives the product's tag, or none with an error.
  using TagReply = std::function<void(std::optional<std::string> tag,
                                      std::shared_ptr<const LPXError> error)>;

  // A registration object for the product `app_id` (the application's
  // identifier), which the agent judges still installed while
  // `existence_checker_path` (the application's install folder) exists; the
  // updater archive is looked for in that folder. Nothing runs yet.
  static std::shared_ptr<LPXRegistration> Create(
      const std::string& app_id,
      const std::string& existence_checker_path);
  // The same with the places to use and the queue that replies run on.
  static std::shared_ptr<LPXRegistration> Create(
      const std::string& app_id,
      const std::string& existence_checker_path,
      LPXLocations locations,
      std::shared_ptr<LPXSerialQueue> parent_queue);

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
  // Queues asking the agent for the product's tag. A null reply starts
  // nothing.
  void FetchTagWithReply(TagReply reply);

  // Appends the items to the queue and starts the next one if idle.
  void AddWorkItems(std::vector<LPXRegistrationWorkItemPtr> items);
  // The agent's admin tool: the first executable file of the data folders in
  // order; none when there is none.
  std::optional<std::string> SyncFindBestLMAdmin() const;
  // Turns any error into one of the library's own domains, keeping the
  // child's texts beside it (see the .cc for the rules). Null stays null.
  static std::shared_ptr<const LPXError> WrapError(
      const std::shared_ptr<const LPXError>& error,
      const LPXText& out,
      const LPXText& err);

 private:
  LPXRegistration(std::string app_id,
                  std::string existence_checker_path,
                  LPXLocations locations,
                  std::shared_ptr<LPXSerialQueue> parent_queue);

  // On private_queue_.
  void SyncMaybeStartMoreWork();
  void SyncFinishItem(const LPXRegistrationWorkItemPtr& item,
                      const LPXText& out,
                      const LPXText& err,
                      const LPXErrorPtr& error);
  bool SyncWriteActiveFile(LPXErrorPtr* error);
  std::optional<std::string> SyncNewTempDir();
  std::optional<std::string> SyncInstallerArchivePath() const;
  LPXRegistrationWorkItemPtr WorkItemUnzippingInstallerToPath(
      const std::string& folder);
  LPXRegistrationWorkItemPtr WorkItemInstallingFromDirectory(
      const std::string& folder,
      Reply reply);
  void SyncRemoveFolder(const std::string& folder);

  LPXRegistrationWorkItemPtr NewLMAdminItem();
  // Posts `reply` with `error` to the parent queue; nothing for a null reply.
  void PostReply(Reply reply, LPXErrorPtr error);

  const std::string app_id_;
  const std::string existence_checker_path_;
  const LPXLocations locations_;
  const std::shared_ptr<LPXSerialQueue> parent_queue_;
  const std::shared_ptr<LPXSerialQueue> private_queue_;

  // ---- Only on private_queue_ --------------------------------------------
  std::deque<LPXRegistrationWorkItemPtr> pending_work_;
  std::shared_ptr<LPXAsyncTaskRunner> current_work_;
};

// The path of the updater's installer inside a folder the archive was
// unpacked into.
std::string LPXInstallerPathInDirectory(const std::string& folder);

#endif  // TSQ_UPDATER_CLIENT_LPX_REGISTRATION_H_
