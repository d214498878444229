// The shell's file services given a FIFO, a socket or a device where a file
// is expected, with the real file service and the engine's real threads: each
// request answers at once as it answers for an unreadable file, and the next
// request is served as usual. A FIFO without a writer would otherwise hold
// the thread that opens it for good.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cef/engine/task_environment.h"
#include "shell/cef_objects/file_resource_handler.h"
#include "shell/linux/file_io_manager.h"
#include "shell/resource_handler/file_read_resource_handler.h"
#include "shell/resource_handler/test/resource_handler_driver.h"
#include "testing/file_contents.h"
#include "testing/temporary_folder.h"
#include "testing/unix_socket.h"

namespace tsq_shell {
namespace {

using test::DriveRequest;
using test::HandlerAnswer;
using test::MakeRequest;
using test::SetPostBody;
using ::testing::HasSubstr;

constexpr char kApi[] = "https://velkor-shell/api/file?";
// Far longer than any answer takes; a request still waiting then is one
// that a blocked open holds.
constexpr std::chrono::seconds kAnswerLimit{20};

class SpecialFilesTest : public ::testing::Test {
 protected:
  SpecialFilesTest() {
    regular_ = folder_.Write("regular.txt", "regular content");
    fifo_ = folder_.Path("fifo");
    EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    socket_ = folder_.Path("socket");
    listener_ = tsq_testing::BindUnixSocket(socket_);
    EXPECT_GE(listener_, 0);
    fifo_link_ = folder_.Path("fifo-link");
    zero_link_ = folder_.Path("zero-link");
    std::filesystem::create_symlink(fifo_, fifo_link_);
    std::filesystem::create_symlink("/dev/zero", zero_link_);
  }
  ~SpecialFilesTest() override { close(listener_); }

  // Every item that is not a regular file, as the web app may name it.
  std::vector<std::string> SpecialFiles() const {
    return {fifo_, socket_, "/dev/null", zero_link_, fifo_link_};
  }

  HandlerAnswer Request(CefRefPtr<CefResourceHandler> handler,
                        const std::string& query,
                        const std::string& body = std::string(),
                        const CefRequest::HeaderMap& headers = {}) {
    CefRefPtr<CefRequest> request =
        MakeRequest(kApi + query, body.empty() ? "GET" : "POST", headers);
    if (!body.empty())
      SetPostBody(request, body);
    return DriveOnIoThread(handler, request);
  }
  // Drives the handler on the engine's IO thread, as the engine drives it.
  HandlerAnswer DriveOnIoThread(CefRefPtr<CefResourceHandler> handler,
                                CefRefPtr<CefRequest> request) {
    HandlerAnswer answer;
    EXPECT_TRUE(engine_.RunOn(
        TID_IO, [&] { answer = DriveRequest(handler, request, kAnswerLimit); },
        std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerLimit)
                .count() +
            20000));
    return answer;
  }
  HandlerAnswer FileRequest(const std::string& query,
                            const std::string& body = std::string()) {
    return Request(new FileResourceHandler(files_, kNormalMode), query, body);
  }
  HandlerAnswer ReadRequest(const std::string& path,
                            const CefRequest::HeaderMap& headers = {}) {
    return Request(new FileReadResourceHandler(files_, path.c_str()),
                   "method=read&file=" + path, std::string(), headers);
  }

  // The services still answer: the file thread opens a regular file, and a
  // worker of the file service finds it.
  void ExpectTheNextRequestAnswers() {
    HandlerAnswer read = ReadRequest(regular_);
    EXPECT_FALSE(read.cancelled);
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.response_length, 15);
    HandlerAnswer exists = FileRequest("method=exists&file=" + regular_);
    EXPECT_FALSE(exists.cancelled);
    EXPECT_EQ(exists.status, 200);
  }

  tsq_platform::cef_engine::TaskEnvironment engine_;
  tsq_testing::TemporaryFolder folder_;
  scoped_refptr<file_io::FileIOManager> files_ = new file_io::FileIOManager();
  std::string regular_;
  std::string fifo_;
  std::string socket_;
  std::string fifo_link_;
  std::string zero_link_;
  int listener_ = -1;
};

