// The file, streaming and directory services of the web app on top of the
// Linux file manager and a real file system, request by request.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/cef/engine/task_environment.h"
#include "shell/cef_objects/directory_resource_handler.h"
#include "shell/cef_objects/file_resource_handler.h"
#include "shell/core/url_utils.h"
#include "shell/linux/test/file_io_test_support.h"
#include "shell/resource_handler/file_read_resource_handler.h"
#include "shell/resource_handler/test/resource_handler_driver.h"

namespace tsq_shell {
namespace {

using file_io::test::FileIOTestFolder;
using file_io::test::ReadText;
using file_io::test::TestFileIOManager;
using file_io::test::WriteText;
using test::DriveRequest;
using test::HandlerAnswer;
using test::MakeRequest;
using ::testing::ElementsAre;

// Hands single requests straight to the file, directory and streaming handlers, with no page or
// client between, and checks both the answer and what is on disk afterwards. File() and
// Directory() build a new handler for each request on the shared manager_, so state passes from
// one request to the next through the disk and that manager. The streaming test calls its handler
// step by step instead, on the engine's IO thread. Paths go through Encoded() before they are
// placed in a query, since they may hold spaces, quotes or line breaks.
std::string Encoded(std::string path) {
  core::UrlEncodeFilePath(&path);
  return path;
}

// The body travels as a single element of raw bytes. An empty body still gives a request with post
// data holding one empty element.
CefRefPtr<CefRequest> Post(const std::string& url, const std::string& body) {
  CefRefPtr<CefRequest> request = MakeRequest(url, "POST");
  CefRefPtr<CefPostData> post = CefPostData::Create();
  CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
  element->SetToBytes(body.size(), body.data());
  post->AddElement(element);
  request->SetPostData(post);
  return request;
}

class FileServicesTest : public ::testing::Test {
 protected:
  // Places the temporary root inside the test's folder, next to the folders the tests create
  // themselves. TemporaryFoldersStayInsideTheirRoot depends on "victim" being outside this root
  // but close to it.
  FileServicesTest() { manager_->system_temp_folder = dir_.Path("tmp") + "/"; }

  // Sends a POST for every method, including those such as unzip that take all their input from
  // the query.
  HandlerAnswer File(const std::string& query, const std::string& body = "") {
    return DriveRequest(new FileResourceHandler(manager_, kNormalMode),
                        Post("https://velkor-shell/api/file?" + query, body));
  }
  HandlerAnswer Directory(const std::string& query) {
    return DriveRequest(
        new DirectoryResourceHandler(manager_),
        MakeRequest("https://velkor-shell/api/directory?" + query, "GET"));
  }

