/*
 * Checks ReadRequestPostData with requests built by hand from byte and file elements. The helpers
 * Bytes, File and Post make the requests, and the fixture supplies a real file in a temporary
 * folder with a manager to read it. One test covers how elements are joined, the other that a
 * failure leaves the output string alone and is logged.
 */
#include "shell/resource_handler/cef_utilities.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cef/cef_request.h"
#include "shell/core/test/fake_file_io_manager.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::cef_utilities {
namespace {

using ::testing::HasSubstr;

CefRefPtr<CefPostDataElement> Bytes(const std::string& bytes) {
  CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
  element->SetToBytes(bytes.size(), bytes.data());
  return element;
}

CefRefPtr<CefPostDataElement> File(const std::string& path) {
  CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
  element->SetToFile(path);
  return element;
}

// An empty list still attaches a post data object, which makes "no elements" a readable empty
// body, unlike a request without post data.
CefRefPtr<CefRequest> Post(
    const std::vector<CefRefPtr<CefPostDataElement>>& elements) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetMethod("POST");
  CefRefPtr<CefPostData> post_data = CefPostData::Create();
  for (const auto& element : elements)
    post_data->AddElement(element);
  request->SetPostData(post_data);
  return request;
}

class ReadRequestPostDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/tsq_post_XXXXXX";
    // mkdtemp replaces the six X characters in place, so `pattern` holds the real folder name
    // afterwards. The members are set only once that worked.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    file_ = folder_ + "/upload.bin";
    // The length is given because of the null character inside: 4 + 1 + 4 = 9 bytes. Without it
    // the string would stop after "FILE".
    std::ofstream(file_, std::ios::binary) << std::string("FILE\0DATA", 9);
  }
  void TearDown() override {
    // The error code overload does not throw on a file system error, so a failed clean-up does not
    // fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string folder_;
  std::string file_;
  scoped_refptr<file_io::FileIOManagerBase> manager_ =
      new file_io::test::StatOnlyFileIOManager();
};

TEST_F(ReadRequestPostDataTest, JoinsTheElementsInOrder) {
  // At 10000 bytes this exceeds the 4096-byte scratch buffer and forces it to grow between two
  // small elements.
  std::string big(10000, 'b');  // larger than the first scratch buffer
  struct Case {
    const char* what;
    std::vector<CefRefPtr<CefPostDataElement>> elements;
    std::string body;
  } cases[] = {
      {"two byte elements", {Bytes("ab"), Bytes("cd")}, "abcd"},
      {"no elements", {}, ""},
      {"an empty byte element", {Bytes("x"), Bytes(""), Bytes("y")}, "xy"},
      {"a large element",
       {Bytes("<"), Bytes(big), Bytes(">")},
       "<" + big + ">"},
      {"a file between bytes",
       {Bytes("["), File(file_), Bytes("]")},
       std::string("[FILE\0DATA]", 11)},
  };
  for (Case& c : cases) {
    // Old contents must be replaced, not appended to: with "stale" kept, the first case would give
    // "staleabcd".
    std::string body = "stale";
    EXPECT_TRUE(ReadRequestPostData(Post(c.elements), &body, manager_))
        << c.what;
    EXPECT_EQ(body, c.body) << c.what;
  }
}

TEST_F(ReadRequestPostDataTest, FailuresLeaveTheBodyUnchanged) {
  // Set up before the loop so that it catches the messages of all cases, which are checked
  // together at the end.
  core::test::LogCapture log;
  struct Case {
    const char* what;
    CefRefPtr<CefRequest> request;
    // When false, a null manager is passed. In that case "a" has already been gathered when the
    // file element fails, so it shows that no partial body gets out.
    bool with_manager;
  } cases[] = {
      {"no request", nullptr, true},
      {"no post data", CefRequest::Create(), true},
      {"file without a manager", Post({Bytes("a"), File(file_)}), false},
      {"file that does not exist", Post({File(folder_ + "/missing")}), true},
      {"file element with no path", Post({File("")}), true},
      {"empty element", Post({CefPostDataElement::Create()}), true},
  };
  for (Case& c : cases) {
    std::string body = "unchanged";
    EXPECT_FALSE(ReadRequestPostData(c.request, &body,
                                     c.with_manager ? manager_ : nullptr))
        << c.what;
    EXPECT_EQ(body, "unchanged") << c.what;
  }
  // A null output pointer is refused even though the request itself is readable.
  EXPECT_FALSE(ReadRequestPostData(Post({Bytes("a")}), nullptr, manager_));
  std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("Failed to read XHR post data."));
  // The path in the message lets a maintainer see which file failed; the general message above it
  // does not name one.
  EXPECT_THAT(text, HasSubstr("Unable to read post data from file " + folder_ +
                              "/missing"));
}

}  // namespace
}  // namespace tsq_shell::cef_utilities
