/*
 * Turns each public request into work items or a direct task on private_queue_, the one queue on
 * which the pending list and the current runner are touched. SyncMaybeStartMoreWork starts the
 * front item when nothing runs; SyncFinishItem takes its result, lets the item add a follow-up,
 * hands the result to parent_queue_ and starts the next. Errors pass through WrapError on their
 * way to the caller's reply. Closures capture a shared pointer to the object, so it outlives
 * whatever is still queued.
 */
#include "updater_client/lpx_registration.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "shell/core/logging.h"
#include "updater_client/lpx_active_ticket.h"
#include "updater_client/lpx_archive.h"
#include "updater_client/lpx_serial_queue.h"

namespace {

constexpr char kPrivateQueueLabel[] = "LPXRegistration";

// The regular-file test is needed because a folder with search permission also passes the X_OK
// check. stat follows links, so a link to an executable counts.
bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

LPXErrorPtr PosixError(int code, const std::string& path) {
  return LPXError::Make(kLPXPosixErrorDomain, code,
                        {{kLPXFilePathErrorKey, path}});
}

// The tag is the admin tool's output without its line end.
std::string TrimLineEnd(std::string text) {
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r')
      text.pop_back();
  }
  return text;
}

}  // namespace

std::string LPXInstallerPathInDirectory(const std::string& folder) {
  return folder + "/" + kLPXInstallerAppBasename + "/" +
         kLPXInstallerAppBasename;
}

// The existence checker path doubles as the folder in which the archive is looked for.
std::shared_ptr<LPXRegistration> LPXRegistration::Create(
    const std::string& app_id,
    const std::string& existence_checker_path) {
  return Create(app_id, existence_checker_path,
                LPXLocations::ForApplication(existence_checker_path),
                LPXSerialQueue::Utility());
}

std::shared_ptr<LPXRegistration> LPXRegistration::Create(
    const std::string& app_id,
    const std::string& existence_checker_path,
    LPXLocations locations,
    std::shared_ptr<LPXSerialQueue> parent_queue) {
  // The constructor is private, which rules out std::make_shared here. The object must be owned by
  // a shared pointer before any operation runs, because they call shared_from_this().
  return std::shared_ptr<LPXRegistration>(
      new LPXRegistration(app_id, existence_checker_path, std::move(locations),
                          std::move(parent_queue)));
}

// A null parent queue falls back to the utility queue. Each object makes its own private queue, so
// the limit of one child at a time holds per object and not across objects.
LPXRegistration::LPXRegistration(std::string app_id,
                                 std::string existence_checker_path,
                                 LPXLocations locations,
                                 std::shared_ptr<LPXSerialQueue> parent_queue)
    : app_id_(std::move(app_id)),
      existence_checker_path_(std::move(existence_checker_path)),
      locations_(std::move(locations)),
      parent_queue_(parent_queue ? std::move(parent_queue)
                                 : LPXSerialQueue::Utility()),
      private_queue_(std::make_shared<LPXSerialQueue>(kPrivateQueueLabel)) {}

LPXRegistration::~LPXRegistration() = default;

// Replies always take a trip through the parent queue, even when the outcome is known at once, so
// a caller never sees its reply run inside its own call.
void LPXRegistration::PostReply(Reply reply, LPXErrorPtr error) {
  if (!reply)
    return;
  parent_queue_->Async(
      [reply = std::move(reply), error = std::move(error)] { reply(error); });
}

// ---- The work queue --------------------------------------------------------

void LPXRegistration::AddWorkItems(
    std::vector<LPXRegistrationWorkItemPtr> items) {
  // The items are appended in one task, so no other caller's items can land between them. The
  // lambda is mutable so that they can be moved out of it.
  private_queue_->Async(
      [self = shared_from_this(), items = std::move(items)]() mutable {
        for (auto& item : items)
          self->pending_work_.push_back(std::move(item));
        self->SyncMaybeStartMoreWork();
      });
}

// Starts at most one item. It may be called at any time on the private queue: while something runs
// it does nothing, and SyncFinishItem calls it again afterwards.
void LPXRegistration::SyncMaybeStartMoreWork() {
  if (current_work_ || pending_work_.empty())
    return;
  LPXRegistrationWorkItemPtr item = pending_work_.front();
  pending_work_.pop_front();

  LPXTask task;
  if (item->in_process) {
    task.in_process = item->in_process;
  } else {
    // The path is asked for when the item's turn comes, not when it was queued, so a tool that
    // appears while earlier items run is still found.
    std::optional<std::string> path;
    if (item->bin_path_callback)
      path = item->bin_path_callback();
    if (!path) {
      // Nothing was launched, yet the item ends the normal way, so its callback hears of the
      // failure. That call also starts the next item, hence the return right after it.
      SyncFinishItem(item, std::nullopt, std::nullopt,
                     LPXError::Make(kLPXRegistrationErrorDomain,
                                    kLPXFileNotFound));
      return;
    }
    task.executable = *path;
    task.arguments = item->args;
  }
  // The runner replies on private_queue_, which is what allows SyncFinishItem to touch the pending
  // list without a lock. Setting current_work_ marks the object busy until then.
  current_work_ = LPXAsyncTaskRunner::Create(std::move(task), private_queue_);
  current_work_->LaunchWithReply(
      [self = shared_from_this(), item](LPXText out, LPXText err,
                                        LPXErrorPtr error) {
        self->SyncFinishItem(item, out, err, error);
      });
}

