/*
 * Sends whole requests through the "/api/directory" handler over an in-memory file manager and
 * compares the complete answer: status, MIME type, body and Content-Length. The table tests hand
 * their rows to RunCases, which builds a fresh StandardTree for each row, applies the row's setup,
 * drives one request and then lets the row's check look at what the file manager recorded. Log
 * output, refused requests and HEAD need other expectations, so those tests drive the handler
 * themselves.
 */
#include "shell/cef_objects/directory_resource_handler.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/core/test/fake_file_service.h"
#include "shell/core/test/log_capture.h"
#include "shell/resource_handler/test/resource_handler_driver.h"

namespace tsq_shell {
namespace {

using test::DriveRequest;
using test::HandlerAnswer;
using test::MakeRequest;
using test::MemoryFileIOManager;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr char kApi[] = "https://velkor-shell/api/directory";
// Bodies are compared as exact text, so an added blank or a changed member order in the answer
// fails a case.
constexpr char kTrue[] = "{\"success\":true}";
constexpr char kFalse[] = "{\"success\":false}";

// "/r" holds the folder icon file, a file, a folder and an item of unknown
// kind; "/r/sub" a folder and a file whose name needs escaping.
scoped_refptr<MemoryFileIOManager> StandardTree() {
  // Folders and listings are set up separately: "/r/empty" exists as a folder but is not in the
  // listing of "/r", so the read cases of "/r" never show it.
  scoped_refptr<MemoryFileIOManager> files = new MemoryFileIOManager();
  files->folders = {"/r", "/r/sub", "/r/sub/deeper", "/r/empty", "/other"};
  files->files = {{"/r/f.txt", "hello"}};
  // The answer to "times" is expected to hold 5000 and 7000: times are divided by 1000 and the
  // remainder 999 is cut off, not rounded up.
  files->times["/r"] = {5000999, 7000000};
  // Node takes kind, name, path, size, creation time, modification time and writability. The
  // Listings test expects the "Icon\r" entry to be left out and kind 7 to be listed as "unknown".
  files->listings["/r"] = {
      MemoryFileIOManager::Node(1, "Icon\r", "/r/Icon\r", 0, 0, 0, true),
      MemoryFileIOManager::Node(1, "f.txt", "/r/f.txt", 5, 1000, 2999, false),
      MemoryFileIOManager::Node(2, "sub", "/r/sub", 0, 3000, 4000, true),
      MemoryFileIOManager::Node(7, "odd", "/r/odd", 0, 0, 0, true),
  };
  // "/r/sub/deeper" has no listing of its own and is expected to read as an empty folder in the
  // recursive cases.
  files->listings["/r/sub"] = {
      MemoryFileIOManager::Node(2, "deeper", "/r/sub/deeper", 0, 0, 0, true),
      MemoryFileIOManager::Node(1, "q\"d\nx", "/r/sub/q\"d\nx", 12, 0, 0, true),
  };
  files->next_temp_folder = "/tmp/root/abc_123";
  return files;
}

// An empty query adds no "?" either, so the refusal case with "" sends the bare address.
CefRefPtr<CefRequest> Request(const std::string& query,
                              const std::string& method = "GET") {
  return MakeRequest(std::string(kApi) + (query.empty() ? "" : "?" + query),
                     method);
}

// One table row. The strings are borrowed pointers, so text passed through c_str(), as in the
// Listings test, must live until RunCases returns.
struct Case {
  const char* query;
  int status;
  const char* mime;
  const char* answer;
  // Runs after the answer was compared and sees the file manager as the request left it; null
  // skips it.
  std::function<void(MemoryFileIOManager*)> check = nullptr;
  // Runs before the request, to bring the fresh tree into a failing state; null leaves the
  // standard tree.
  std::function<void(MemoryFileIOManager*)> setup = nullptr;
};

void RunCases(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The EXPECT checks do not end the loop, so the trace is what tells which row a failure
    // belongs to.
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.query);
    scoped_refptr<MemoryFileIOManager> files = StandardTree();
    if (c.setup)
      c.setup(files.get());
    // The handler gets its own reference while `files` keeps the tree alive, so the row's check
    // can still read the recorded calls afterwards.
    HandlerAnswer answer =
        DriveRequest(new DirectoryResourceHandler(files), Request(c.query));
    EXPECT_FALSE(answer.cancelled);
    // Stays false because the answer is not ready when the request is opened; it follows once the
    // worker calls Continue.
    EXPECT_FALSE(answer.handle_request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.mime_type, c.mime);
    EXPECT_EQ(answer.body, c.answer);
    // The expected length comes from the row's body, so an answer without a body must still carry
    // the header with "0".
    EXPECT_EQ(answer.Header("Content-Length"),
              std::to_string(std::string(c.answer).size()));
    if (c.check)
      c.check(files.get());
  }
}

