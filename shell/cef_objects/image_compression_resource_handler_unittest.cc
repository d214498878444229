/*
 * Drives the handler with real PNG and JPEG files and checks status, body, log and the number of
 * decodes. Most tests send a query through a driver that takes one handler from opening to its
 * answer; the last one fetches through a browser engine. A new handler is made for each request
 * while the fixture's manager is shared, so the cache carries over from one request to the next
 * within a test. The source has to exist twice, on disk for the manager and in the fake file
 * service for the handler's own check.
 */
#include "shell/cef_objects/image_compression_resource_handler.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/core/image_compression_manager.h"
#include "shell/core/image_utils.h"
#include "shell/core/test/fake_file_service.h"
#include "shell/core/test/log_capture.h"
#include "shell/resource_handler/test/handler_test_client.h"
#include "shell/resource_handler/test/resource_handler_driver.h"
#include "testing/file_contents.h"

namespace tsq_shell {
namespace {

using test::DriveRequest;
using test::HandlerAnswer;
using test::MakeRequest;
using test::MemoryFileIOManager;

// Ends in "?", so a test appends its query directly.
constexpr char kApi[] = "https://velkor-shell/api/imagecompression?";

// Counts the decodes the manager asks for.
class CountingManager : public ImageCompressionManager {
 public:
  // Counts the call and then does the real decode, so conversions still write real files. A
  // request served from the cache does not come through here, which is how the tests tell the two
  // apart.
  bool ConvertPngToCachedRgbaImage(const char* path) override {
    ++decodes;
    return ImageCompressionManager::ConvertPngToCachedRgbaImage(path);
  }
  // Atomic because the worker raises it while the test thread reads it.
  std::atomic<int> decodes{0};

 private:
  // Private because the object is reference counted: it is deleted by the last release and cannot
  // live on the stack.
  ~CountingManager() override = default;
};

using tsq_testing::ReadFile;
using tsq_testing::WriteFile;

// Looks for the JPEG start marker FF D8 and end marker FF D9, so a file cut short fails. The size
// test comes first and keeps the subtraction below from wrapping on short data.
bool IsJpeg(const std::string& data) {
  return data.size() > 4 && data.compare(0, 2, "\xff\xd8") == 0 &&
         data.compare(data.size() - 2, 2, "\xff\xd9") == 0;
}

// Real files in a private folder; the file service is the in-memory fake,
// told which sources exist, so the handler's own existence check is seen
// apart from the manager's.
class ImageCompressionResourceHandlerTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to "/tmp".
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/tsq_imgreq_XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs writable storage, and afterwards the
    // pattern holds the folder's real name.
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    folder_ = pattern;
    // The space in the name makes each conversion depend on the path being decoded.
    source_ = folder_ + "/in put.png";
    destination_ = folder_ + "/out.jpg";
    // 16 by 12 pixels of 4 bytes make 768 bytes, all starting as opaque white.
    std::vector<uint8_t> bgra(16 * 12 * 4, 0xff);
    // Only the blue byte of each pixel changes, to its offset modulo 256: pixel 1 gets 4, pixel 63
    // gets 252 and pixel 64 starts at 0 again.
    for (size_t i = 0; i < bgra.size(); i += 4)
      bgra[i] = static_cast<uint8_t>(i);
    std::string png;
    ASSERT_TRUE(core::ConvertBGRAImageToPng(bgra.data(), 16, 12, 8, 16 * 4,
                                            nullptr, &png));
    WriteFile(source_, png);
    files_->files[source_] = png;
  }

  void TearDown() override {
    // A test that converted nothing has no destination, and unlink then simply fails. Both files
    // must be gone before rmdir, which removes only an empty folder.
    for (const std::string& path : {source_, destination_})
      unlink(path.c_str());
    rmdir(folder_.c_str());
  }

  // "convert-png-to-jpeg" of the fixture, the paths percent-encoded as the
  // web app sends them.
  std::string ConvertQuery(int quality, bool overwrite) const {
    // The boolean comes last on purpose of use: callers change it by replacing the final four
    // characters or by appending to the query.
    return "method=convert-png-to-jpeg&quality=" + std::to_string(quality) +
           "&source-path=" + Encode(source_) +
           "&dest-path=" + Encode(destination_) +
           "&overwrite-cache=" + (overwrite ? "true" : "false");
  }

  static std::string Encode(const std::string& path) {
    std::string out;
    // Only slash and space are encoded and other characters pass unchanged: "/tmp/in put.png"
    // becomes "%2Ftmp%2Fin%20put.png".
    for (char c : path) {
      if (c == '/')
        out += "%2F";
      else if (c == ' ')
        out += "%20";
      else
        out += c;
    }
    return out;
  }

  HandlerAnswer Send(const std::string& query) {
    return DriveRequest(new ImageCompressionResourceHandler(manager_, files_),
                        MakeRequest(kApi + query, "GET"));
  }

  std::string folder_;
  std::string source_;
  std::string destination_;
  scoped_refptr<CountingManager> manager_ = new CountingManager();
  scoped_refptr<MemoryFileIOManager> files_ = new MemoryFileIOManager();
};

