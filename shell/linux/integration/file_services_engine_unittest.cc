// The file, streaming and directory services answering a page through the
// in-process engine, which drives the handlers as the browser does (waits
// for Continue, skips to a range's start, reads asynchronously, keeps the
// body of a 204), on the Linux file manager.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/cef_objects/directory_resource_handler.h"
#include "shell/cef_objects/file_resource_handler.h"
#include "shell/core/string_utils.h"
#include "shell/core/url_utils.h"
#include "shell/linux/test/file_io_test_support.h"
#include "shell/resource_handler/file_read_resource_handler.h"
#include "shell/resource_handler/test/handler_test_client.h"

namespace tsq_shell {
namespace {

using file_io::test::FileIOTestFolder;
using file_io::test::ReadText;
using file_io::test::TestFileIOManager;
using file_io::test::WriteText;
using tsq_platform::cef_engine::FetchRequest;
using tsq_platform::cef_engine::FetchResponse;
using tsq_platform::cef_engine::InProcessEngine;
using tsq_platform::cef_engine::TestPage;

// Sends page requests through an in-process engine to the resource handlers and checks the status,
// headers and body that come back. The fixture builds the engine, a browser on a canned start page
// and a data file of 1000 bytes, and Fetch() issues each request from that page.
// NewRoutingClient() picks the handler from the URL, and the handlers work on real files through
// one shared TestFileIOManager. The start page's response has to be registered before the browser
// that loads it is created.
constexpr char kAppUrl[] = "https://app.example/index.html";
constexpr char kFileApi[] = "https://velkor-shell/api/file?";
constexpr char kDirectoryApi[] = "https://velkor-shell/api/directory?";

// Routes the two services the way the shell's client does: "read" of the
// file API streams, every other method of it and the directory API answer
// through their handlers.
CefRefPtr<test::HandlerTestClient> NewRoutingClient(
    scoped_refptr<file_io::FileIOManagerBase> files) {
  // The lambda owns a reference to the file manager, and each request gets a new handler built on
  // it.
  return new test::HandlerTestClient(
      [files = std::move(files)](
          CefRefPtr<CefRequest> request) -> CefRefPtr<CefResourceHandler> {
        const std::string url = request->GetURL().ToString();
        if (url.rfind(kDirectoryApi, 0) == 0)
          return new DirectoryResourceHandler(files);
        // rfind with position 0 is a starts-with test. A null result means no handler of ours
        // takes the request, so the engine answers it from elsewhere, as with the start page.
        if (url.rfind(kFileApi, 0) != 0)
          return nullptr;
        core::QueryParams params;
        core::ParseURLQueryString(
            core::GetUrlQueryParameters(url.c_str()).c_str(), &params);
        // The name is compared without regard to case. A query with no method compares as empty
        // text and goes to FileResourceHandler, which answers 501, as the last row of
        // FileApiAnswersReachThePage expects.
        if (core::CompareStringsNoCase(params["method"].c_str(), "read") == 0) {
          // The streaming handler is given its path when it is built, so the value has to be
          // decoded here. FileResourceHandler is given no path and works from the request.
          std::string path = core::DecodeString(params["file"]);
          return new FileReadResourceHandler(files, path.c_str());
        }
        return new FileResourceHandler(files, kNormalMode);
      });
}

std::string Encoded(std::string path) {
  core::UrlEncodeFilePath(&path);
  return path;
}

class FileServicesEngineTest : public ::testing::Test {
 protected:
  FileServicesEngineTest() {
    manager_->system_temp_folder = dir_.Path("tmp") + "/";
    // Must come before CreateBrowser below, which loads this address.
    engine_.SetNetworkResponse(kAppUrl, 200, "text/html", "<html></html>");
    client_ = NewRoutingClient(manager_);
    page_ = engine_.page(engine_.CreateBrowser(client_, kAppUrl));
    for (int i = 0; i < 1000; ++i)
      content_ += static_cast<char>('A' + (i * 13) % 26);
    data_ = dir_.Path("data.txt");
    WriteText(data_, content_);
  }

