/*
 * Detects changes by comparing each watched item with the state recorded for it and reports
 * differences to the browser's main frame. Request threads add and remove records, and a new watch
 * makes sure the polling thread runs. That thread makes a file pass, then a directory pass, then
 * sleeps for the period. A pass stores the new state as it compares, so the next pass starts from
 * what was last seen. Files and directories have separate maps and locks, and a pass holds its
 * lock from start to end.
 */
#include "shell/cef_objects/disk_monitor.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_values.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/string_utils.h"
#include "shell/core/time_utils.h"

namespace tsq_shell {

namespace {

// The polling thread sleeps in slices this long so that a stop does not wait
// out a whole period.
constexpr int32_t kSleepSliceMs = 50;

// |text| as the body of a JSON string literal.
void AppendJsonStringBody(const std::string& text, std::string* out) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and would wrongly pass the test
    // for control characters without this cast.
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (byte < 0x20) {
      // Six characters for the escape plus the terminating null.
      char escape[7];
      std::snprintf(escape, sizeof(escape), "\\u%04X", byte);
      out->append(escape);
    } else {
      out->push_back(c);
    }
  }
}

// Adds a watch to one of the maps under its lock; |kind| names it in the log.
template <typename Record>
bool InsertWatch(core::Mutex* lock,
                 absl::btree_map<std::string, std::unique_ptr<Record>>* map,
                 const char* path,
                 std::unique_ptr<Record> record,
                 const char* kind) {
  core::MutexLock hold(lock);
  // A path that is already present keeps its old record with its state, including a pause; the new
  // record is freed on return.
  if (!map->try_emplace(path, std::move(record)).second) {
    TSQ_LOG(INFO) << "DiskMonitor: " << kind << " " << path
                  << " is already monitored.";
    return false;
  }
  return true;
}

// Ends a watch of one of the maps under its lock.
template <typename Record>
bool EraseWatch(core::Mutex* lock,
                absl::btree_map<std::string, std::unique_ptr<Record>>* map,
                const char* path,
                const char* kind) {
  // Passes hold the same lock while they report, so after this returns no pass reports the path
  // unless it is watched again.
  core::MutexLock hold(lock);
  if (map->erase(path) == 0) {
    TSQ_LOG(WARNING) << "DiskMonitor: " << kind << " " << path
                     << " was never monitored.";
    return false;
  }
  return true;
}

}  // namespace

// ---- MonitoredDirectory -----------------------------------------------------

DiskMonitor::MonitoredDirectory::MonitoredDirectory(
    const std::deque<file_io::FileSystemNode>& listing) {
  // The first listing is the baseline: entries present when the watch starts are never reported as
  // added.
  ParseFileSystemNodeList(listing, &paths_, &latest_);
}

// static
void DiskMonitor::MonitoredDirectory::ParseFileSystemNodeList(
    const std::deque<file_io::FileSystemNode>& listing,
    absl::btree_set<std::string>* paths,
    uint64_t* latest) {
  *latest = listing.empty() ? 0 : listing.front().modification_time;
  // Paths are added to the set without clearing it, so callers pass an empty one. Entry times
  // 3000, 5000 and 4000 give a latest time of 5000.
  for (const file_io::FileSystemNode& node : listing) {
    paths->insert(node.path);
    *latest = std::max(*latest, node.modification_time);
  }
}

// Compares the new listing with the stored one and then replaces it. Going from {a, b} to {a, c}
// appends only c to `added`; the loss of b shows just in the result. A second call with the same
// listing returns false.
bool DiskMonitor::MonitoredDirectory::HasChanged(
    const std::deque<file_io::FileSystemNode>& listing,
    std::vector<std::string>* added) {
  absl::btree_set<std::string> paths;
  uint64_t latest = 0;
  ParseFileSystemNodeList(listing, &paths, &latest);
  bool changed = false;
  if (paths != paths_) {
    if (added) {
      for (const std::string& path : paths) {
        // Looks into the old set, so this loop has to run before the swap below.
        if (paths_.count(path) == 0)
          added->push_back(path);
      }
    }
    paths_.swap(paths);
    changed = true;
  }
  // Tests for any difference, not just a later time: removing the newest entry lowers the latest
  // time and counts as a change too.
  if (latest != latest_) {
    latest_ = latest;
    changed = true;
  }
  return changed;
}

