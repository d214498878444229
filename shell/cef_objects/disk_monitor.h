// Watches files and folders by polling and tells the web app about changes.
#ifndef TSQ_SHELL_CEF_OBJECTS_DISK_MONITOR_H_
#define TSQ_SHELL_CEF_OBJECTS_DISK_MONITOR_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/btree_map.h"
#include "absl/container/btree_set.h"
#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/synchronization.h"

namespace tsq_shell {

// DiskMonitor keeps a set of watched files and a set of watched directories
// and polls them once a period (1000 ms) through the file service. Each change
// goes to the main frame of its browser as the process message
// "fileModified" or "directoryModified": a string path, the bools deleted,
// modified and writability changed, and the added entries as JSON array text.
// A deleted file or directory is reported once and then no longer watched.
// Paths are kept exactly as given: "/a/b" and "/a/b/" are two watches.
//
// Ownership: reference counted. The CEF client holds it from the first
// monitoring request until the next main-frame load or the close; each
// monitoring request holds it while its worker runs, so dropping the
// client's reference never frees a monitor a request still uses. The last
// reference stops (joins) the polling thread; it must not be dropped on that
// thread, which holds none.
//
// Threads: the public operations run on request worker threads, the checks
// on the polling thread, destruction on whichever thread drops the last
// reference. Locks: the files lock guards the files map and its records, the
// directories lock the directories map and its records; they are never held
// together. A polling pass holds its lock across its file-system calls and
// notifications, so a request that changes a watch waits for the running
// pass. The thread lock guards the polling thread's creation and end and is
// never held with the other two.
class DiskMonitor : public base::RefCountedThreadSafe<DiskMonitor> {
 public:
  static constexpr char kFileModifiedMessage[] = "fileModified";
  static constexpr char kDirectoryModifiedMessage[] = "directoryModified";
  static constexpr int32_t kDefaultPeriodMs = 1000;
  static constexpr int32_t kDirectoryReadTimeLimitMs = 5000;

  // One watched file. Guarded by the files lock.
  struct MonitoredFile {
    MonitoredFile(uint64_t modification_time, bool writable)
        : modification_time(modification_time), writable(writable) {}

    uint64_t modification_time;  // milliseconds since 1970
    bool writable;
    bool notifications_enabled = true;
  };

  // One watched directory: its entries' full paths and the latest
  // modification time among them. Guarded by the directories lock.
  class MonitoredDirectory {
   public:
    explicit MonitoredDirectory(
        const std::deque<file_io::FileSystemNode>& listing);

    // Takes in a new listing. True when an entry was added or removed or the
    // latest entry time changed; the added entries' paths are appended to
    // |added| (null allowed) in ascending order. Removed entries are not
    // listed.
    bool HasChanged(const std::deque<file_io::FileSystemNode>& listing,
                    std::vector<std::string>* added);

    // The entries' paths into |paths| and their latest modification time
    // (that of the first entry to start with, 0 for an empty listing).
    static void ParseFileSystemNodeList(
        const std::deque<file_io::FileSystemNode>& listing,
        absl::btree_set<std::string>* paths,
        uint64_t* latest);

    const absl::btree_set<std::string>& paths() const { return paths_; }
    uint64_t latest_modification_time() const { return latest_; }

   private:
    uint64_t latest_ = 0;
    absl::btree_set<std::string> paths_;
  };

  // Both may be null; a monitor without file service watches nothing and one
  // without browser sends nothing.
  static scoped_refptr<DiskMonitor> Create(
      scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
      CefRefPtr<CefBrowser> browser);

  DiskMonitor(const DiskMonitor&) = delete;
  DiskMonitor& operator=(const DiskMonitor&) = delete;

  // Whether the path is watched. Any thread; waits for a running pass.
  bool IsMonitoringFile(const char* path);
  bool IsMonitoringDirectory(const char* path);

