#include "shell/cef_objects/disk_monitoring_resource_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/cef_objects/test/fake_disk_monitor.h"
#include "shell/cef_objects/test/fake_file_service.h"
#include "shell/cef_objects/test/resource_handler_driver.h"

namespace tsq_shell {
namespace {

using test::DriveRequest;
using test::FakeDiskMonitor;
using test::HandlerAnswer;
using test::MakeRequest;
using test::MemoryFileIOManager;

constexpr char kFiles[] = "https://velkor-shell/api/filemonitoring";
constexpr char kDirectories[] = "https://velkor-shell/api/directorymonitoring";

HandlerAnswer Call(scoped_refptr<DiskMonitor> monitor,
                   DiskMonitoringResourceHandler::MonitoringType type,
                   const std::string& query,
                   const char* method = "GET") {
  CefRefPtr<DiskMonitoringResourceHandler> handler =
      new DiskMonitoringResourceHandler(std::move(monitor), type);
  const char* api = type == DiskMonitoringResourceHandler::kFileMonitoring
                        ? kFiles
                        : kDirectories;
  return DriveRequest(handler, MakeRequest(api + query, method));
}

class DiskMonitoringResourceHandlerTest : public ::testing::Test {
 protected:
  DiskMonitoringResourceHandlerTest()
      : files_(new MemoryFileIOManager()),
        monitor_(FakeDiskMonitor::Create(files_)) {
    files_->files["/d/a b.txt"] = "x";
    files_->files["/d/other"] = "x";
    files_->folders = {"/d", "/e"};
  }

  scoped_refptr<MemoryFileIOManager> files_;
  scoped_refptr<FakeDiskMonitor> monitor_;
};

TEST_F(DiskMonitoringResourceHandlerTest, RequestsInSequence) {
  constexpr auto kFile = DiskMonitoringResourceHandler::kFileMonitoring;
  constexpr auto kDir = DiskMonitoringResourceHandler::kDirectoryMonitoring;
  struct {
    DiskMonitoringResourceHandler::MonitoringType type;
    const char* query;
    int status;
  } steps[] = {
      {kFile, "?method=start&path=%2Fd%2Fa%20b.txt", 200},
      {kFile, "?method=START&path=%2Fd%2Fa%20b.txt", 204},
      {kFile, "?method=pause&path=%2Fd%2Fa%20b.txt", 200},
      {kFile, "?method=Resume&path=%2Fd%2Fa%20b.txt", 200},
      {kFile, "?method=pause&path=%2Fd%2Fother", 400},
      {kFile, "?method=resume&path=%2Fd%2Fother", 400},
      {kFile, "?method=stop&path=%2Fd%2Fother", 204},
      {kFile, "?method=stop&path=%2Fd%2Fa%20b.txt", 200},
      {kFile, "?method=stop&path=%2Fd%2Fa%20b.txt", 204},
      {kFile, "?method=start&path=%2Fd%2Fmissing", 400},
      {kFile, "?method=start", 400},
      {kFile, "?method=stop", 204},
      {kFile, "?method=restart&path=%2Fd%2Fother", 400},
      {kFile, "?path=%2Fd%2Fother", 400},
      {kFile, "", 400},
      {kDir, "?method=start&path=%2Fd", 200},
      {kDir, "?method=start&path=%2Fd", 204},
      {kDir, "?method=pause&path=%2Fd", 400},
      {kDir, "?method=resume&path=%2Fd", 400},
      {kDir, "?method=start&path=%2Fmissing", 400},
      {kDir, "?method=stop&path=%2Fe", 204},
      {kDir, "?method=stop&path=%2Fd", 200},
      // A file path on the directory service is not a directory.
      {kDir, "?method=start&path=%2Fd%2Fother", 400},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    HandlerAnswer answer = Call(monitor_, steps[i].type, steps[i].query);
    EXPECT_EQ(steps[i].status, answer.status) << i << ": " << steps[i].query;
    EXPECT_EQ("0", answer.Header("Content-Length")) << i;
    EXPECT_EQ("", answer.mime_type) << i;
    EXPECT_EQ("", answer.body) << i;
  }
  EXPECT_FALSE(monitor_->IsMonitoringFile("/d/a b.txt"));
  EXPECT_FALSE(monitor_->IsMonitoringDirectory("/d"));
}

TEST_F(DiskMonitoringResourceHandlerTest, PauseSilencesTheWatchUntilResumed) {
  constexpr auto kFile = DiskMonitoringResourceHandler::kFileMonitoring;
  ASSERT_EQ(200,
            Call(monitor_, kFile, "?method=start&path=%2Fd%2Fother").status);
  ASSERT_EQ(200,
            Call(monitor_, kFile, "?method=pause&path=%2Fd%2Fother").status);
  files_->times["/d/other"].modification = 50;
  monitor_->Poll();
  EXPECT_TRUE(monitor_->TakeNotifications().empty());
  ASSERT_EQ(200,
            Call(monitor_, kFile, "?method=resume&path=%2Fd%2Fother").status);
  files_->times["/d/other"].modification = 60;
  monitor_->Poll();
  EXPECT_EQ(1u, monitor_->TakeNotifications().size());
}

TEST_F(DiskMonitoringResourceHandlerTest, HandlerKeepsTheMonitorAlive) {
  CefRefPtr<DiskMonitoringResourceHandler> handler =
      new DiskMonitoringResourceHandler(
          monitor_, DiskMonitoringResourceHandler::kFileMonitoring);
  // The client drops its monitor at a page load while the request is on its
  // way; the request still finds it.
  FakeDiskMonitor* raw = monitor_.get();
  monitor_ = nullptr;
  HandlerAnswer answer = DriveRequest(
      handler,
      MakeRequest(std::string(kFiles) + "?method=start&path=%2Fd%2Fother",
                  "GET"));
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ(1, raw->thread_starts());
}

TEST(DiskMonitoringResourceHandlerNoMonitorTest, AnswersBadRequest) {
  EXPECT_EQ(400, Call(nullptr, DiskMonitoringResourceHandler::kFileMonitoring,
                      "?method=start&path=%2Fa")
                     .status);
}

}  // namespace
}  // namespace tsq_shell