  FetchResponse Fetch(const std::string& url,
                      const std::string& method = "GET",
                      const std::string& body = "",
                      const std::string& range = "") {
    FetchRequest request;
    request.url = url;
    request.method = method;
    request.body = body;
    // An empty range means that no Range header is sent at all, which is a different request from
    // one with an empty header.
    if (!range.empty())
      request.headers.push_back({"Range", range});
    return page_.Fetch(request);
  }

  // The page, client and browser work depend on what is declared above them: members are destroyed
  // in reverse order, so page_ and client_ go before engine_, and dir_ goes last.
  FileIOTestFolder dir_;
  scoped_refptr<TestFileIOManager> manager_ = new TestFileIOManager();
  InProcessEngine engine_;
  CefRefPtr<test::HandlerTestClient> client_;
  TestPage page_;
  std::string content_;
  std::string data_;
};

TEST_F(FileServicesEngineTest, FileApiAnswersReachThePage) {
  ASSERT_TRUE(page_.valid());
  const std::string data = Encoded(data_);
  const std::string created = Encoded(dir_.Path("new file.txt"));
  // One request and its whole expected answer. The expected Content-Length is not stored, as it
  // follows from the answer's size.
  struct Case {
    std::string query;
    std::string method;
    std::string body;
    int status;
    const char* mime;
    std::string answer;
  };
  // The rows run in order and build on each other: the first create makes the file, the second is
  // refused with 400 because it exists, SAVE overwrites it, and compare finds "saved" different
  // from the 1000-byte data file. "Exists" and "SAVE" check that case is ignored. A "false" from
  // compare is a successful answer, hence 204.
  const Case cases[] = {
      {"method=exists&file=" + data, "GET", "", 200, "text/json", ""},
      {"method=Exists&file=" + data + "x", "GET", "", 204, "text/json", ""},
      {"method=size&file=" + data, "GET", "", 204, "text/json",
       "{\"size\":\"1000\"}"},
      {"method=size&file=" + data, "HEAD", "", 204, "text/json", ""},
      {"method=create&file=" + created, "POST", "made", 201, "text/json",
       "{\"success\":true}"},
      {"method=create&file=" + created, "POST", "again", 400, "text/json", ""},
      {"method=SAVE&file=" + created, "POST", "saved", 204, "text/json",
       "{\"success\":true}"},
      {"method=compare&file1=" + data + "&file2=" + created, "GET", "", 204,
       "text/json", "{\"success\":false}"},
      {"method=nothing&file=" + data, "GET", "", 501, "", ""},
      {"", "GET", "", 501, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.query);
    FetchResponse answer =
        Fetch(std::string(kFileApi) + c.query, c.method, c.body);
    ASSERT_TRUE(answer.completed);
    EXPECT_TRUE(answer.handled);
    EXPECT_EQ(answer.error, ERR_NONE);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.mime_type, c.mime);
    EXPECT_EQ(answer.body, c.answer);
    // The length has to match the body actually delivered: 15 for the GET of size, and 0 for the
    // HEAD of the same query.
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(c.answer.size()));
  }
  // Checks the disk as well as the answers: the file holds the text of the SAVE row, not "made" or
  // "again".
  EXPECT_EQ(ReadText(dir_.Path("new file.txt")), "saved");
}

TEST_F(FileServicesEngineTest, DirectoryApiAnswersReachThePage) {
  std::string folder = dir_.Path("listed");
  std::filesystem::create_directories(folder);
  WriteText(folder + "/one.txt", "1");
  FetchResponse answer =
      Fetch(std::string(kDirectoryApi) + "method=READ&path=" + Encoded(folder));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.mime_type, "text/json");
  // Only the start is compared, because the entry goes on after the size with members this test
  // does not fix.
  EXPECT_THAT(answer.body,
              ::testing::StartsWith("{\"success\":true,\"contents\":[{\"type\":"
                                    "\"file\",\"name\":\"one.txt\",\"uri\":\"" +
                                    folder + "/one.txt\",\"size\":\"1\","));
  // For an existing folder this answers 200 with no MIME type, unlike READ, which sends
  // "text/json".
  answer = Fetch(std::string(kDirectoryApi) +
                 "method=exists&path=" + Encoded(folder));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.mime_type, "");
  answer = Fetch(std::string(kDirectoryApi) + "method=other");
  EXPECT_EQ(answer.status, 501);
  EXPECT_EQ(answer.body, "");
}