// Compares the full list of recorded calls in order. Calls({}) therefore proves that a refused
// request reached no recorded operation. The list is captured by value because the returned lambda
// outlives the argument.
auto Calls(std::vector<std::string> expected) {
  return
      [=](MemoryFileIOManager* files) { EXPECT_EQ(files->Calls(), expected); };
}

// Only the changing operations fail; existence tests still succeed, so a request gets past its
// checks and its failure shows as "success":false with status 200.
void FailChanges(MemoryFileIOManager* files) {
  files->fail_changes = true;
}

// "exists" and "empty" answer by status alone: 200 for yes, 204 for no, without body or MIME type.
// The rows also fix that method names ignore case, that %2F in a path is decoded, and that a file
// or a missing path does not count as an existing folder.
TEST(DirectoryResourceHandlerTest, TestsAndTimes) {
  RunCases({
      {"method=exists&path=/r", 200, "", ""},
      {"method=EXISTS&path=%2Fr%2Fsub", 200, "", ""},
      {"method=exists&path=/r/f.txt", 204, "", ""},
      {"method=exists", 204, "", ""},
      {"method=times&path=/r", 204, "text/json",
       "{\"creationDate\":\"5000\",\"modifiedDate\":\"7000\"}"},
      {"method=Times&path=/missing", 404, "text/json", ""},
      {"method=times&path=/r", 500, "text/json", "", nullptr,
       [](MemoryFileIOManager* files) { files->unreadable_times = {"/r"}; }},
      {"method=empty&path=/r/empty", 200, "", ""},
      {"method=empty&path=/r", 204, "", ""},
  });
}

// Separates two kinds of failure: a request refused beforehand gets 400 or 404, an empty body and
// no recorded call, while a change that was tried and failed gets 200 with "success":false.
// Deleting goes to the trash unless "move-to-trash=false" is given, and a copy onto an existing
// folder needs "overwrite".
TEST(DirectoryResourceHandlerTest, Changes) {
  RunCases({
      {"method=create&path=/new/folder", 200, "text/json", kTrue,
       Calls({"CreateDirectory /new/folder"})},
      {"method=create&path=/r", 400, "text/json", "", Calls({})},
      {"method=create&path=/new", 200, "text/json", kFalse, nullptr,
       FailChanges},
      {"method=delete&path=/r/sub", 200, "text/json", kTrue,
       Calls({"DeleteDirectory /r/sub trash"})},
      {"method=DELETE&path=/r/sub&move-to-trash=false", 200, "text/json", kTrue,
       Calls({"DeleteDirectory /r/sub remove"})},
      {"method=delete&path=/missing", 404, "text/json", "", Calls({})},
      {"method=copy&source-path=/r&dest-path=/copy", 200, "text/json", kTrue,
       Calls({"CopyDirectory /r /copy"})},
      {"method=copy&source-path=/r&dest-path=/other", 400, "text/json", "",
       Calls({})},
      {"method=copy&source-path=/r&dest-path=/other&overwrite=TRUE", 200,
       "text/json", kTrue, Calls({"CopyDirectory /r /other overwrite"})},
      {"method=copy&source-path=/r", 400, "text/json", "", Calls({})},
      {"method=copy&source-path=/missing&dest-path=/x", 404, "text/json", "",
       Calls({})},
      {"method=move&source-path=/r/sub&dest-path=%2Fmoved%20here", 200,
       "text/json", kTrue, Calls({"MoveDirectory /r/sub /moved here"})},
      {"method=move&source-path=/r/sub&dest-path=/other", 400, "text/json", "",
       Calls({})},
      {"method=move&source-path=/r/sub", 400, "text/json", "", Calls({})},
      {"method=Move&source-path=/missing&dest-path=/x", 404, "text/json", "",
       Calls({})},
      {"method=move&source-path=/r/sub&dest-path=/x", 200, "text/json", kFalse,
       nullptr, FailChanges},
  });
}

