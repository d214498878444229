// The service objects behind the shell's "/api/" routes.
#ifndef TSQ_SHELL_CEF_OBJECTS_SHELL_SERVICES_H_
#define TSQ_SHELL_CEF_OBJECTS_SHELL_SERVICES_H_

#include <atomic>
#include <memory>
#include <string>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "shell/core/application_mode.h"
#include "shell/core/file_dialog_manager_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/preference_manager_base.h"
#include "shell/core/preview_manager_base.h"
#include "shell/core/synchronization.h"
#include "shell/http_server/server_manager.h"

namespace tsq_shell {

class DiskMonitor;
class ImageCompressionManager;
class OAuthManager;

namespace automation {
class AutomationManagerBase;
}  // namespace automation

namespace cef_objects {

// The services the web app reaches through the shell's API: the managers the
// platform layer makes (dialogs, files, previews, platform, preferences), the
// managers made on the first request that needs them (disk monitor, image
// compression, sign-in), the preview servers, and automation's one-shot
// answers of the next file dialog. Each handler family's Register…Routes
// function hands these to its handlers; the main browser's client uses the
// platform managers for its own policy.
//
// Ownership: the application delegate owns it; it outlives the client and
// the route table that borrow it. It owns the five managers given at
// construction (the file service by reference) and shares the lazily made
// managers with the handlers that use them, so dropping them here never
// frees what a running request uses.
//
// Threads: any. The accessors of the owned managers take no lock and the
// automation manager is an atomic pointer; the lazily made managers and the
// dialog answers are guarded by the services' own lock, a leaf: no other
// lock is taken while it is held, and nothing that blocks runs under it.
class ShellServices {
 public:
  // Any manager may be null; the routes then answer without it.
  ShellServices(
      std::unique_ptr<FileDialogManagerBase> dialog_manager,
      scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
      std::unique_ptr<PreviewManagerBase> preview_manager,
      std::unique_ptr<core::PlatformUtilsBase> platform_utilities,
      std::unique_ptr<preferences::PreferenceManagerBase> preference_manager,
      ApplicationMode mode);
  ShellServices(const ShellServices&) = delete;
  ShellServices& operator=(const ShellServices&) = delete;
  // Stops the sign-in server and lets go of the lazily made managers. Must
  // not run while a route of a table that borrows the services can still be
  // called.
  virtual ~ShellServices();

  // --- The managers given at construction ---
  FileDialogManagerBase* dialog_manager() { return dialog_manager_.get(); }
  scoped_refptr<file_io::FileIOManagerBase> file_io_manager() {
    return file_io_manager_;
  }
  PreviewManagerBase* preview_manager() { return preview_manager_.get(); }
  core::PlatformUtilsBase* platform_utilities() {
    return platform_utilities_.get();
  }
  preferences::PreferenceManagerBase* preference_manager() {
    return preference_manager_.get();
  }
  ApplicationMode mode() const { return mode_; }
  http_server::ServerManager* server_manager() { return &server_manager_; }

  // --- The lazily made managers ---
  // The manager, made on the first call. |browser| is the main browser the
  // monitor reports to (may be null: it then reports nothing).
  scoped_refptr<DiskMonitor> GetOrCreateDiskMonitor(
      CefRefPtr<CefBrowser> browser);
  scoped_refptr<ImageCompressionManager> GetOrCreateImageCompressionManager();
  // Null without a log folder, which the sign-in server needs. Makes it
  // outside the lock; when two calls race, the first one kept wins.
  scoped_refptr<OAuthManager> GetOrCreateOAuthManager(
      CefRefPtr<CefBrowser> browser);
  // The managers as the services hold them now (null before the first
  // request that needs one and after they were dropped).
  scoped_refptr<DiskMonitor> disk_monitor();
  scoped_refptr<ImageCompressionManager> image_compression_manager();
  scoped_refptr<OAuthManager> oauth_manager();
  // A new page in the main frame: drops the disk monitor and the image
  // compression manager and stops the sign-in server, keeping its manager.
  // Blocks while the server stops.
  void ResetForNewPage();
  // The main browser is closing: drops the disk monitor and the sign-in
  // manager, stopping its server. Blocks while the server stops.
  void StopBrowserServices();
  // The sign-in manager for |browser|, its answers going to |folder|. A
  // point of contact that tests may replace.
  virtual scoped_refptr<OAuthManager> CreateOAuthManager(
      scoped_refptr<CefBrowser> browser,
      const char* folder);

  // --- Automation ---
  // One-shot answers of the next dialog request, set by automation.
  void set_next_dialog_path(const std::string& path);
  void set_cancel_next_dialog(bool cancel);
  // Takes the overrides and clears them. For the dialog route.
  void TakeDialogOverrides(std::string* path, bool* cancel);
  // The automation manager of a developer-mode run, for the developer route.
  // Not owned: the application delegate sets it after making the manager
  // and sets null before deleting it.
  void set_automation_manager(automation::AutomationManagerBase* manager);
  automation::AutomationManagerBase* automation_manager() const {
    return automation_manager_;
  }

 private:
  const std::unique_ptr<FileDialogManagerBase> dialog_manager_;
  const scoped_refptr<file_io::FileIOManagerBase> file_io_manager_;
  const std::unique_ptr<PreviewManagerBase> preview_manager_;
  const std::unique_ptr<core::PlatformUtilsBase> platform_utilities_;
  const std::unique_ptr<preferences::PreferenceManagerBase> preference_manager_;
  const ApplicationMode mode_;
  http_server::ServerManager server_manager_;
  std::atomic<automation::AutomationManagerBase*> automation_manager_{nullptr};

  core::Mutex lock_;
  // Guarded by lock_.
  scoped_refptr<DiskMonitor> disk_monitor_;
  scoped_refptr<ImageCompressionManager> image_compression_manager_;
  scoped_refptr<OAuthManager> oauth_manager_;
  std::string next_dialog_path_;
  bool cancel_next_dialog_ = false;
};

}  // namespace cef_objects
}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_SHELL_SERVICES_H_
