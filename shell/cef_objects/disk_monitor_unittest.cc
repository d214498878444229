/*
 * Drives the disk monitor by hand through FakeDiskMonitor and an in-memory file service. A test
 * fills the service with files, times and listings, starts a watch, which records the state at
 * that moment, then edits the service and runs a pass. The pass compares the new state with the
 * recorded one, and the test matches the resulting notifications field by field. Since the service
 * is shared by test and monitor, the order of edit, pass and check matters throughout. Log texts,
 * the JSON for added paths and delivery to a browser are covered too.
 */
#include "shell/cef_objects/disk_monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cef/engine/test/fake_browser.h"
#include "shell/cef_objects/test/fake_disk_monitor.h"
#include "shell/core/test/fake_file_service.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell {
namespace {

using test::FakeDiskMonitor;
using test::MemoryFileIOManager;
using test::MonitorNotification;
using tsq_platform::cef_engine::FakeBrowser;
using tsq_platform::cef_engine::SentMessage;

constexpr char kFile[] = "fileModified";
constexpr char kDir[] = "directoryModified";

// The flags must keep the order deleted, modified, writability changed: all are bool, so a swap
// would still compile and quietly alter what a test expects. The default for the last argument is
// the empty JSON array, which fits file changes and removals.
MonitorNotification Note(const char* name,
                         const std::string& path,
                         bool deleted,
                         bool modified,
                         bool writability_changed,
                         const std::string& added = "[]") {
  return {name, path, deleted, modified, writability_changed, added};
}

// The name is whatever follows the last slash, so "/d/b" gives "b"; without a slash npos + 1 wraps
// to 0 and the whole path is used. One value fills both time arguments, leaving a test a single
// time to vary.
file_io::FileSystemNode Entry(const std::string& path, uint64_t time) {
  return MemoryFileIOManager::Node(1, path.substr(path.rfind('/') + 1), path, 1,
                                   time, time, true);
}

class DiskMonitorTest : public ::testing::Test {
 protected:
  // files_ must stay declared before monitor_, since members are built in declaration order and
  // the monitor is created from that pointer.
  DiskMonitorTest()
      : files_(new MemoryFileIOManager()),
        monitor_(FakeDiskMonitor::Create(files_)) {}

  // Existence and times live in separate maps, so a test can touch a file through |times| or
  // delete it through |files| without disturbing the other.
  void AddFile(const std::string& path, uint64_t modification) {
    files_->files[path] = "x";
    files_->times[path] = {1, modification};
  }

  // Taking the notifications also empties the monitor's list, so the result holds only what was
  // reported since the previous call.
  std::vector<MonitorNotification> Poll() {
    monitor_->Poll();
    return monitor_->TakeNotifications();
  }

  scoped_refptr<MemoryFileIOManager> files_;
  scoped_refptr<FakeDiskMonitor> monitor_;
};

TEST_F(DiskMonitorTest, FileChangesAreReportedAsTheyHappen) {
  // Each step changes the watched file, then one pass runs.
  struct Step {
    const char* what;
    // A plain function pointer accepts only lambdas without captures, which is why the lambdas
    // below spell out the path instead of using the local variable.
    void (*change)(MemoryFileIOManager* files);
    std::vector<MonitorNotification> expected;
    bool still_watched;
  };
  const std::string path = "/d/doc.html";
  // The steps build on each other. The time goes 5, 7, 9, and the step to 9 also clears the
  // read-only mark, which gives one notification with both flags set, not two. The deletion ends
  // the watch, so re-creating the file with time 11 is not reported.
  const std::vector<Step> steps = {
      {"unchanged", [](MemoryFileIOManager*) {}, {}, true},
      {"touched",
       [](MemoryFileIOManager* f) { f->times["/d/doc.html"].modification = 7; },
       {Note(kFile, path, false, true, false)},
       true},
      {"made read-only",
       [](MemoryFileIOManager* f) { f->read_only.insert("/d/doc.html"); },
       {Note(kFile, path, false, false, true)},
       true},
      {"touched and made writable",
       [](MemoryFileIOManager* f) {
         f->read_only.clear();
         f->times["/d/doc.html"].modification = 9;
       },
       {Note(kFile, path, false, true, true)},
       true},
      {"deleted",
       [](MemoryFileIOManager* f) { f->files.erase("/d/doc.html"); },
       {Note(kFile, path, true, false, false)},
       false},
      {"re-created",
       [](MemoryFileIOManager* f) {
         f->files["/d/doc.html"] = "new";
         f->times["/d/doc.html"].modification = 11;
       },
       {},
       false},
  };
  AddFile(path, 5);
  ASSERT_TRUE(monitor_->StartMonitorFile(path.c_str()));
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i].change(files_.get());
    EXPECT_EQ(steps[i].expected, Poll()) << i << ": " << steps[i].what;
    // Must come after the pass above, because it is the pass that drops the watch of a deleted
    // file.
    EXPECT_EQ(steps[i].still_watched, monitor_->IsMonitoringFile(path.c_str()))
        << i << ": " << steps[i].what;
  }
}

