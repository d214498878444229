/*
 * Tests the disk monitoring handler at two levels. Most tests build a handler around a fake
 * monitor, drive a single request through it and check the status, the empty body and the
 * monitor's state afterwards. The last test runs a page in an in-process engine, starts both kinds
 * of watch by fetching the API, and follows the resulting changes back to the page's main frame as
 * messages. In both cases the files are held in memory and passes run only when a test calls Poll.
 */
#include "shell/cef_objects/disk_monitoring_resource_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_values.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/cef_objects/test/fake_disk_monitor.h"
#include "shell/core/test/fake_file_service.h"
#include "shell/resource_handler/test/handler_test_client.h"
#include "shell/resource_handler/test/resource_handler_driver.h"

namespace tsq_shell {
namespace {

using test::DriveRequest;
using test::FakeDiskMonitor;
using test::HandlerAnswer;
using test::MakeRequest;
using test::MemoryFileIOManager;

constexpr char kFiles[] = "https://velkor-shell/api/filemonitoring";
constexpr char kDirectories[] = "https://velkor-shell/api/directorymonitoring";

// Makes a new handler for every call, as each serves one request, so state carries over between
// calls only in the monitor. |query| is appended as it is and must bring its own "?". |method| is
// the HTTP verb, not the "method" parameter inside the query.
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
    // The space in this name makes the tests depend on the path being decoded: "%20" has to become
    // a blank before the file is found.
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
  // The rows run in order on one monitor, so each status depends on the rows before it. "START"
  // gives 204 because names are compared without regard to case and the first row already watches
  // the file. A start without a path fails with 400, while a stop without one gives 204, as the
  // empty path is not watched. "/d/other" is never watched, so pausing it gives 400 but stopping
  // it 204.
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
    // Checked for each status, since 200, 204 and 400 alike must state a length of zero and no
    // MIME type.
    EXPECT_EQ("0", answer.Header("Content-Length")) << i;
    EXPECT_EQ("", answer.mime_type) << i;
    EXPECT_EQ("", answer.body) << i;
  }
  // The accepted stops must have ended both watches, and none of the rejected requests may have
  // left one behind.
  EXPECT_FALSE(monitor_->IsMonitoringFile("/d/a b.txt"));
  EXPECT_FALSE(monitor_->IsMonitoringDirectory("/d"));
}

TEST_F(DiskMonitoringResourceHandlerTest, PauseSilencesTheWatchUntilResumed) {
  constexpr auto kFile = DiskMonitoringResourceHandler::kFileMonitoring;
  ASSERT_EQ(200,
            Call(monitor_, kFile, "?method=start&path=%2Fd%2Fother").status);
  ASSERT_EQ(200,
            Call(monitor_, kFile, "?method=pause&path=%2Fd%2Fother").status);
  // The pass sees time 50 during the pause and stays silent. The resume then takes 50 as the known
  // state, so only the later change to 60 gives a notification.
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
  // Shows that the start reached this very monitor, beyond the status alone.
  EXPECT_EQ(1, raw->thread_starts());
}

// The query is well formed, so the 400 can come only from the null check that opens
// PerformRequest.
TEST(DiskMonitoringResourceHandlerNoMonitorTest, AnswersBadRequest) {
  EXPECT_EQ(400, Call(nullptr, DiskMonitoringResourceHandler::kFileMonitoring,
                      "?method=start&path=%2Fa")
                     .status);
}

// A page starts watches through the API; the changes a pass finds arrive at
// the render side of its main frame with every argument.
TEST(DiskMonitoringEngineTest, ChangesReachTheMainFrameOfThePage) {
  using tsq_platform::cef_engine::InProcessEngine;
  using tsq_platform::cef_engine::RecordedMessage;
  scoped_refptr<MemoryFileIOManager> files = new MemoryFileIOManager();
  files->files["/d/doc.html"] = "x";
  files->folders = {"/d"};
  files->listings["/d"] = {
      MemoryFileIOManager::Node(1, "doc.html", "/d/doc.html", 1, 0, 0, true)};
  // Captured by reference and still null here. The monitor needs the browser, and the browser
  // needs the client, so the client is made first and finds the monitor once it is set. That has
  // to happen before the first Fetch, or the handler would get null and answer 400.
  scoped_refptr<FakeDiskMonitor> monitor;
  CefRefPtr<test::HandlerTestClient> client =
      new test::HandlerTestClient([&monitor](CefRefPtr<CefRequest> request) {
        // Stands in for the route table by choosing the type from the URL; anything that is not
        // the directory service is treated as the file service.
        bool directory = request->GetURL().ToString().find(
                             "/api/directorymonitoring") != std::string::npos;
        return CefRefPtr<CefResourceHandler>(new DiskMonitoringResourceHandler(
            monitor, directory
                         ? DiskMonitoringResourceHandler::kDirectoryMonitoring
                         : DiskMonitoringResourceHandler::kFileMonitoring));
      });
  InProcessEngine engine;
  ASSERT_TRUE(engine.started());
  engine.SetNetworkResponse("https://app.example/", 200, "text/html", "");
  CefRefPtr<CefBrowser> browser =
      engine.CreateBrowser(client, "https://app.example/");
  ASSERT_TRUE(browser);
  monitor = FakeDiskMonitor::Create(files, browser);
  auto page = engine.page(browser);
  EXPECT_EQ(200, page.Fetch(std::string(kFiles) +
                            "?method=start&path=%2Fd%2Fdoc.html")
                     .status);
  EXPECT_EQ(
      200,
      page.Fetch(std::string(kDirectories) + "?method=start&path=%2Fd").status);

  files->times["/d/doc.html"].modification = 5;
  // The new entry has the same times as the old one, so it is found by its path and not by its
  // time. The quotes in its name test the escaping all the way to the page.
  files->listings["/d"].push_back(MemoryFileIOManager::Node(
      1, "new \"one\".css", "/d/new \"one\".css", 1, 0, 0, true));
  monitor->Poll();
  // The messages have to be delivered by the engine before they can be read below.
  engine.RunUntilIdle();

  std::vector<RecordedMessage> messages = page.messages(PID_RENDERER);
  // One pass yields both messages, the file change first and the directory change second, and the
  // table below relies on that order.
  ASSERT_EQ(2u, messages.size());
  struct {
    const char* name;
    const char* path;
    bool modified;
    const char* added;
  } expected[] = {
      {"fileModified", "/d/doc.html", true, "[]"},
      {"directoryModified", "/d", true, "[\"/d/new \\\"one\\\".css\"]"},
  };
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(page.main_frame_id(), messages[i].frame_id) << i;
    EXPECT_EQ(expected[i].name, messages[i].name) << i;
    CefRefPtr<CefListValue> args = messages[i].message->GetArgumentList();
    // The arguments are path, deleted, modified, writability changed and the added paths as JSON
    // text. The assertion stops the test before the reads below could go past a shorter list.
    ASSERT_EQ(5u, args->GetSize()) << i;
    EXPECT_EQ(expected[i].path, args->GetString(0).ToString()) << i;
    EXPECT_FALSE(args->GetBool(1)) << i;
    EXPECT_EQ(expected[i].modified, args->GetBool(2)) << i;
    EXPECT_FALSE(args->GetBool(3)) << i;
    EXPECT_EQ(expected[i].added, args->GetString(4).ToString()) << i;
  }
  // The monitor is declared before the engine and would otherwise be destroyed after it. As it was
  // created with the engine's browser, the test gives up its reference while the engine still
  // exists.
  monitor = nullptr;
}

}  // namespace
}  // namespace tsq_shell
