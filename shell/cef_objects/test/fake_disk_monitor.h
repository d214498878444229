// Test support: a disk monitor without polling thread, whose passes the test
// runs by hand and whose change messages it records before they go on to
// the browser.
#ifndef TSQ_SHELL_CEF_OBJECTS_TEST_FAKE_DISK_MONITOR_H_
#define TSQ_SHELL_CEF_OBJECTS_TEST_FAKE_DISK_MONITOR_H_

#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "shell/cef_objects/disk_monitor.h"

namespace tsq_shell::test {

// One change message as the monitor produced it.
struct MonitorNotification {
  // Text of the C string passed to NotifyBrowser, copied so that the record does not depend on the
  // caller's pointer.
  std::string name;
  std::string path;
  bool deleted = false;
  bool modified = false;
  bool writability_changed = false;
  // Holds the output of AddedPathsToJson, so an expected value must match that text exactly, not
  // just name the same paths.
  std::string added;  // JSON array text

  // Every field takes part. Because added is compared as text, the same paths in another order
  // make two messages unequal.
  bool operator==(const MonitorNotification& other) const {
    return name == other.name && path == other.path &&
           deleted == other.deleted && modified == other.modified &&
           writability_changed == other.writability_changed &&
           added == other.added;
  }
  // Lets a failed gtest comparison print readable fields instead of raw bytes; the flags appear as
  // 0 or 1.
  friend std::ostream& operator<<(std::ostream& os,
                                  const MonitorNotification& n) {
    return os << n.name << "(" << n.path << ", deleted=" << n.deleted
              << ", modified=" << n.modified
              << ", writability=" << n.writability_changed
              << ", added=" << n.added << ")";
  }
};

class FakeDiskMonitor : public DiskMonitor {
 public:
  static scoped_refptr<FakeDiskMonitor> Create(
      scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
      CefRefPtr<CefBrowser> browser = nullptr) {
    // The constructors are protected, so a monitor is made here and starts out under reference
    // counting.
    return scoped_refptr<FakeDiskMonitor>(
        new FakeDiskMonitor(std::move(file_io_manager), std::move(browser)));
  }

  // One polling pass, files then directories.
  void Poll() {
    CheckFileChanges();
    CheckDirectoryChanges();
  }

  // The messages since the last call.
  std::vector<MonitorNotification> TakeNotifications() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping in an empty vector under the lock hands each message out once.
    return std::exchange(notifications_, {});
  }

  int thread_starts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_starts_;
  }

  void NotifyBrowser(const char* message_name,
                     const std::string& path,
                     bool deleted,
                     bool modified,
                     bool writability_changed,
                     const std::vector<std::string>& added) const override {
    {
      // The lock covers the recording alone. It is released before the base class forwards the
      // message, so code reached from there can call TakeNotifications without deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      notifications_.push_back({message_name, path, deleted, modified,
                                writability_changed, AddedPathsToJson(added)});
    }
    DiskMonitor::NotifyBrowser(message_name, path, deleted, modified,
                               writability_changed, added);
  }

 protected:
  using DiskMonitor::DiskMonitor;
  // Stopping here, not just in the base destructor, happens while mutex_ and this class's
  // overrides still exist.
  ~FakeDiskMonitor() override { StopMonitoringThread(); }

  // Counts the request and reports success without creating a thread.
  bool StartMonitoringThread() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++thread_starts_;
    return true;
  }

 private:
  // Mutable, like the list below, because NotifyBrowser is const yet has to lock and record.
  mutable std::mutex mutex_;
  mutable std::vector<MonitorNotification> notifications_;
  int thread_starts_ = 0;
};

}  // namespace tsq_shell::test

#endif  // TSQ_SHELL_CEF_OBJECTS_TEST_FAKE_DISK_MONITOR_H_