// ---- MonitoringThread -------------------------------------------------------

DiskMonitor::MonitoringThread::MonitoringThread(DiskMonitor* monitor,
                                                int32_t period_ms)
    : monitor_(monitor), period_ms_(period_ms) {}

void DiskMonitor::MonitoringThread::Run() {
  while (!stop_requested()) {
    monitor_->CheckFileChanges();
    // Asked again between the passes because a directory pass may spend up to the read time limit
    // on each directory, and a stop should not have to wait for that as well.
    if (stop_requested())
      break;
    monitor_->CheckDirectoryChanges();
    // The period counts from the end of the passes, not from their start. At 1000 ms it is slept
    // in 20 slices, and a stop request is noticed after the current one.
    for (int32_t slept = 0; slept < period_ms_ && !stop_requested();
         slept += kSleepSliceMs) {
      // The last slice is cut to what is left, so a period of 120 ms would sleep 50, 50 and 20.
      // The loop condition keeps the difference positive, which the unsigned cast relies on.
      core::Sleep(static_cast<unsigned int>(
          std::min(kSleepSliceMs, period_ms_ - slept)));
    }
  }
}

// ---- DiskMonitor ------------------------------------------------------------

// static
scoped_refptr<DiskMonitor> DiskMonitor::Create(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    CefRefPtr<CefBrowser> browser) {
  return scoped_refptr<DiskMonitor>(
      new DiskMonitor(std::move(file_io_manager), std::move(browser)));
}

DiskMonitor::DiskMonitor(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    CefRefPtr<CefBrowser> browser)
    : file_io_manager_(std::move(file_io_manager)),
      browser_(std::move(browser)) {}

DiskMonitor::~DiskMonitor() {
  // Must come first: a running pass uses the maps, the file manager and the browser, so the thread
  // has to be gone before any of them is torn down.
  StopMonitoringThread();
  CleanupFiles();
  CleanupDirectories();
}

bool DiskMonitor::IsMonitoringFile(const char* path) {
  core::MutexLock lock(&files_lock_);
  return path && files_.count(path) > 0;
}

bool DiskMonitor::IsMonitoringDirectory(const char* path) {
  core::MutexLock lock(&directories_lock_);
  return path && directories_.count(path) > 0;
}

bool DiskMonitor::StartMonitorFile(const char* path) {
  if (!core::StringNotEmpty(path) || !file_io_manager_ ||
      !file_io_manager_->FileExists(path)) {
    return false;
  }
  uint64_t creation = 0;
  uint64_t modification = 0;
  // The baseline is read before the files lock is taken. A change made between this point and the
  // insertion is not lost, because the first pass compares against the older values.
  file_io_manager_->GetFileTimes(path, &creation, &modification);
  bool writable = file_io_manager_->FileIsWritable(path);
  if (!AddFile(path, std::make_unique<MonitoredFile>(modification, writable)))
    return false;
  // Reached only for a new watch; a refused duplicate returns before it.
  EnsureMonitoringThread();
  return true;
}

bool DiskMonitor::StartMonitorDirectory(const char* path) {
  if (!core::StringNotEmpty(path) || !file_io_manager_)
    return false;
  if (!file_io_manager_->DirectoryExists(path)) {
    TSQ_LOG(WARNING) << "DiskMonitor: Directory " << path << " does not exist.";
    return false;
  }
  std::deque<file_io::FileSystemNode> listing;
  bool timed_out = false;
  // The listing becomes the baseline for later comparisons, so a directory that cannot be listed
  // in full and in time is not watched at all.
  if (!ListDirectory(path, &listing, &timed_out)) {
    if (timed_out) {
      TSQ_LOG(ERROR) << "DiskMonitor: ReadDirectory for " << path
                     << " timed out.";
    } else {
      TSQ_LOG(ERROR) << "DiskMonitor: ReadDirectory for " << path << " failed.";
    }
    return false;
  }
  if (!AddDirectory(path, std::make_unique<MonitoredDirectory>(listing)))
    return false;
  EnsureMonitoringThread();
  return true;
}