// A pause silences a watch without ending it, and the resume takes the file's present state as the
// new starting point.
TEST_F(DiskMonitorTest, PausedFilesReportNothingAndResumeFromTheirNewState) {
  AddFile("/a", 1);
  AddFile("/b", 1);
  ASSERT_TRUE(monitor_->StartMonitorFile("/a"));
  ASSERT_TRUE(monitor_->StartMonitorFile("/b"));
  ASSERT_TRUE(monitor_->PauseFileNotifications("/a"));
  ASSERT_TRUE(monitor_->PauseFileNotifications("/b"));

  // Changed while paused: never reported, not even after the resume.
  files_->times["/a"].modification = 2;
  files_->read_only.insert("/a");
  EXPECT_TRUE(Poll().empty());
  // No pass runs between this change and the resume. The quiet pass that follows therefore shows
  // that the resume itself reads the file; otherwise the step from 2 to 3 would be reported.
  files_->times["/a"].modification = 3;
  ASSERT_TRUE(monitor_->ResumeFileNotifications("/a"));
  EXPECT_TRUE(Poll().empty());
  // Only the step from 3 to 4 is reported. The writability flag stays false, because the file
  // turned read-only during the pause and that is already part of the resumed state.
  files_->times["/a"].modification = 4;
  EXPECT_EQ(
      std::vector<MonitorNotification>{Note(kFile, "/a", false, true, false)},
      Poll());

  // Deleted while paused: kept silently, then dropped by the resume, which
  // still succeeds.
  files_->files.erase("/b");
  EXPECT_TRUE(Poll().empty());
  EXPECT_TRUE(monitor_->IsMonitoringFile("/b"));
  EXPECT_TRUE(monitor_->ResumeFileNotifications("/b"));
  EXPECT_FALSE(monitor_->IsMonitoringFile("/b"));
  EXPECT_TRUE(Poll().empty());

  // The resume dropped the watch, so both calls now fail as they would for a path that was never
  // watched.
  EXPECT_FALSE(monitor_->PauseFileNotifications("/b"));
  EXPECT_FALSE(monitor_->ResumeFileNotifications("/b"));
}

TEST_F(DiskMonitorTest, StartsAndStopsOfFileWatches) {
  core::test::LogCapture log;
  AddFile("/d/f", 1);
  EXPECT_FALSE(monitor_->StartMonitorFile(""));
  EXPECT_FALSE(monitor_->StartMonitorFile(nullptr));
  EXPECT_FALSE(monitor_->StartMonitorFile("/d/missing"));
  // Rejected starts, whether for an empty, null or missing path, must not start the polling
  // thread.
  EXPECT_EQ(0, monitor_->thread_starts());

  EXPECT_TRUE(monitor_->StartMonitorFile("/d/f"));
  // A second start returns false just like a failed one. Callers that need to tell the two apart
  // have to ask IsMonitoringFile first.
  EXPECT_FALSE(monitor_->StartMonitorFile("/d/f"));
  EXPECT_NE(std::string::npos,
            log.Text().find("DiskMonitor: File /d/f is already monitored."));
  // The first watch starts the polling thread, later ones reuse it.
  EXPECT_EQ(1, monitor_->thread_starts());

  EXPECT_TRUE(monitor_->StopMonitorFile("/d/f"));
  EXPECT_FALSE(monitor_->StopMonitorFile("/d/f"));
  EXPECT_NE(std::string::npos,
            log.Text().find("DiskMonitor: File /d/f was never monitored."));
  EXPECT_FALSE(monitor_->IsMonitoringFile("/d/f"));
}

