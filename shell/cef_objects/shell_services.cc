/*
 * Owns the managers handed to it and creates the disk monitor, image compression manager and OAuth
 * manager on first request. One mutex guards those three references and the overrides for the next
 * dialog. Callers get counted references, so an object in use survives its removal from here. Both
 * teardown paths take references out under the lock and stop the OAuth server with the lock free;
 * ResetForNewPage keeps the OAuth manager, while StopBrowserServices gives it up.
 */
#include "shell/cef_objects/shell_services.h"

#include <utility>

#include "shell/cef_objects/disk_monitor.h"
#include "shell/core/image_compression_manager.h"
#include "shell/core/logging.h"
#include "shell/http_server/oauth_manager.h"

namespace tsq_shell::cef_objects {

namespace {

constexpr unsigned kLogFolderBufferSize = 1024;

}  // namespace

ShellServices::ShellServices(
    std::unique_ptr<FileDialogManagerBase> dialog_manager,
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    std::unique_ptr<PreviewManagerBase> preview_manager,
    std::unique_ptr<core::PlatformUtilsBase> platform_utilities,
    std::unique_ptr<preferences::PreferenceManagerBase> preference_manager,
    ApplicationMode mode)
    : dialog_manager_(std::move(dialog_manager)),
      file_io_manager_(std::move(file_io_manager)),
      preview_manager_(std::move(preview_manager)),
      platform_utilities_(std::move(platform_utilities)),
      preference_manager_(std::move(preference_manager)),
      mode_(mode) {}

ShellServices::~ShellServices() {
  if (file_io_manager_)
    file_io_manager_->CleanupZipEstimateResources();
  // Services that never saw the browser close still hold these; stop them
  // rather than leave a server thread running over freed services.
  StopBrowserServices();
  // Taken only now because StopBrowserServices locks lock_ itself.
  core::MutexLock lock(&lock_);
  image_compression_manager_ = nullptr;
}

// Creation happens under the lock, so racing callers share one monitor. Only the creating call
// uses its browser argument.
scoped_refptr<DiskMonitor> ShellServices::GetOrCreateDiskMonitor(
    CefRefPtr<CefBrowser> browser) {
  core::MutexLock lock(&lock_);
  if (!disk_monitor_)
    disk_monitor_ = DiskMonitor::Create(file_io_manager_, std::move(browser));
  return disk_monitor_;
}

scoped_refptr<ImageCompressionManager>
ShellServices::GetOrCreateImageCompressionManager() {
  core::MutexLock lock(&lock_);
  if (!image_compression_manager_)
    image_compression_manager_ = ImageCompressionManager::Create();
  return image_compression_manager_;
}

// Creates the manager with lock_ free, so it checks twice. If two threads pass the first check,
// both create one, but the first to store wins and both return that one. Gives null when the log
// folder cannot be had.
scoped_refptr<OAuthManager> ShellServices::GetOrCreateOAuthManager(
    CefRefPtr<CefBrowser> browser) {
  {
    core::MutexLock lock(&lock_);
    if (oauth_manager_)
      return oauth_manager_;
  }
  char folder[kLogFolderBufferSize];
  if (!platform_utilities_ ||
      !platform_utilities_->GetLogFolder(folder, sizeof(folder))) {
    return nullptr;
  }
  scoped_refptr<OAuthManager> created =
      CreateOAuthManager(std::move(browser), folder);
  // Declared after created, so the lock is released before a manager that lost the race is
  // dropped.
  core::MutexLock lock(&lock_);
  // Two requests may race to create it; the first one kept wins.
  if (!oauth_manager_)
    oauth_manager_ = created;
  return oauth_manager_;
}

scoped_refptr<DiskMonitor> ShellServices::disk_monitor() {
  core::MutexLock lock(&lock_);
  return disk_monitor_;
}

scoped_refptr<ImageCompressionManager>
ShellServices::image_compression_manager() {
  core::MutexLock lock(&lock_);
  return image_compression_manager_;
}

scoped_refptr<OAuthManager> ShellServices::oauth_manager() {
  core::MutexLock lock(&lock_);
  return oauth_manager_;
}

void ShellServices::ResetForNewPage() {
  scoped_refptr<DiskMonitor> monitor;
  scoped_refptr<ImageCompressionManager> images;
  scoped_refptr<OAuthManager> oauth;
  {
    core::MutexLock lock(&lock_);
    // Moved into locals that outlive this block, so a last reference is released outside the lock.
    monitor = std::move(disk_monitor_);
    images = std::move(image_compression_manager_);
    oauth = oauth_manager_;
  }
  // Outside the lock: stopping joins the server's thread.
  if (oauth) {
    const bool stopped = oauth->StopServer();
    TSQ_LOG(INFO) << "OAuth Server stop - " << (stopped ? "true" : "false");
  }
}

void ShellServices::StopBrowserServices() {
  scoped_refptr<DiskMonitor> monitor;
  scoped_refptr<OAuthManager> oauth;
  {
    core::MutexLock lock(&lock_);
    monitor = std::move(disk_monitor_);
    oauth = std::move(oauth_manager_);
  }
  // Outside the lock: stopping joins the server's thread.
  if (oauth)
    oauth->StopServer();
}

scoped_refptr<OAuthManager> ShellServices::CreateOAuthManager(
    scoped_refptr<CefBrowser> browser,
    const char* folder) {
  return OAuthManager::Create(std::move(browser), folder ? folder : "");
}

void ShellServices::set_next_dialog_path(const std::string& path) {
  core::MutexLock lock(&lock_);
  next_dialog_path_ = path;
}

void ShellServices::set_cancel_next_dialog(bool cancel) {
  core::MutexLock lock(&lock_);
  cancel_next_dialog_ = cancel;
}

// Reads and clears both overrides under one lock, so they serve a single dialog. An override whose
// pointer is null is cleared all the same.
void ShellServices::TakeDialogOverrides(std::string* path, bool* cancel) {
  core::MutexLock lock(&lock_);
  if (path)
    *path = std::move(next_dialog_path_);
  if (cancel)
    *cancel = cancel_next_dialog_;
  // A moved-from string has no specified value, so it is cleared explicitly.
  next_dialog_path_.clear();
  cancel_next_dialog_ = false;
}

void ShellServices::set_automation_manager(
    automation::AutomationManagerBase* manager) {
  automation_manager_ = manager;
}

}  // namespace tsq_shell::cef_objects