bool DiskMonitor::StopMonitorFile(const char* path) {
  return core::StringNotEmpty(path) &&
         EraseWatch(&files_lock_, &files_, path, "File");
}

bool DiskMonitor::StopMonitorDirectory(const char* path) {
  return core::StringNotEmpty(path) &&
         EraseWatch(&directories_lock_, &directories_, path, "Directory");
}

bool DiskMonitor::PauseFileNotifications(const char* path) {
  if (!core::StringNotEmpty(path))
    return false;
  core::MutexLock lock(&files_lock_);
  auto it = files_.find(path);
  if (it == files_.end())
    return false;
  // Only reporting stops. The passes go on updating the record, and they keep it even if the file
  // disappears.
  it->second->notifications_enabled = false;
  return true;
}

bool DiskMonitor::ResumeFileNotifications(const char* path) {
  if (!core::StringNotEmpty(path))
    return false;
  core::MutexLock lock(&files_lock_);
  auto it = files_.find(path);
  if (it == files_.end())
    return false;
  // Passes leave a paused record in place when its file is gone, so it is dropped here. The result
  // is still true because the path was watched.
  if (!file_io_manager_ || !file_io_manager_->FileExists(path)) {
    files_.erase(it);
    return true;
  }
  MonitoredFile* file = it->second.get();
  // The present state is taken over before reporting is switched on, all under the files lock, so
  // no pass can compare against values from before the pause.
  file->writable = file_io_manager_->FileIsWritable(path);
  uint64_t creation = 0;
  uint64_t modification = 0;
  // When the times cannot be read, the last known time stays.
  if (file_io_manager_->GetFileTimes(path, &creation, &modification))
    file->modification_time = modification;
  file->notifications_enabled = true;
  return true;
}

bool DiskMonitor::AddFile(const char* path,
                          std::unique_ptr<MonitoredFile> file) {
  return InsertWatch(&files_lock_, &files_, path, std::move(file), "File");
}

bool DiskMonitor::AddDirectory(const char* path,
                               std::unique_ptr<MonitoredDirectory> directory) {
  return InsertWatch(&directories_lock_, &directories_, path,
                     std::move(directory), "Directory");
}

void DiskMonitor::CheckFileChanges() {
  if (!file_io_manager_)
    return;
  core::MutexLock lock(&files_lock_);
  std::vector<std::string> deleted;
  const std::vector<std::string> no_paths;
  for (auto& [path, file] : files_) {
    bool writable = file_io_manager_->FileIsWritable(path.c_str());
    uint64_t creation = 0;
    uint64_t modification = 0;
    bool times_ok =
        file_io_manager_->GetFileTimes(path.c_str(), &creation, &modification);
    // A file that is writable and has readable times surely exists, which saves the extra query. A
    // read-only file fails the first part and needs FileExists to tell it from a missing one.
    bool present =
        (writable && times_ok) || file_io_manager_->FileExists(path.c_str());
    if (!present) {
      if (file->notifications_enabled) {
        NotifyBrowser(kFileModifiedMessage, path, true, false, false, no_paths);
        // Erasing here would invalidate the iterator of the running loop, so the path is collected
        // and removed after it.
        deleted.push_back(path);
      }
      continue;
    }
    // Any difference counts, including a step back to an older time. The new time is stored even
    // while the file is paused.
    bool modified = modification != file->modification_time;
    if (modified)
      file->modification_time = modification;
    if (writable == file->writable) {
      if (modified && file->notifications_enabled) {
        NotifyBrowser(kFileModifiedMessage, path, false, true, false, no_paths);
      }
      continue;
    }
    // A write permission change and a new time found in the same pass go out as one message: a
    // file that went from time 1000 to 2000 and became read-only is reported with both flags true.
    file->writable = writable;
    if (file->notifications_enabled)
      NotifyBrowser(kFileModifiedMessage, path, false, modified, true,
                    no_paths);
  }
  for (const std::string& path : deleted)
    files_.erase(path);
}