// The order of the steps matters: first on_done, then clearing the runner, then posting the
// result, then starting more work.
void LPXRegistration::SyncFinishItem(const LPXRegistrationWorkItemPtr& item,
                                     const LPXText& out,
                                     const LPXText& err,
                                     const LPXErrorPtr& error) {
  if (item->on_done) {
    // The follow-up goes to the front so that it runs directly after its parent. With A waiting, a
    // finished unzip leaves the installer first and A second.
    if (LPXRegistrationWorkItemPtr next = item->on_done(item, out, err, error))
      pending_work_.push_front(std::move(next));
  }
  // Must come before SyncMaybeStartMoreWork below, which would otherwise see a running task and
  // return, leaving the queue stalled.
  current_work_.reset();
  // Read only after on_done has run, because on_done may set this callback, as the unzip step does
  // when it fails.
  if (auto callback = item->result_callback) {
    parent_queue_->Async([callback = std::move(callback), out, err, error] {
      callback(out, err, error);
    });
  }
  SyncMaybeStartMoreWork();
}

LPXRegistrationWorkItemPtr LPXRegistration::NewLMAdminItem() {
  auto item = std::make_shared<LPXRegistrationWorkItem>();
  // The callback holds the object, and runs on the private queue when the item is started.
  item->bin_path_callback = [self = shared_from_this()] {
    return self->SyncFindBestLMAdmin();
  };
  return item;
}

std::optional<std::string> LPXRegistration::SyncFindBestLMAdmin() const {
  for (const std::string& folder : locations_.data_folders) {
    // An empty name has no last character for back() to read.
    if (folder.empty())
      continue;
    const std::string candidate =
        folder + (folder.back() == '/' ? "" : "/") + kLPXAdminToolPath;
    if (IsExecutableFile(candidate))
      return candidate;
  }
  return std::nullopt;
}

// ---- Install ---------------------------------------------------------------

std::optional<std::string> LPXRegistration::SyncNewTempDir() {
  // The id names the folder: it must be one plain name that cannot reach
  // another folder.
  if (!LPXIsTicketName(app_id_) || locations_.temporary_folder.empty())
    return std::nullopt;
  std::string pattern = locations_.temporary_folder;
  if (pattern.back() != '/')
    pattern += '/';
  pattern += app_id_ + "_UpdaterInstaller_XXXXXX";
  // mkdtemp makes the folder 0700: nobody else can plant or change anything
  // in it before the installer runs from it.
  if (mkdtemp(pattern.data()) == nullptr)
    return std::nullopt;
  return pattern;
}