// "createTemp" always answers with a "path" member, empty when no folder could be made.
// "removeTemp" accepts folders only, so the existing file "/r/f.txt" gets 404 just like a missing
// path.
TEST(DirectoryResourceHandlerTest, TemporaryFolders) {
  RunCases({
      {"method=createTemp", 200, "text/json",
       "{\"success\":true,\"path\":\"/tmp/root/abc_123\"}"},
      {"method=CREATETEMP", 200, "text/json",
       "{\"success\":false,\"path\":\"\"}", nullptr, FailChanges},
      {"method=removeTemp&path=/r/empty", 200, "text/json", kTrue,
       [](MemoryFileIOManager* files) {
         EXPECT_THAT(files->removed_temp_folders, ElementsAre("/r/empty"));
       }},
      {"method=removeTemp&path=/missing", 404, "text/json", "", Calls({})},
      {"method=removeTemp&path=/r/f.txt", 404, "text/json", "", Calls({})},
      {"method=removeTemp&path=/r", 200, "text/json", kFalse, nullptr,
       FailChanges},
  });
}

// The expected texts are put together from shared pieces, so the flat and the recursive answer
// differ only in the "contents" of "sub".
TEST(DirectoryResourceHandlerTest, Listings) {
  // Numbers and the writable flag are expected as strings, and times are cut to whole thousands:
  // 1000 becomes "1" and 2999 becomes "2".
  const std::string f_txt =
      "{\"type\":\"file\",\"name\":\"f.txt\",\"uri\":\"/r/f.txt\",\"size\":"
      "\"5\",\"creationDate\":\"1\",\"modifiedDate\":\"2\",\"writable\":"
      "\"false\",\"contents\":[]}";
  const std::string sub_head =
      "{\"type\":\"directory\",\"name\":\"sub\",\"uri\":\"/r/sub\",\"size\":"
      "\"0\",\"creationDate\":\"3\",\"modifiedDate\":\"4\",\"writable\":"
      "\"true\",";
  const std::string odd =
      "{\"type\":\"unknown\",\"name\":\"odd\",\"uri\":\"/r/odd\",\"size\":"
      "\"0\",\"creationDate\":\"0\",\"modifiedDate\":\"0\",\"writable\":"
      "\"true\",\"contents\":[]}";
  const std::string sub_contents =
      "\"contents\":[{\"type\":\"directory\",\"name\":\"deeper\",\"uri\":"
      "\"/r/sub/deeper\",\"size\":\"0\",\"creationDate\":\"0\","
      "\"modifiedDate\":\"0\",\"writable\":\"true\",\"contents\":[]},"
      "{\"type\":\"file\",\"name\":\"q\\\"d\\u000Ax\",\"uri\":"
      "\"/r/sub/q\\\"d\\u000Ax\",\"size\":\"12\",\"creationDate\":\"0\","
      "\"modifiedDate\":\"0\",\"writable\":\"true\",\"contents\":[]}]";
  // Without recursion a subfolder still has a "contents" member, as an empty array.
  const std::string flat = "{\"success\":true,\"contents\":[" + f_txt + "," +
                           sub_head + "\"contents\":[]}," + odd + "]}";
  const std::string deep = "{\"success\":true,\"contents\":[" + f_txt + "," +
                           sub_head + sub_contents + "}," + odd + "]}";
  const char kFailed[] = "{\"success\":false,\"contents\":[]}";
  // The slow folder lies two levels below "/r", so its time-out has to travel up through "/r/sub"
  // to fail the whole answer.
  auto sub_times_out = [](MemoryFileIOManager* files) {
    files->listing_timeouts = {"/r/sub/deeper"};
  };
  RunCases({
      {"method=read&path=/r", 200, "text/json", flat.c_str()},
      {"method=Read&path=/r&recursive=no", 200, "text/json", flat.c_str()},
      {"method=read&path=/r&recursive=True", 200, "text/json", deep.c_str()},
      {"method=read&path=/r/empty", 200, "text/json",
       "{\"success\":true,\"contents\":[]}"},
      {"method=read&path=/r/f.txt", 404, "text/json", ""},
      {"method=read&path=/missing", 404, "text/json", ""},
      // A time-out anywhere in the walk fails the whole listing.
      {"method=read&path=/r&recursive=true", 200, "text/json", kFailed, nullptr,
       sub_times_out},
      // Without recursion the slow folder is never read.
      {"method=read&path=/r", 200, "text/json", flat.c_str(), nullptr,
       sub_times_out},
  });

  // Every listing is valid JSON, names that need escaping included.
  nlohmann::json parsed = nlohmann::json::parse(deep, nullptr, false);
  // The parser was told not to throw, so bad text arrives as a discarded value and must be caught
  // before it is indexed.
  ASSERT_FALSE(parsed.is_discarded());
  // Index 1 is "sub", since the icon file is left out and "f.txt" comes first; its second entry
  // must give back the original name after parsing.
  EXPECT_EQ(parsed["contents"][1]["contents"][1]["name"], "q\"d\nx");
}