TEST_F(FileServicesEngineTest, StreamingRanges) {
  // first and length select the part of content_ that must arrive as the body; length is also the
  // expected Content-Length.
  struct Case {
    const char* range;
    const char* method;
    int status;
    const char* content_range;  // "" when absent
    size_t first;
    size_t length;  // of the body
  };
  // Positions are inclusive, so 0-99 is 100 bytes. An end beyond the file is cut to the last byte:
  // 990-5000 becomes 990-999, 10 bytes. A suffix range, a start at 1000 (one past the last byte)
  // and a list of ranges all get 416 with the file's size. HEAD keeps the 206 and Content-Range of
  // 10-19 but has length 0.
  const Case cases[] = {
      {"", "GET", 200, "", 0, 1000},
      {"bytes=0-99", "GET", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=900-", "GET", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=990-5000", "GET", 206, "bytes 990-999/1000", 990, 10},
      // Read like numbers by the handler; the engine must skip alike.
      {"bytes= 3-4", "GET", 206, "bytes 3-4/1000", 3, 2},
      {"bytes=+3-4", "GET", 206, "bytes 3-4/1000", 3, 2},
      {"bytes=-100", "GET", 416, "bytes */1000", 0, 0},
      {"bytes=1000-", "GET", 416, "bytes */1000", 0, 0},
      {"bytes=1-2,5-6", "GET", 416, "bytes */1000", 0, 0},
      {"bytes=10-19", "HEAD", 206, "bytes 10-19/1000", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.range);
    FetchResponse answer =
        Fetch(std::string(kFileApi) + "method=read&file=" + Encoded(data_),
              c.method, "", c.range);
    ASSERT_TRUE(answer.completed);
    EXPECT_EQ(answer.error, ERR_NONE);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.mime_type, "text/plain");
    EXPECT_EQ(answer.Header("Content-Range"), c.content_range);
    EXPECT_EQ(answer.Header("Accept-Ranges"), "bytes");
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(c.length));
    EXPECT_EQ(answer.body, content_.substr(c.first, c.length));
  }
}

TEST_F(FileServicesEngineTest, StreamingTheEndOfAFileLargerThanTwoGigabytes) {
  // The shift is done in 64 bits because the result, 2684354637, does not fit in a 32-bit int. Any
  // offset narrowed to 32 bits on the way would miss the end of the file.
  const int64_t kSize = (int64_t{5} << 29) + 77;  // 2.5 GiB, sparse
  std::string path = dir_.Path("big.webm");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Extending the file this way writes no data, so the test needs little disk space or time
  // despite the size.
  ASSERT_EQ(ftruncate(fd, kSize), 0);
  ASSERT_EQ(pwrite(fd, "the end", 7, kSize - 7), 7);
  close(fd);
  // The seven bytes start at 2684354630, and the last position is 2684354636, one less than the
  // size. The range is left open, so the handler has to work out that end itself.
  const std::string first = std::to_string(kSize - 7);
  FetchResponse answer =
      Fetch(std::string(kFileApi) + "method=read&file=" + Encoded(path), "GET",
            "", "bytes=" + first + "-");
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(answer.mime_type, "video/webm");
  EXPECT_EQ(answer.Header("Content-Range"), "bytes " + first + "-" +
                                                std::to_string(kSize - 1) +
                                                "/" + std::to_string(kSize));
  EXPECT_EQ(answer.body, "the end");
}

TEST_F(FileServicesEngineTest, StreamingAMissingFile) {
  FetchResponse answer = Fetch(std::string(kFileApi) +
                               "method=read&file=" + Encoded(dir_.Path("no")));
  EXPECT_EQ(answer.status, 404);
  // Asks whether the header is present at all, since an empty value would look the same through
  // Header(). Without a file there is no time to report.
  EXPECT_FALSE(answer.HasHeader("Last-Modified"));
  EXPECT_EQ(answer.body, "");
}

}  // namespace
}  // namespace tsq_shell