// A folder or other special file at that path counts as no archive.
std::optional<std::string> LPXRegistration::SyncInstallerArchivePath() const {
  struct stat info;
  if (stat(locations_.archive_path.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return locations_.archive_path;
}

// FTW_DEPTH visits the contents before their folder, since remove() only deletes empty folders.
// FTW_PHYS keeps the walk from following links, so a link is deleted but its target is left alone.
// Returning 0 keeps the walk going after a failed removal.
void LPXRegistration::SyncRemoveFolder(const std::string& folder) {
  // A failure leaves the folder behind; nothing depends on it being gone.
  nftw(
      folder.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) {
        remove(path);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

// Returns null when there is no archive, which the caller reports as kLPXArchiveMissing.
LPXRegistrationWorkItemPtr LPXRegistration::WorkItemUnzippingInstallerToPath(
    const std::string& folder) {
  std::optional<std::string> archive = SyncInstallerArchivePath();
  if (!archive)
    return nullptr;
  // The archive is a .zip, unpacked here rather than by a child, with the
  // entry checks of LPXUnpackArchive; a failure is reported like a child's
  // non-zero exit, its reason as the error text.
  auto item = std::make_shared<LPXRegistrationWorkItem>();
  // The paths are copied into the job because it runs later, when the caller's strings are gone.
  // Returning 1 gives a return-code error that WrapError turns into kLPXNonZeroExit, with the
  // reason under kLPXStderrKey.
  item->in_process = [archive = *archive, folder](std::string*,
                                                  std::string* err) {
    std::string message;
    if (LPXUnpackArchive(archive, folder, &message))
      return 0;
    *err = message + "\n";
    return 1;
  };
  return item;
}

LPXRegistrationWorkItemPtr LPXRegistration::WorkItemInstallingFromDirectory(
    const std::string& folder,
    Reply reply) {
  auto item = std::make_shared<LPXRegistrationWorkItem>();
  // The path is given without checking that the file is there. If the archive held no installer,
  // the launch fails with ENOENT, which the caller sees as kLPXFileNotFound.
  item->bin_path_callback = [folder]() -> std::optional<std::string> {
    return LPXInstallerPathInDirectory(folder);
  };
  item->args = {"--install"};
  // Runs on success and on failure alike, so the temporary folder is removed in both cases.
  item->result_callback = [self = shared_from_this(), folder,
                           reply = std::move(reply)](
                              const LPXText& out, const LPXText& err,
                              const LPXErrorPtr& error) {
    // This callback runs on the parent queue, so the removal is sent back to the private one. The
    // reply does not wait for it, and the folder may still exist when the reply runs.
    self->private_queue_->Async(
        [self, folder] { self->SyncRemoveFolder(folder); });
    self->PostReply(reply, WrapError(error, out, err));
  };
  return item;
}

void LPXRegistration::InstallUpdaterWithReply(Reply reply) {
  // The folder and the archive are checked in this task, ahead of items already waiting; only the
  // unpacking and installing take their turn in the queue.
  private_queue_->Async([self = shared_from_this(),
                         reply = std::move(reply)]() mutable {
    std::optional<std::string> folder = self->SyncNewTempDir();
    if (!folder) {
      self->PostReply(
          std::move(reply),
          LPXError::Make(kLPXRegistrationInternalErrorDomain,
                         kLPXInternalFailure,
                         {{kLPXDebugDescriptionErrorKey,
                           "can't create a temporary folder for the updater "
                           "installer of app " +
                               self->app_id_}}));
      return;
    }
    LPXRegistrationWorkItemPtr unzip =
        self->WorkItemUnzippingInstallerToPath(*folder);
    if (!unzip) {
      // The folder is still empty; it would only be left behind.
      rmdir(folder->c_str());
      self->PostReply(std::move(reply),
                      LPXError::Make(kLPXRegistrationErrorDomain,
                                     kLPXArchiveMissing,
                                     {{kLPXFilePathErrorKey,
                                       std::string(kLPXArchiveBasename) +
                                           ".zip"}}));
      return;
    }
    // The reply is copied, not moved, because the failure path below needs it too. Only one of the
    // two is used: the installer's callback if unpacking succeeds, the unzip item's if it fails.
    LPXRegistrationWorkItemPtr installer =
        self->WorkItemInstallingFromDirectory(*folder, reply);
    unzip->on_done = [self, reply, installer, folder = *folder](
                         const LPXRegistrationWorkItemPtr& item,
                         const LPXText&, const LPXText&,
                         const LPXErrorPtr& error)
        -> LPXRegistrationWorkItemPtr {
      // The installer is never queued on its own; it enters the queue only here, once unpacking
      // has succeeded.
      if (!error)
        return installer;
      // A half-unpacked updater is never run, and not left lying around.
      self->SyncRemoveFolder(folder);
      // Set just in time for SyncFinishItem, which reads it right after this function returns. On
      // success the unzip item has no result callback, so the caller gets one reply and not two.
      item->result_callback = [self, reply](const LPXText& out,
                                            const LPXText& err,
                                            const LPXErrorPtr& error) {
        self->PostReply(reply, WrapError(error, out, err));
      };
      return nullptr;
    };
    // Already on the private queue, so the item is appended directly instead of through
    // AddWorkItems.
    self->pending_work_.push_back(std::move(unzip));
    self->SyncMaybeStartMoreWork();
  });
}

// ---- Register, fetch the tag, mark active ----------------------------------

void LPXRegistration::RegisterVersion(const char* version, Reply reply) {
  if (version == nullptr) {
    // A caller's mistake, reported but never fatal: the shell goes on.
    TSQ_LOG(ERROR) << "nil version provided to registerVersion for app "
                   << app_id_ << ".";
    // This reply skips the work queue, so it can overtake the replies of operations requested
    // earlier.
    PostReply(std::move(reply),
              LPXError::Make(kLPXRegistrationErrorDomain, kLPXMissingVersion,
                             {{kLPXDebugDescriptionErrorKey,
                               "LPXRegistration's registerVersion for app " +
                                   app_id_ + " was called with nil version."}}));
    return;
  }
  LPXRegistrationWorkItemPtr item = NewLMAdminItem();
  item->args = {"--register", "--productid", app_id_,
                "--version",  version,       "--xcpath",
                existence_checker_path_};
  // The callback itself already runs on the parent queue; PostReply queues the caller's reply
  // there once more, as a task of its own.
  item->result_callback = [self = shared_from_this(), reply = std::move(reply)](
                              const LPXText& out, const LPXText& err,
                              const LPXErrorPtr& error) {
    self->PostReply(reply, WrapError(error, out, err));
  };
  AddWorkItems({item});
}

void LPXRegistration::FetchTagWithReply(TagReply reply) {
  // The tag is the only result of this operation, so without a reply there is no reason to start a
  // child.
  if (!reply)
    return;
  LPXRegistrationWorkItemPtr item = NewLMAdminItem();
  item->args = {"--print-tag", "--productid", app_id_, "--xcpath",
                existence_checker_path_};
  item->result_callback = [self = shared_from_this(), reply = std::move(reply)](
                              const LPXText& out, const LPXText& err,
                              const LPXErrorPtr& error) {
    std::optional<std::string> tag;
    LPXErrorPtr wrapped = WrapError(error, out, err);
    // On success there is always a tag. Output that could not be taken as text becomes an empty
    // tag, not a missing one; after an error the tag stays unset.
    if (!wrapped)
      tag = out ? TrimLineEnd(*out) : std::string();
    self->parent_queue_->Async(
        [reply, tag = std::move(tag), wrapped] { reply(tag, wrapped); });
  };
  AddWorkItems({item});
}

void LPXRegistration::MarkActiveWithReply(Reply reply) {
  // Posted straight to the private queue and not as a work item, so it does not wait behind
  // pending items.
  private_queue_->Async(
      [self = shared_from_this(), reply = std::move(reply)]() mutable {
        LPXErrorPtr error;
        if (!self->SyncWriteActiveFile(&error)) {
          // The system error moves under the underlying-error key. The new error is built from the
          // old pointer before the assignment replaces it.
          error = LPXError::Make(kLPXRegistrationErrorDomain,
                                 kLPXTicketWriteFailed,
                                 {{kLPXUnderlyingErrorKey, error}});
        }
        self->PostReply(std::move(reply), error ? error : nullptr);
      });
}

// Returns false and fills `error` with the errno value and the ticket's path on failure; on
// success `error` is left untouched.
bool LPXRegistration::SyncWriteActiveFile(LPXErrorPtr* error) {
  int code = 0;
  if (LPXWriteActiveTicket(locations_.actives_folder, app_id_, std::string(),
                           &code)) {
    return true;
  }
  *error = PosixError(code, locations_.actives_folder + "/" + app_id_);
  return false;
}

// ---- Errors ----------------------------------------------------------------

std::shared_ptr<const LPXError> LPXRegistration::WrapError(
    const std::shared_ptr<const LPXError>& error,
    const LPXText& out,
    const LPXText& err) {
  if (!error)
    return nullptr;
  // These errors already speak the library's language, so the same object goes back and the
  // child's texts are not added to it.
  if (error->domain() == kLPXRegistrationErrorDomain ||
      error->domain() == kLPXRegistrationInternalErrorDomain) {
    return error;
  }
  LPXError::UserInfo info;
  info[kLPXUnderlyingErrorKey] = error;
  // A text is added only when there is one, so an absent key means no text while an empty value
  // means a silent stream.
  if (out)
    info[kLPXStdoutKey] = *out;
  if (err)
    info[kLPXStderrKey] = *err;
  for (const char* key : {kLPXFilePathErrorKey, kLPXURLErrorKey}) {
    auto it = error->user_info().find(key);
    if (it != error->user_info().end())
      info[key] = it->second;
  }
  // An exit status of 7 becomes code kLPXNonZeroExit with 7 under kLPXReturnCodeKey.
  if (error->domain() == kLPXReturnCodeErrorDomain) {
    info[kLPXReturnCodeKey] = error->code();
    return LPXError::Make(kLPXRegistrationErrorDomain, kLPXNonZeroExit,
                          std::move(info));
  }
  // Other system errors, such as EACCES, fall through to the internal failure below, with the
  // original still attached as the underlying error.
  if (error->domain() == kLPXPosixErrorDomain &&
      (error->code() == ENOENT || error->code() == ENOTDIR)) {
    return LPXError::Make(kLPXRegistrationErrorDomain, kLPXFileNotFound,
                          std::move(info));
  }
  return LPXError::Make(kLPXRegistrationInternalErrorDomain,
                        kLPXInternalFailure, std::move(info));
}