  FileIOTestFolder dir_;
  scoped_refptr<TestFileIOManager> manager_ = new TestFileIOManager();
};

TEST_F(FileServicesTest, ZipAndUnzipThroughTheFileApi) {
  std::string source = dir_.Path("source file.txt");
  WriteText(source, std::string(3000, 'z'));
  std::string archive = dir_.Path("out.zip");
  // nlohmann turns a braced list of pairs that each start with a string into an object and other
  // lists into an array. Here "entries" becomes an array of two objects; dropping one level of
  // braces would change that shape.
  nlohmann::json body = {{"entries",
                          {{{"sourceType", "string"},
                            {"sourceValue", "text entry"},
                            {"destinationName", "notes/readme.txt"}},
                           {{"sourceType", "file"},
                            {"sourceValue", source},
                            {"destinationName", "data/source.txt"}}}}};
  HandlerAnswer zipped =
      File("method=zip&file=" + Encoded(archive), body.dump());
  ASSERT_EQ(zipped.status, 204);
  // The archive's size depends on the compression, so it is read from the disk instead of being
  // written into the test.
  const std::string zip_size =
      std::to_string(std::filesystem::file_size(archive));
  // The raw size is 10 bytes of "text entry" plus 3000 from the source file. The zip answers carry
  // their numbers and the success value as JSON strings, unlike the bare true of create and save,
  // and the text comparison fixes that form and the order of the members.
  EXPECT_EQ(zipped.body, "{\"success\":\"true\",\"zipSize\":\"" + zip_size +
                             "\",\"rawSize\":\"3010\",\"fileCount\":\"2\"}");

  std::string out = dir_.Path("out folder");
  std::filesystem::create_directories(out);
  HandlerAnswer unzipped = File("method=unzip&source-file=" + Encoded(archive) +
                                "&dest-file=" + Encoded(out));
  ASSERT_EQ(unzipped.status, 204);
  // With the last argument false a syntax error gives a discarded value instead of an exception,
  // so the next check can print the body.
  nlohmann::json answer = nlohmann::json::parse(unzipped.body, nullptr, false);
  ASSERT_FALSE(answer.is_discarded()) << unzipped.body;
  EXPECT_EQ(answer["success"], "true");
  EXPECT_EQ(answer["rawSize"], "3010");
  EXPECT_EQ(answer["fileCount"], "2");
  // The archive's subfolders did not exist in the target; extraction has to create "notes" and
  // "data".
  EXPECT_EQ(ReadText(out + "/notes/readme.txt"), "text entry");
  EXPECT_EQ(ReadText(out + "/data/source.txt"), std::string(3000, 'z'));
}

TEST_F(FileServicesTest, FailedEntriesAreListedAsValidJson) {
  // Entries whose targets are folders already cannot be extracted.
  const std::string odd_name = "quote\"d\nline\x01.txt";
  std::vector<file_io::ZipEntry> entries(2);
  entries[0].content = "ok";
  entries[0].destination_name = "ok.txt";
  entries[1].content = "blocked";
  entries[1].destination_name = odd_name;
  std::string archive = dir_.Path("odd.zip");
  uint64_t raw = 0;
  uint64_t size = 0;
  // Builds the archive through the manager directly, so only the unzip answer has to carry the odd
  // name as JSON.
  ASSERT_TRUE(manager_->ZipFiles(&entries, archive.c_str(), &raw, &size));
  std::string out = dir_.Path("out");
  // A folder now stands where the second entry's file would go, which makes just that entry fail.
  std::filesystem::create_directories(out + "/" + odd_name);

  HandlerAnswer answer = File("method=unzip&source-file=" + Encoded(archive) +
                              "&dest-file=" + Encoded(out));
  // A partial failure still answers 204; the caller has to read "success" and the counts in the
  // body to notice it.
  EXPECT_EQ(answer.status, 204);
  nlohmann::json parsed = nlohmann::json::parse(answer.body, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << answer.body;
  EXPECT_EQ(parsed["success"], "false");
  EXPECT_EQ(parsed["fileCount"], "1");
  EXPECT_EQ(parsed["failedFileCount"], "1");
  // Comparing after parsing shows that the escaped name turns back into exactly the original
  // bytes.
  EXPECT_EQ(parsed["failedFiles"], nlohmann::json::array({odd_name}));
  EXPECT_EQ(ReadText(out + "/ok.txt"), "ok");
}

TEST_F(FileServicesTest, SaveNeedsAnExistingFileAndReplacesItWhole) {
  std::string path = dir_.Path("doc.html");
  // Saving to a path that does not exist answers 404 and must not create the file, which is why
  // create has to come first below.
  HandlerAnswer answer = File("method=save&file=" + Encoded(path), "<p>");
  EXPECT_EQ(answer.status, 404);
  EXPECT_FALSE(std::filesystem::exists(path));
  answer = File("method=create&file=" + Encoded(path), "<p>first</p>");
  EXPECT_EQ(answer.status, 201);
  answer = File("method=save&file=" + Encoded(path), "<p>second</p>");
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.body, "{\"success\":true}");
  EXPECT_EQ(ReadText(path), "<p>second</p>");
}

TEST_F(FileServicesTest, ListingOfARealTree) {
  std::string root = dir_.Path("tree");
  std::filesystem::create_directories(root + "/sub");
  WriteText(root + "/a.txt", "abc");
  WriteText(root + "/sub/new\nline.txt", "x");
  WriteText(root + "/.hidden", "h");
  // The link leads to a.txt, so a listing that followed it would show an extra entry named "link".
  ASSERT_EQ(symlink((root + "/a.txt").c_str(), (root + "/link").c_str()), 0);
  HandlerAnswer answer =
      Directory("method=read&recursive=true&path=" + Encoded(root));
  ASSERT_EQ(answer.status, 200);
  nlohmann::json parsed = nlohmann::json::parse(answer.body, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << answer.body;
  EXPECT_EQ(parsed["success"], true);
  // The file system returns entries in no fixed order. The set sorts the names, which lets
  // ElementsAre compare them.
  std::set<std::string> names;
  for (const auto& entry : parsed["contents"])
    names.insert(entry["name"].get<std::string>());
  // Hidden items and links are never listed.
  EXPECT_THAT(names, ElementsAre("a.txt", "sub"));
  for (const auto& entry : parsed["contents"]) {
    if (entry["name"] == "sub") {
      // Stops the test before the index below: entry is const, and nlohmann's const operator[]
      // requires the element to exist.
      ASSERT_EQ(entry["contents"].size(), 1u);
      EXPECT_EQ(entry["contents"][0]["name"], "new\nline.txt");
      EXPECT_EQ(entry["contents"][0]["size"], "1");
    } else {
      EXPECT_EQ(entry["type"], "file");
      // The uri is the plain path, with no scheme in front and no percent-encoding.
      EXPECT_EQ(entry["uri"], root + "/a.txt");
      EXPECT_EQ(entry["size"], "3");
    }
  }
}

TEST_F(FileServicesTest, TemporaryFoldersStayInsideTheirRoot) {
  HandlerAnswer made = Directory("method=createTemp");
  ASSERT_EQ(made.status, 200);
  nlohmann::json parsed = nlohmann::json::parse(made.body, nullptr, false);
  ASSERT_EQ(parsed["success"], true) << made.body;
  std::string folder = parsed["path"];
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  // A folder outside the temporary root is never removed, however named.
  std::string victim = dir_.Path("victim");
  std::filesystem::create_directories(victim);
  // The second and third paths begin with a folder the service made itself, so comparing the start
  // of the text would accept them. The ".." parts have to be taken into account, with and without
  // a final slash.
  for (const std::string& path :
       {victim, folder + "/../../../victim", folder + "/../../../victim/"}) {
    SCOPED_TRACE(path);
    HandlerAnswer answer = Directory("method=removeTemp&path=" + Encoded(path));
    // A refusal is told by the body alone; the status stays 200.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{\"success\":false}");
    EXPECT_TRUE(std::filesystem::is_directory(victim));
  }
  // The real temporary folder can still be removed after the refusals, so the refused requests
  // left it in place.
  HandlerAnswer removed =
      Directory("method=removeTemp&path=" + Encoded(folder));
  EXPECT_EQ(removed.body, "{\"success\":true}");
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(FileServicesTest, StreamingReadsTheRealFile) {
  // The engine's threads have to run before anything is posted to TID_IO. As the first local it is
  // also destroyed last, after the handler and the callbacks.
  tsq_platform::cef_engine::TaskEnvironment engine;
  ASSERT_TRUE(engine.started());
  std::string path = dir_.Path("clip.mp4");
  std::string content;
  // 251 is prime, so the pattern does not line up with power-of-two block sizes: positions 4096
  // apart differ by 80 modulo 251. The ten bytes from 4990 on are 221 to 230.
  for (int i = 0; i < 5000; ++i)
    content += static_cast<char>(i % 251);
  WriteText(path, content);
  CefRefPtr<FileReadResourceHandler> handler =
      new FileReadResourceHandler(manager_, path.c_str());
  CefRequest::HeaderMap headers = {{"Range", "bytes=4990-"}};
  bool handle_request = false;
  bool opened = false;
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64_t length = 0;
  CefString redirect;
  // Driven on the engine's IO thread, as the engine drives it. The file is
  // opened on the file thread, which continues the request once it is.
  CefRefPtr<test::WaitableCallback> ready = new test::WaitableCallback();
  // The lambda writes to locals by reference, and they are read right after the call. This relies
  // on RunOn returning only once the task has run.
  ASSERT_TRUE(engine.RunOn(TID_IO, [&] {
    opened =
        handler->Open(MakeRequest("https://velkor-shell/api/file?method=read",
                                  "GET", headers),
                      handle_request, ready);
  }));
  ASSERT_TRUE(opened);
  // By CEF's rules, Open returning true with handle_request false means the answer is not ready
  // until the callback is continued. The wait is on the test's thread, which leaves the IO thread
  // free.
  if (!handle_request) {
    ASSERT_TRUE(ready->WaitForContinue(std::chrono::seconds(20)));
  }
  ASSERT_TRUE(engine.RunOn(TID_IO, [&] {
    handler->GetResponseHeaders(response, length, redirect);
  }));
  EXPECT_EQ(response->GetStatus(), 206);
  EXPECT_EQ(response->GetMimeType().ToString(), "video/mp4");
  // The length is that of the range, 5000 - 4990, not that of the file.
  EXPECT_EQ(length, 10);
  EXPECT_EQ(response->GetHeaderByName("Last-Modified").empty(), false);
  int64_t skipped = 0;
  bool skip_ok = false;
  // After a 206 the engine moves the handler to the start of the range itself. No callback is
  // passed, so the skip has to complete within the call.
  ASSERT_TRUE(engine.RunOn(
      TID_IO, [&] { skip_ok = handler->Skip(4990, skipped, nullptr); }));
  ASSERT_TRUE(skip_ok);

  // Completes a read; the test waits for it.
  class ReadDone : public CefResourceReadCallback {
   public:
    void Continue(int bytes_read) override {
      std::lock_guard<std::mutex> lock(mutex_);
      value_ = bytes_read;
      cv_.notify_all();
    }
    int Wait() {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate also covers a Continue that came before this wait. On a timeout the value is
      // still -1, so the comparison with 10 fails instead of the test hanging. A negative error
      // code would wait out the full time as well.
      cv_.wait_for(lock, std::chrono::seconds(20),
                   [this] { return value_ >= 0; });
      return value_;
    }

   private:
    std::mutex mutex_;
    std::condition_variable cv_;
    // Negative stands for "not finished", because 0 is a valid result that marks the end of the
    // data.
    int value_ = -1;
    IMPLEMENT_REFCOUNTING(ReadDone);
  };
  // The read finishes after Read has returned, so the buffer must stay alive and untouched until
  // done reports.
  char buffer[4096];
  CefRefPtr<ReadDone> done = new ReadDone();
  int bytes_read = -1;
  bool read_ok = false;
  ASSERT_TRUE(engine.RunOn(TID_IO, [&] {
    read_ok = handler->Read(buffer, sizeof(buffer), bytes_read, done);
  }));
  ASSERT_TRUE(read_ok);
  // True with 0 bytes is CEF's way of saying that the read is pending and the count will come
  // through the callback.
  EXPECT_EQ(bytes_read, 0);
  ASSERT_EQ(done->Wait(), 10);
  EXPECT_EQ(std::string(buffer, 10), content.substr(4990));
}

}  // namespace
}  // namespace tsq_shell