// An entry of unknown kind does not fail the listing: the request still answers 200, and the entry
// leaves a trace in the log.
TEST(DirectoryResourceHandlerTest, UnknownEntriesAreLogged) {
  scoped_refptr<MemoryFileIOManager> files = StandardTree();
  core::test::LogCapture log;
  HandlerAnswer answer = DriveRequest(new DirectoryResourceHandler(files),
                                      Request("method=read&path=/r"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_THAT(log.Text(),
              HasSubstr("Unknown entry type encountered while reading "
                        "directory"));
}

// A missing or unrecognised method gets 501, and a handler without a file manager gets 500 even
// for a valid method. Opening succeeds in both situations, so the web app receives a status
// instead of a cancelled request.
TEST(DirectoryResourceHandlerTest, RefusedRequestsAreAnsweredByTheWorker) {
  struct Refusal {
    const char* query;
    bool manager;
    int status;
  };
  const Refusal cases[] = {
      {"", true, 501},
      {"path=/r", true, 501},
      {"method=list&path=/r", true, 501},
      {"method=exists&path=/r", false, 500},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.query);
    scoped_refptr<MemoryFileIOManager> files = StandardTree();
    HandlerAnswer answer =
        DriveRequest(new DirectoryResourceHandler(c.manager ? files : nullptr),
                     Request(c.query));
    EXPECT_TRUE(answer.opened);
    EXPECT_FALSE(answer.handle_request);
    EXPECT_FALSE(answer.cancelled);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.mime_type, "");
    EXPECT_EQ(answer.body, "");
    EXPECT_THAT(files->Calls(), IsEmpty());
  }
}

// A HEAD request performs its method and gets the headers of the whole
// answer, but no body: HTTP allows none in an answer to HEAD.
TEST(DirectoryResourceHandlerTest, HeadGetsTheHeadersOfTheWholeAnswer) {
  scoped_refptr<MemoryFileIOManager> files = StandardTree();
  HandlerAnswer answer = DriveRequest(new DirectoryResourceHandler(files),
                                      Request("method=createTemp", "HEAD"));
  const std::string body = "{\"success\":true,\"path\":\"/tmp/root/abc_123\"}";
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Length"), std::to_string(body.size()));
  // The body length given to the engine is 0 although the Content-Length header states the full
  // size.
  EXPECT_EQ(answer.response_length, 0);
  EXPECT_EQ(answer.body, "");
  // Proves that the temporary folder was really requested, not just that the headers look right.
  EXPECT_THAT(files->Calls(), Contains(HasSubstr("CreateTempFolder")));
}

}  // namespace
}  // namespace tsq_shell
