// The disk monitor over the Linux file service, with real files in a
// temporary folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/engine/test/fake_browser.h"
#include "shell/cef_objects/disk_monitor.h"
#include "shell/cef_objects/test/fake_disk_monitor.h"
#include "shell/linux/test/file_io_test_support.h"
#include "testing/wait_until.h"

namespace tsq_shell {
namespace {

using file_io::test::FileIOTestFolder;
using file_io::test::TestFileIOManager;
using file_io::test::WriteText;
using test::FakeDiskMonitor;
using test::MonitorNotification;
using tsq_platform::cef_engine::FakeBrowser;
using tsq_platform::cef_engine::SentMessage;

// Gives the file a modification time |seconds| after a fixed moment, so a
// change never hides inside the file system's time resolution.
void SetTime(const std::string& path, int seconds) {
  // The count starts at the file clock's own epoch, which need not be 1970, so the resulting date
  // means nothing. Only the distance between two calls matters: 0 and then 10 are ten seconds
  // apart.
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type(std::chrono::seconds(1700000000)) +
                std::chrono::seconds(seconds));
}

// Tests drive the monitor by hand: change the disk, call Poll() and compare the whole batch, so a
// surplus or missing notification fails too.
class DiskMonitorLinuxTest : public ::testing::Test {
 protected:
  // Runs one polling round on the test's thread and takes what it recorded. Each expectation
  // therefore covers just the changes made since the previous call.
  std::vector<MonitorNotification> Poll() {
    monitor_->Poll();
    return monitor_->TakeNotifications();
  }