TEST_F(DiskMonitorTest, PathsAreWatchedExactlyAsGiven) {
  // The fake service needs both spellings, or the second start would fail for a missing folder.
  // The monitor treats "/d" and "/d/" as two watches, so stopping one leaves the other running.
  files_->folders = {"/d", "/d/"};
  ASSERT_TRUE(monitor_->StartMonitorDirectory("/d"));
  ASSERT_TRUE(monitor_->StartMonitorDirectory("/d/"));
  EXPECT_TRUE(monitor_->StopMonitorDirectory("/d/"));
  EXPECT_TRUE(monitor_->IsMonitoringDirectory("/d"));
  EXPECT_FALSE(monitor_->IsMonitoringDirectory("/d/"));
}

TEST_F(DiskMonitorTest, DirectoryChangesAreReportedAsTheyHappen) {
  files_->folders.insert("/d");
  // The listing at the start is the baseline, so "/d/b" is never reported as added.
  files_->listings["/d"] = {Entry("/d/b", 10)};
  ASSERT_TRUE(monitor_->StartMonitorDirectory("/d"));

  struct Step {
    const char* what;
    std::deque<file_io::FileSystemNode> listing;
    std::vector<MonitorNotification> expected;
  };
  // Each listing replaces the previous one and is compared with it. Going from {b} to {c, a, b}
  // reports a and c in sorted order, whatever the listing order. A removal or a raised time sets
  // only the modified flag, with no paths added. Lowering a's time from 10 to 5 counts as no
  // change.
  const std::vector<Step> steps = {
      {"unchanged", {Entry("/d/b", 10)}, {}},
      {"two added",
       {Entry("/d/c", 10), Entry("/d/a", 10), Entry("/d/b", 10)},
       {Note(kDir, "/d", false, true, false, "[\"/d/a\",\"/d/c\"]")}},
      {"one removed",
       {Entry("/d/a", 10), Entry("/d/b", 10)},
       {Note(kDir, "/d", false, true, false)}},
      {"an entry's time raised",
       {Entry("/d/a", 10), Entry("/d/b", 20)},
       {Note(kDir, "/d", false, true, false)}},
      {"older times only", {Entry("/d/a", 5), Entry("/d/b", 20)}, {}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    files_->listings["/d"] = steps[i].listing;
    EXPECT_EQ(steps[i].expected, Poll()) << i << ": " << steps[i].what;
  }

  // Only the folder goes, while its listing stays in the map. The pass reports the deletion once
  // and ends the watch, so bringing the folder back stays silent.
  files_->folders.erase("/d");
  EXPECT_EQ(
      std::vector<MonitorNotification>{Note(kDir, "/d", true, false, false)},
      Poll());
  EXPECT_FALSE(monitor_->IsMonitoringDirectory("/d"));
  files_->folders.insert("/d");
  EXPECT_TRUE(Poll().empty());
}

TEST_F(DiskMonitorTest, AFailedListingKeepsTheWatchAndItsState) {
  core::test::LogCapture log;
  files_->folders.insert("/d");
  files_->listings["/d"] = {Entry("/d/a", 1)};
  ASSERT_TRUE(monitor_->StartMonitorDirectory("/d"));
  // The new entry and the timeout are set together, so the pass has a change to find but cannot
  // read it.
  files_->listings["/d"] = {Entry("/d/a", 1), Entry("/d/b", 1)};
  files_->listing_timeouts.insert("/d");
  EXPECT_TRUE(Poll().empty());
  EXPECT_NE(std::string::npos,
            log.Text().find("ReadDirectory failed or timed out while "
                            "attempting to monitor directory /d"));
  EXPECT_TRUE(monitor_->IsMonitoringDirectory("/d"));
  // The next pass that can read it reports what happened meanwhile.
  files_->listing_timeouts.clear();
  // "/d/b" still counts as added, which shows that the failed pass left the recorded listing {a}
  // alone. Had it stored an empty listing, "/d/a" would be reported here as well.
  EXPECT_EQ(std::vector<MonitorNotification>{Note(kDir, "/d", false, true,
                                                  false, "[\"/d/b\"]")},
            Poll());
}

TEST_F(DiskMonitorTest, DirectoryStartFailuresAreLogged) {
  core::test::LogCapture log;
  // "/slow" exists but cannot be listed, so its start fails at the listing and not at the
  // existence check. "/d" has no listing set and can still be watched.
  files_->folders = {"/slow", "/d"};
  files_->listing_timeouts.insert("/slow");
  struct {
    const char* path;
    const char* message;
  } cases[] = {
      {"/missing", "DiskMonitor: Directory /missing does not exist."},
      {"/slow", "DiskMonitor: ReadDirectory for /slow timed out."},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(monitor_->StartMonitorDirectory(c.path)) << c.path;
    EXPECT_NE(std::string::npos, log.Text().find(c.message)) << c.path;
  }
  EXPECT_FALSE(monitor_->StopMonitorDirectory("/d"));
  EXPECT_NE(std::string::npos,
            log.Text().find("DiskMonitor: Directory /d was never monitored."));
  ASSERT_TRUE(monitor_->StartMonitorDirectory("/d"));
  EXPECT_FALSE(monitor_->StartMonitorDirectory("/d"));
  EXPECT_NE(std::string::npos,
            log.Text().find("DiskMonitor: Directory /d is already monitored."));
  // One thread start in all: the two failed starts and the repeated one added none.
  EXPECT_EQ(1, monitor_->thread_starts());
}

TEST(DiskMonitorJsonTest, AddedPathsAreEscapedJsonArrays) {
  struct {
    std::vector<std::string> paths;
    const char* json;
  } cases[] = {
      {{}, "[]"},
      {{"/a"}, "[\"/a\"]"},
      {{"/a", "/b c"}, "[\"/a\",\"/b c\"]"},
      {{"/q\"uote"}, "[\"/q\\\"uote\"]"},
      {{"C:\\dir\\f"}, "[\"C:/dir/f\"]"},
      {{"/new\nline\t\x01"}, "[\"/new\\u000Aline\\u0009\\u0001\"]"},
      {{"/caf\xC3\xA9"}, "[\"/caf\xC3\xA9\"]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.json, DiskMonitor::AddedPathsToJson(c.paths)) << c.json;
}

TEST(DiskMonitorNotifyTest, MessagesGoToTheMainFrameOfTheBrowser) {
  scoped_refptr<MemoryFileIOManager> files = new MemoryFileIOManager();
  CefRefPtr<FakeBrowser> browser = new FakeBrowser();
  scoped_refptr<FakeDiskMonitor> monitor =
      FakeDiskMonitor::Create(files, browser);
  files->files["/f"] = "x";
  ASSERT_TRUE(monitor->StartMonitorFile("/f"));
  // The file was watched with no time set, so this assignment is the change the pass reports.
  files->times["/f"].modification = 5;
  monitor->Poll();
  std::vector<SentMessage> sent = browser->frame()->sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("fileModified", sent[0].name);
  EXPECT_EQ(PID_RENDERER, sent[0].target);
  EXPECT_EQ("/f", sent[0].first_string);
}

// Null collaborators are allowed: starts return false, and both checks must simply return when
// called directly.
TEST(DiskMonitorLifetimeTest, AMonitorWithoutCollaboratorsWatchesNothing) {
  scoped_refptr<DiskMonitor> monitor = DiskMonitor::Create(nullptr, nullptr);
  EXPECT_FALSE(monitor->StartMonitorFile("/f"));
  EXPECT_FALSE(monitor->StartMonitorDirectory("/d"));
  monitor->CheckFileChanges();
  monitor->CheckDirectoryChanges();
}

}  // namespace
}  // namespace tsq_shell