TEST_F(SpecialFilesTest, ReadAndStreamAnswerAsAnUnreadableFile) {
  ASSERT_TRUE(engine_.started());
  for (const std::string& path : SpecialFiles()) {
    for (const char* range : {"", "bytes=0-99"}) {
      SCOPED_TRACE(path + " " + range);
      CefRequest::HeaderMap headers;
      if (*range)
        headers.emplace("Range", range);
      HandlerAnswer answer = ReadRequest(path, headers);
      EXPECT_FALSE(answer.cancelled);
      EXPECT_EQ(answer.status, 500);
      EXPECT_EQ(answer.body, "");
      ExpectTheNextRequestAnswers();
    }
  }
}

// The same handler serves a capture page's folder, by the path below it.
TEST_F(SpecialFilesTest, ACapturePagesFolderAnswersAsForAnUnreadableFile) {
  ASSERT_TRUE(engine_.started());
  const std::string page_folder = folder_.Path("capture");
  std::filesystem::create_directory(page_folder);
  ASSERT_EQ(mkfifo((page_folder + "/frame.png").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", page_folder + "/still.png");
  for (const char* name : {"/frame.png", "/still.png"}) {
    SCOPED_TRACE(name);
    const std::string path = page_folder + name;
    HandlerAnswer answer = DriveOnIoThread(
        new FileReadResourceHandler(files_, path.c_str()),
        MakeRequest(std::string("https://tsq-video-capture2020.tsq") + name,
                    "GET"));
    EXPECT_FALSE(answer.cancelled);
    EXPECT_EQ(answer.status, 500);
    ExpectTheNextRequestAnswers();
  }
}

TEST_F(SpecialFilesTest, CopyZipUnzipAndCompareFailAtOnce) {
  ASSERT_TRUE(engine_.started());
  const std::string copy = folder_.Path("copy.txt");
  const std::string archive = folder_.Path("out.zip");
  const std::string unzipped = folder_.Path("unzipped");
  std::filesystem::create_directory(unzipped);
  for (const std::string& path : SpecialFiles()) {
    SCOPED_TRACE(path);
    const std::string zip_body =
        R"({"entries":[{"sourceType":"string","sourceValue":"text",)"
        R"("destinationName":"a.txt"},{"sourceType":"file","sourceValue":")" +
        path + R"(","destinationName":"b.bin"}]})";
    struct Step {
      const char* what;
      std::string query;
      std::string body;
      const char* answer;
    };
    const Step steps[] = {
        {"copy", "method=copy&source-file=" + path + "&dest-file=" + copy, "",
         "{\"success\":false}"},
        {"copy over a file",
         "method=copy&source-file=" + path + "&dest-file=" + regular_ +
             "&overwrite=true",
         "", "{\"success\":false}"},
        {"zip", "method=zip&file=" + archive, zip_body, "{\"success\":false}"},
        {"unzip", "method=unzip&source-file=" + path + "&dest-file=" + unzipped,
         "", "\"success\":\"false\""},
        {"compare", "method=compare&file1=" + path + "&file2=" + regular_, "",
         "{\"success\":false}"},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      HandlerAnswer answer = FileRequest(step.query, step.body);
      EXPECT_FALSE(answer.cancelled);
      EXPECT_EQ(answer.status, 204);
      EXPECT_THAT(answer.body, HasSubstr(step.answer));
      ExpectTheNextRequestAnswers();
    }
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_FALSE(std::filesystem::exists(archive));
    EXPECT_TRUE(std::filesystem::is_empty(unzipped));
    EXPECT_EQ(tsq_testing::ReadFile(regular_), "regular content");
  }
  // The regular file itself still copies.
  HandlerAnswer answer =
      FileRequest("method=copy&source-file=" + regular_ + "&dest-file=" + copy);
  EXPECT_EQ(answer.body, "{\"success\":true}");
  EXPECT_EQ(tsq_testing::ReadFile(copy), "regular content");
}

}  // namespace
}  // namespace tsq_shell