  // Start a watch of an existing file (directory); false for an empty path,
  // a missing item, a failed listing or a path watched already. The first
  // watch starts the polling thread. Any thread; may block on the disk.
  bool StartMonitorFile(const char* path);
  bool StartMonitorDirectory(const char* path);
  // End a watch; false when the path was not watched.
  bool StopMonitorFile(const char* path);
  bool StopMonitorDirectory(const char* path);
  // Stops reporting a watched file's changes; false when it is not watched.
  bool PauseFileNotifications(const char* path);
  // Reports changes again from the file's present state on, so changes made
  // while paused are never reported; a file gone meanwhile is dropped
  // silently. False when it is not watched.
  bool ResumeFileNotifications(const char* path);

  // Insert a record; false (and the record dropped) when the path is there.
  bool AddFile(const char* path, std::unique_ptr<MonitoredFile> file);
  bool AddDirectory(const char* path,
                    std::unique_ptr<MonitoredDirectory> directory);

  // One polling pass over the files (directories), under its lock. The
  // polling thread calls them; tests whose StartMonitoringThread starts no
  // thread call them by hand.
  void CheckFileChanges();
  void CheckDirectoryChanges();

  // Sends one change message to the main frame of the browser, from the
  // calling thread and without waiting for any other thread.
  virtual void NotifyBrowser(const char* message_name,
                             const std::string& path,
                             bool deleted,
                             bool modified,
                             bool writability_changed,
                             const std::vector<std::string>& added) const;

  // The added paths as JSON array text: backslashes become "/", quotes,
  // backslashes and control characters are escaped, no blanks; "[]" when
  // empty.
  static std::string AddedPathsToJson(const std::vector<std::string>& added);

  void CleanupFiles();
  void CleanupDirectories();

  int32_t period_ms() const { return period_ms_; }

 protected:
  friend class base::RefCountedThreadSafe<DiskMonitor>;

  DiskMonitor(scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
              CefRefPtr<CefBrowser> browser);
  // Stops the polling thread, then drops every watch.
  virtual ~DiskMonitor();

  // Creates and starts the polling thread; the result of the start. Called
  // at most once per monitor, with the thread lock held.
  virtual bool StartMonitoringThread();
  // Stops and deletes the polling thread, if any. A subclass that overrides
  // NotifyBrowser calls it first in its own destructor, so the thread never
  // calls into a half-destroyed object.
  void StopMonitoringThread();

 private:
  // Polls the monitor until asked to stop. Holds the monitor by plain
  // pointer: the monitor stops and joins it before it goes.
  class MonitoringThread : public core::StoppableThread {
   public:
    MonitoringThread(DiskMonitor* monitor, int32_t period_ms);
    void Run() override;

   private:
    DiskMonitor* const monitor_;
    const int32_t period_ms_;
  };

  // Starts the polling thread unless one was started before.
  void EnsureMonitoringThread();
  // One level of the directory, all kinds, within the time limit. False on
  // failure; |*timed_out| tells a time-out from other failures.
  bool ListDirectory(const char* path,
                     std::deque<file_io::FileSystemNode>* listing,
                     bool* timed_out);

  const scoped_refptr<file_io::FileIOManagerBase> file_io_manager_;
  const CefRefPtr<CefBrowser> browser_;

  core::Mutex files_lock_;
  // Guarded by files_lock_.
  absl::btree_map<std::string, std::unique_ptr<MonitoredFile>> files_;

  core::Mutex directories_lock_;
  // Guarded by directories_lock_.
  absl::btree_map<std::string, std::unique_ptr<MonitoredDirectory>>
      directories_;

  core::Mutex thread_lock_;
  // Guarded by thread_lock_.
  std::unique_ptr<MonitoringThread> thread_;
  // Set once StartMonitoringThread succeeded; a failed start is retried by
  // the next new watch.
  bool thread_started_ = false;

  const int32_t period_ms_ = kDefaultPeriodMs;
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_DISK_MONITOR_H_