  // The order matters: files_ must exist before monitor_ is created from it, and members are
  // destroyed in reverse, so the monitor's reference goes before the folder.
  FileIOTestFolder folder_;
  scoped_refptr<TestFileIOManager> files_ = new TestFileIOManager();
  scoped_refptr<FakeDiskMonitor> monitor_ = FakeDiskMonitor::Create(files_);
};

TEST_F(DiskMonitorLinuxTest, FileModifiedDeletedAndRecreated) {
  const std::string path = folder_.Path("doc.html");
  WriteText(path, "one");
  SetTime(path, 0);
  ASSERT_TRUE(monitor_->StartMonitorFile(path.c_str()));
  // Starting the watch takes the present state, time 0, as the baseline, so an untouched file
  // reports nothing.
  EXPECT_TRUE(Poll().empty());

  WriteText(path, "two");
  SetTime(path, 10);
  // The three flags tell the kinds of change apart: the first is set for a deletion, the second
  // for a newer time, the third for a file that became read-only.
  std::vector<MonitorNotification> expected = {
      {"fileModified", path, false, true, false, "[]"}};
  EXPECT_EQ(expected, Poll());
  EXPECT_TRUE(Poll().empty());

  files_->read_only.insert(path);
  expected = {{"fileModified", path, false, false, true, "[]"}};
  EXPECT_EQ(expected, Poll());

  std::filesystem::remove(path);
  // The path is still in read_only here, yet a deletion sets the first flag alone.
  expected = {{"fileModified", path, true, false, false, "[]"}};
  EXPECT_EQ(expected, Poll());
  EXPECT_FALSE(monitor_->IsMonitoringFile(path.c_str()));

  // The deletion ended the watch, so a new file under the same path stays unreported unless it is
  // watched again.
  WriteText(path, "three");
  SetTime(path, 20);
  EXPECT_TRUE(Poll().empty());
}

TEST_F(DiskMonitorLinuxTest, PausedAndResumed) {
  const std::string kept = folder_.Path("kept.txt");
  const std::string gone = folder_.Path("gone.txt");
  WriteText(kept, "a");
  WriteText(gone, "a");
  SetTime(kept, 0);
  ASSERT_TRUE(monitor_->StartMonitorFile(kept.c_str()));
  ASSERT_TRUE(monitor_->StartMonitorFile(gone.c_str()));
  ASSERT_TRUE(monitor_->PauseFileNotifications(kept.c_str()));
  ASSERT_TRUE(monitor_->PauseFileNotifications(gone.c_str()));

  SetTime(kept, 5);
  std::filesystem::remove(gone);
  EXPECT_TRUE(Poll().empty());
  // Resuming takes the current state as the new baseline: the step from 0 to 5 made during the
  // pause is dropped. For the deleted file the call still returns true, but its watch ends
  // silently.
  EXPECT_TRUE(monitor_->ResumeFileNotifications(kept.c_str()));
  EXPECT_TRUE(monitor_->ResumeFileNotifications(gone.c_str()));
  EXPECT_FALSE(monitor_->IsMonitoringFile(gone.c_str()));
  EXPECT_TRUE(Poll().empty());

  // Time 9 is newer than the 5 taken over on resuming, so reporting works again.
  SetTime(kept, 9);
  std::vector<MonitorNotification> expected = {
      {"fileModified", kept, false, true, false, "[]"}};
  EXPECT_EQ(expected, Poll());
}

TEST_F(DiskMonitorLinuxTest, DirectoryEntriesAddedAndRemoved) {
  const std::string dir = folder_.Path("assets");
  std::filesystem::create_directory(dir);
  WriteText(dir + "/b.png", "b");
  SetTime(dir + "/b.png", 0);
  ASSERT_TRUE(monitor_->StartMonitorDirectory(dir.c_str()));
  EXPECT_TRUE(Poll().empty());

  WriteText(dir + "/c.png", "c");
  WriteText(dir + "/a \"q\".png", "a");
  // The new entries get the same time as b.png, so no entry's time rises here and the new names
  // have to show up by themselves.
  SetTime(dir + "/c.png", 0);
  SetTime(dir + "/a \"q\".png", 0);
  // The last field is a JSON array of the added paths. It is in name order, not the order of
  // writing, and the quotes in the name are escaped. b.png was there from the start and is left
  // out.
  std::vector<MonitorNotification> expected = {
      {"directoryModified", dir, false, true, false,
       "[\"" + dir + "/a \\\"q\\\".png\",\"" + dir + "/c.png\"]"}};
  EXPECT_EQ(expected, Poll());

  std::filesystem::remove(dir + "/b.png");
  // A removal sets the same flag as an addition, but the list stays empty because it names added
  // entries only.
  expected = {{"directoryModified", dir, false, true, false, "[]"}};
  EXPECT_EQ(expected, Poll());

  // An edit that raises an entry's time counts as a change of the folder.
  SetTime(dir + "/c.png", 30);
  EXPECT_EQ(expected, Poll());
  // Time 30 has become the baseline, so the same edit is not reported twice.
  EXPECT_TRUE(Poll().empty());

  std::filesystem::remove_all(dir);
  // Removing the folder with its contents gives one deletion notice and none for the entries.
  expected = {{"directoryModified", dir, true, false, false, "[]"}};
  EXPECT_EQ(expected, Poll());
  EXPECT_FALSE(monitor_->IsMonitoringDirectory(dir.c_str()));
}

// Requests that start the first watches at the same time make one polling
// thread between them.
TEST_F(DiskMonitorLinuxTest, ConcurrentFirstStartsMakeOneThread) {
  // All paths are filled in before the first thread starts, because the threads read the vector
  // without a lock.
  constexpr int kWatches = 8;
  std::vector<std::string> paths;
  for (int i = 0; i < kWatches; ++i) {
    paths.push_back(folder_.Path("f" + std::to_string(i)));
    WriteText(paths.back(), "x");
  }
  std::vector<std::thread> requests;
  std::atomic<int> started{0};
  for (int i = 0; i < kWatches; ++i) {
    // The index is captured by value, since the loop goes on changing it while the thread runs.
    requests.emplace_back([&, i] {
      if (monitor_->StartMonitorFile(paths[i].c_str()))
        ++started;
    });
  }
  for (std::thread& request : requests)
    request.join();
  EXPECT_EQ(kWatches, started.load());
  EXPECT_EQ(1, monitor_->thread_starts());
}

// The real polling thread finds a change without help and delivers it to
// the browser's main frame; dropping the last reference stops it.
TEST(DiskMonitorLinuxThreadTest, PollingThreadReportsADeletion) {
  FileIOTestFolder folder;
  scoped_refptr<TestFileIOManager> files = new TestFileIOManager();
  CefRefPtr<FakeBrowser> browser = new FakeBrowser();
  scoped_refptr<DiskMonitor> monitor = DiskMonitor::Create(files, browser);
  // With this period a change may take about a second to be noticed, hence the wait below.
  EXPECT_EQ(1000, monitor->period_ms());
  const std::string path = folder.Path("f.txt");
  WriteText(path, "x");
  ASSERT_TRUE(monitor->StartMonitorFile(path.c_str()));
  // A deletion needs no SetTime: it shows whatever the file system's time resolution is.
  std::filesystem::remove(path);
  // Bounded wait: a broken monitor fails here instead of hanging.
  tsq_testing::WaitUntil([&] { return !browser->frame()->sent().empty(); });
  std::vector<SentMessage> sent = browser->frame()->sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("fileModified", sent[0].name);
  EXPECT_EQ(PID_RENDERER, sent[0].target);
  EXPECT_EQ(path, sent[0].first_string);
  // Released here while the browser, file manager and folder still exist, so the polling thread
  // can finish with them in place.
  monitor = nullptr;
}

}  // namespace
}  // namespace tsq_shell