TEST_F(ImageCompressionResourceHandlerTest, ConvertsAndReusesTheCache) {
  // The decode count is a running total, so the steps depend on their order. Overwriting raises it
  // from 1 to 2, clearing leaves it at 2, and the next conversion finds no cached picture and
  // makes it 3.
  struct Step {
    const char* what;
    std::string query;
    int status;
    int decodes_after;
  } steps[] = {
      {"first conversion decodes", ConvertQuery(80, false), 200, 1},
      {"another quality uses the cache", ConvertQuery(40, false), 200, 1},
      {"overwrite-cache decodes again", ConvertQuery(40, true), 200, 2},
      {"clear-cache", "method=clear-cache", 200, 2},
      {"after clear-cache the source is decoded again", ConvertQuery(60, false),
       200, 3},
      {"methods in any letter case", "method=Clear-Cache", 200, 3},
      {"TRUE in capitals",
       ConvertQuery(70, true).replace(ConvertQuery(70, true).size() - 4, 4,
                                      "TRUE"),
       200, 4},
      {"a malformed boolean", ConvertQuery(60, false) + "x", 400, 4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    HandlerAnswer answer = Send(step.query);
    EXPECT_EQ(step.status, answer.status);
    EXPECT_EQ("", answer.body);
    EXPECT_EQ("0", answer.Header("Content-Length"));
    EXPECT_EQ(step.decodes_after, manager_->decodes);
  }
  // The last request was refused with 400, so this is the file from the conversion before it,
  // still whole.
  EXPECT_TRUE(IsJpeg(ReadFile(destination_)));
}

TEST_F(ImageCompressionResourceHandlerTest, FailuresKeepTheDestination) {
  // A marker text: finding it again later proves that a failed request did not write the
  // destination.
  WriteFile(destination_, "old");
  // Quality 150 passes the parameter check and fails in the encoder.
  EXPECT_EQ(500, Send(ConvertQuery(150, false)).status);
  // The decode had succeeded before the encoder refused the quality, so the cache now holds the
  // source. The check of the cached path below relies on that.
  EXPECT_EQ(1, manager_->decodes);
  EXPECT_EQ("old", ReadFile(destination_));
  // A source the file service does not know answers 404 without touching
  // the manager or its cache.
  files_->files.erase(source_);
  EXPECT_EQ(404, Send(ConvertQuery(80, true)).status);
  EXPECT_EQ(1, manager_->decodes);
  uint32_t width = 0;
  uint32_t height = 0;
  std::string cached;
  manager_->GetCachedImageInfo(&width, &height, &cached);
  // The 404 request asked to overwrite the cache, yet the earlier picture is still there.
  EXPECT_EQ(source_, cached);
  EXPECT_EQ("old", ReadFile(destination_));
  // A file that is not a PNG.
  files_->files[source_] = "x";
  // The fake knows the source again, so the request passes the existence check and fails on the
  // content of the real file.
  WriteFile(source_, "not a png");
  // Overwriting is needed here: without it the good picture still cached for this path would be
  // used and the bad file never read.
  EXPECT_EQ(500, Send(ConvertQuery(80, true)).status);
  EXPECT_EQ("old", ReadFile(destination_));
}

TEST_F(ImageCompressionResourceHandlerTest, BadRequestsAnswer400) {
  // Both fragments begin with "&", so a case can leave either out and still have a well-formed
  // query.
  const std::string source = "&source-path=" + Encode(source_);
  const std::string destination = "&dest-path=" + Encode(destination_);
  // The log text shows which check refused the query. For a conversion it is the name of the one
  // parameter that is missing or malformed, the others being good.
  struct Case {
    std::string query;
    const char* log;
  } cases[] = {
      {"", "Image compression request url malformed"},
      {"method", "Image compression request url malformed"},
      {"quality=80", "Missing method in image compression request"},
      {"method=resize", "Invalid image compression request method"},
      {"method=convert-png-to-jpeg&quality=80" + source +
           "&overwrite-cache=false",
       "dest-path"},
      {"method=convert-png-to-jpeg" + source + destination +
           "&overwrite-cache=false",
       "quality"},
      {"method=convert-png-to-jpeg&quality=high" + source + destination +
           "&overwrite-cache=false",
       "quality"},
      {"method=convert-png-to-jpeg&quality=80" + destination +
           "&overwrite-cache=false",
       "source-path"},
      {"method=convert-png-to-jpeg&quality=80" + source + destination,
       "overwrite-cache"},
      {"method=convert-png-to-jpeg&quality=80" + source + destination +
           "&overwrite-cache=yes",
       "overwrite-cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // A new capture for each case, so a message from an earlier case cannot satisfy this one.
    core::test::LogCapture log;
    HandlerAnswer answer = Send(c.query);
    EXPECT_EQ(400, answer.status);
    EXPECT_EQ("", answer.body);
    EXPECT_NE(std::string::npos, log.Text().find(c.log)) << log.Text();
  }
  // No refused query reached the manager or left any content at the destination.
  EXPECT_EQ(0, manager_->decodes);
  EXPECT_EQ("", ReadFile(destination_));
}

TEST_F(ImageCompressionResourceHandlerTest, MissingCollaboratorsAnswer500) {
  // The first round has no manager and the second no file service, which shows that either one
  // missing is enough for a 500.
  for (bool with_manager : {false, true}) {
    SCOPED_TRACE(with_manager);
    core::test::LogCapture log;
    HandlerAnswer answer = DriveRequest(
        new ImageCompressionResourceHandler(with_manager ? manager_ : nullptr,
                                            with_manager ? nullptr : files_),
        MakeRequest(kApi + ConvertQuery(80, false), "GET"));
    EXPECT_EQ(500, answer.status);
    EXPECT_NE(std::string::npos,
              log.Text().find(
                  "Compression resource handler contains null properties."));
  }
  // Bad parameters are found before missing collaborators.
  HandlerAnswer answer =
      DriveRequest(new ImageCompressionResourceHandler(nullptr, nullptr),
                   MakeRequest(std::string(kApi) + "method=nothing", "GET"));
  EXPECT_EQ(400, answer.status);
}

// The client drops its manager at every page load; a request that was
// already given it keeps it alive until its conversion is done.
TEST_F(ImageCompressionResourceHandlerTest, RequestKeepsTheManagerAlive) {
  // Made separately from the fixture's manager, which the fixture would keep alive and so hide a
  // missing reference in the handler.
  scoped_refptr<ImageCompressionManager> client_reference =
      ImageCompressionManager::Create();
  CefRefPtr<ImageCompressionResourceHandler> handler =
      new ImageCompressionResourceHandler(client_reference, files_);
  // From here the test holds no reference of its own, so the conversion depends on the one the
  // handler took.
  client_reference = nullptr;
  EXPECT_EQ(
      200,
      DriveRequest(handler, MakeRequest(kApi + ConvertQuery(80, false), "GET"))
          .status);
  EXPECT_TRUE(IsJpeg(ReadFile(destination_)));
}

// Needs no fixture, because the parser is static and touches no files.
TEST(ImageCompressionMethodTest, ParsesMethodNames) {
  // The trailing space, the bare "convert" and the empty text show that neither a longer nor a
  // shorter text counts as a match.
  struct Case {
    const char* text;
    ImageCompressionResourceHandler::Method method;
  } cases[] = {
      {"convert-png-to-jpeg",
       ImageCompressionResourceHandler::kConvertPngToJpeg},
      {"CONVERT-PNG-TO-JPEG",
       ImageCompressionResourceHandler::kConvertPngToJpeg},
      {"clear-cache", ImageCompressionResourceHandler::kClearCache},
      {"clear-cache ", ImageCompressionResourceHandler::kNoMethod},
      {"convert", ImageCompressionResourceHandler::kNoMethod},
      {"", ImageCompressionResourceHandler::kNoMethod},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.method,
              ImageCompressionResourceHandler::ParseMethodString(c.text));
  }
}

// A page converts through the engine: every answer, good or bad, has no
// body and says so.
TEST_F(ImageCompressionResourceHandlerTest, ServesThePageThroughTheEngine) {
  // Declared before the browser, so it is destroyed after it.
  tsq_platform::cef_engine::InProcessEngine engine;
  ASSERT_TRUE(engine.started());
  // The page itself comes from this fixed answer, so that there is a document to fetch from; only
  // the fetches below are meant for the handler.
  engine.SetNetworkResponse("https://app.example/", 200, "text/html",
                            "<html></html>");
  // The client makes a new handler for each request it is asked about. The lambda captures by
  // reference, so the fixture's manager and files must outlive the browser.
  CefRefPtr<CefBrowser> browser = engine.CreateBrowser(
      new test::HandlerTestClient([&](CefRefPtr<CefRequest>) {
        return CefRefPtr<CefResourceHandler>(
            new ImageCompressionResourceHandler(manager_, files_));
      }),
      "https://app.example/");
  ASSERT_TRUE(browser);
  auto page = engine.page(browser);
  // The first step writes the JPEG. Quality 200 then fails in the encoder and must not damage it,
  // since the file is checked after the loop.
  struct Step {
    std::string query;
    int status;
  } steps[] = {
      {ConvertQuery(90, false), 200},
      {ConvertQuery(200, false), 500},
      {"method=clear-cache", 200},
      {"method=nothing", 400},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.query);
    auto response = page.Fetch(kApi + step.query);
    // An error status is still a completed fetch; this tells a 500 from the handler apart from a
    // request that was never answered.
    ASSERT_TRUE(response.completed);
    EXPECT_EQ(step.status, response.status);
    EXPECT_EQ("", response.body);
    EXPECT_EQ("0", response.Header("Content-Length"));
  }
  EXPECT_TRUE(IsJpeg(ReadFile(destination_)));
}

}  // namespace
}  // namespace tsq_shell