void DiskMonitor::CheckDirectoryChanges() {
  if (!file_io_manager_)
    return;
  core::MutexLock lock(&directories_lock_);
  std::vector<std::string> deleted;
  for (auto& [path, directory] : directories_) {
    if (!file_io_manager_->DirectoryExists(path.c_str())) {
      NotifyBrowser(kDirectoryModifiedMessage, path, true, false, false, {});
      // Erased after the loop, as in the file pass; the next pass no longer finds the record, so
      // the deletion is reported once.
      deleted.push_back(path);
      continue;
    }
    std::deque<file_io::FileSystemNode> listing;
    bool timed_out = false;
    // The old record stays as it was, so a failed read is not mistaken for removed entries, and
    // the next good listing is compared with the last good one.
    if (!ListDirectory(path.c_str(), &listing, &timed_out)) {
      TSQ_LOG(ERROR) << "ReadDirectory failed or timed out while attempting "
                        "to monitor directory "
                     << path;
      continue;
    }
    std::vector<std::string> added;
    if (directory->HasChanged(listing, &added))
      NotifyBrowser(kDirectoryModifiedMessage, path, false, true, false, added);
  }
  for (const std::string& path : deleted)
    directories_.erase(path);
}

void DiskMonitor::NotifyBrowser(const char* message_name,
                                const std::string& path,
                                bool deleted,
                                bool modified,
                                bool writability_changed,
                                const std::vector<std::string>& added) const {
  if (!browser_)
    return;
  // Looked up anew for each message; without a main frame the message is dropped, not kept for
  // later.
  CefRefPtr<CefFrame> frame = browser_->GetMainFrame();
  if (!frame)
    return;
  CefRefPtr<CefProcessMessage> message =
      CefProcessMessage::Create(message_name);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  // The receiver finds the values by position, so the order is part of the message format for
  // files and directories alike.
  args->SetString(0, path);
  args->SetBool(1, deleted);
  args->SetBool(2, modified);
  args->SetBool(3, writability_changed);
  args->SetString(4, AddedPathsToJson(added));
  // The engine queues the message for the render side, so this never waits
  // for the UI thread (which may be joining this thread).
  frame->SendProcessMessage(PID_RENDERER, message);
}

// static
std::string DiskMonitor::AddedPathsToJson(
    const std::vector<std::string>& added) {
  std::string json = "[";
  for (size_t i = 0; i < added.size(); ++i) {
    if (i > 0)
      json.push_back(',');
    std::string path = added[i];
    // Has to come before the escaping, or it would turn the escapes' own backslashes into slashes.
    // It works on a copy because it changes the string in place. For example, C:\a becomes "C:/a".
    core::FormatPathForHttpResponse(&path);
    json.push_back('"');
    AppendJsonStringBody(path, &json);
    json.push_back('"');
  }
  json.push_back(']');
  return json;
}

void DiskMonitor::CleanupFiles() {
  core::MutexLock lock(&files_lock_);
  files_.clear();
}

void DiskMonitor::CleanupDirectories() {
  core::MutexLock lock(&directories_lock_);
  directories_.clear();
}

bool DiskMonitor::StartMonitoringThread() {
  thread_ = std::make_unique<MonitoringThread>(this, period_ms_);
  if (thread_->Start())
    return true;
  // A thread that did not start is dropped, so StopMonitoringThread has nothing to join and a
  // later attempt begins afresh.
  thread_.reset();
  return false;
}

void DiskMonitor::StopMonitoringThread() {
  // Waiting for the thread with this lock held cannot deadlock, because Run and the passes never
  // take it. `thread_started_` stays set, so a watch added later does not start a second thread.
  core::MutexLock lock(&thread_lock_);
  if (thread_) {
    thread_->Stop();
    thread_.reset();
  }
}

void DiskMonitor::EnsureMonitoringThread() {
  // The flag is tested and set under one lock, so two requests that add the first watches together
  // cannot both start a thread.
  core::MutexLock lock(&thread_lock_);
  if (!thread_started_)
    thread_started_ = StartMonitoringThread();
}

bool DiskMonitor::ListDirectory(const char* path,
                                std::deque<file_io::FileSystemNode>* listing,
                                bool* timed_out) {
  *timed_out = false;
  // Uses the file manager without a null test; both callers have made that test before.
  return file_io_manager_->ReadDirectory(path, file_io::kFilesAndDirectories,
                                         nullptr, listing,
                                         kDirectoryReadTimeLimitMs, timed_out);
}

}  // namespace tsq_shell
