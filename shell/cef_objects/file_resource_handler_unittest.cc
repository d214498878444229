/*
 * Drives FileResourceHandler through whole requests and checks both the HTTP answer and what
 * happened to an in-memory file manager. Request builds the query and body, Drive runs a new
 * handler on them, and the returned HandlerAnswer holds the status, headers and body to compare.
 * Table rows go through RunCases, which takes a new StandardFiles for each run, so no row sees the
 * changes of another. Tests that need a lowered limit, another application mode, a broken body or
 * special headers build their handler or request themselves. The expected texts are exact, so a
 * change in the field order or quoting of an answer fails here.
 */
#include "shell/cef_objects/file_resource_handler.h"

#include <algorithm>
#include <cstring>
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
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr char kApi[] = "https://velkor-shell/api/file";

// How a body reaches the handler: whole, or as a stream that arrives while
// it is read (a large upload, which must be answered the same).
enum class BodyPath { kWhole, kStreamed };

// A stream whose bytes end early: it is never at its end.
class CutStream : public CefReadHandler {
 public:
  // The bytes handed in are all that ever arrives; the length the request claims is set separately
  // and may be larger.
  explicit CutStream(std::string bytes) : bytes_(std::move(bytes)) {}
  // Returns the number of whole items, as fread does, and 0 once the bytes are used up. A 0 here
  // while Eof still answers 0 is how the reader can tell a cut transfer from a finished one.
  size_t Read(void* ptr, size_t size, size_t n) override {
    const size_t count = std::min(size * n, bytes_.size() - offset_);
    memcpy(ptr, bytes_.data() + offset_, count);
    offset_ += count;
    return count / size;
  }
  // Refuses to move, so a reader can take the bytes only once and in order.
  int Seek(int64_t, int) override { return -1; }
  int64_t Tell() override { return static_cast<int64_t>(offset_); }
  int Eof() override { return 0; }
  bool MayBlock() override { return true; }

 private:
  std::string bytes_;
  size_t offset_ = 0;
  IMPLEMENT_REFCOUNTING(CutStream);
};

// An empty body leaves the request without any post data, so both values of BodyPath then give the
// same request. The query is appended as it stands: a test that needs escapes such as %20 must
// write them itself.
CefRefPtr<CefRequest> Request(const std::string& query,
                              const std::string& body = "",
                              const std::string& method = "POST",
                              BodyPath path = BodyPath::kWhole) {
  CefRefPtr<CefRequest> request = MakeRequest(
      std::string(kApi) + (query.empty() ? "" : "?" + query), method);
  if (!body.empty()) {
    CefRefPtr<CefPostData> post = CefPostData::Create();
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    if (path == BodyPath::kStreamed) {
      // The stream is announced with its exact length, so this is an upload that arrives complete;
      // CutStream covers the one that does not.
      element->SetToStream(
          CefStreamReader::CreateForData(body.data(), body.size()),
          static_cast<int64_t>(body.size()));
    } else {
      element->SetToBytes(body.size(), body.data());
    }
    post->AddElement(element);
    request->SetPostData(post);
  }
  return request;
}

// The folder every case starts from.
scoped_refptr<MemoryFileIOManager> StandardFiles() {
  // The contents are chosen for the tests: a.txt and b.txt are equal, while c.txt has the same
  // length of 5 but other bytes, so sizes alone cannot tell a.txt from c.txt. The name with a
  // space is for URI-decoding, and /d/out is the existing target folder for unzip.
  scoped_refptr<MemoryFileIOManager> files = new MemoryFileIOManager();
  files->folders = {"/d", "/d/out"};
  files->files = {{"/d/a.txt", "hello"},    {"/d/b.txt", "hello"},
                  {"/d/c.txt", "other"},    {"/d/link.txt", "linked"},
                  {"/d/a b.txt", "spaced"}, {"/d/archive.zip", "PK"}};
  files->symlinks = {"/d/link.txt"};
  files->read_only = {"/d/c.txt"};
  // Neither value is a multiple of 1000, so the times test also shows that the handler drops the
  // remainder: 1500999 becomes 1500 and 2000500 becomes 2000.
  files->times["/d/a.txt"] = {1500999, 2000500};
  return files;
}

// Makes a new handler for every call, since a handler answers one request only. The file manager
// is shared with the caller, who can inspect it afterwards.
HandlerAnswer Drive(scoped_refptr<MemoryFileIOManager> files,
                    CefRefPtr<CefRequest> request,
                    ApplicationMode mode = kNormalMode) {
  return DriveRequest(new FileResourceHandler(files, mode), request);
}

// One row of a table. The text members are plain pointers, so a body built at run time must live
// in a string that outlasts the RunCases call. A row that needs only a setup passes nullptr for
// the check before it.
struct Case {
  const char* query;
  const char* body;
  int status;
  const char* answer;  // the exact body
  // Checks what the request did to the files.
  std::function<void(MemoryFileIOManager*)> check = nullptr;
  // Prepares the files beyond the standard ones.
  std::function<void(MemoryFileIOManager*)> setup = nullptr;
};

// Every case runs with its body whole and streamed, with the same answer.
void RunCases(const std::vector<Case>& cases) {
  // Counts two runs per row: i / 2 picks the row and i % 2 the way the body travels, so i = 5 is
  // row 2 streamed.
  for (size_t i = 0; i < cases.size() * 2; ++i) {
    const Case& c = cases[i / 2];
    const BodyPath path = i % 2 ? BodyPath::kStreamed : BodyPath::kWhole;
    SCOPED_TRACE(testing::Message()
                 << "case " << i / 2 << ": " << c.query << " body " << c.body
                 << (path == BodyPath::kStreamed ? " streamed" : " whole"));
    // The setup must run on the new files before the request and the check after it; sharing the
    // files between the two runs would make the second create of the same path fail.
    scoped_refptr<MemoryFileIOManager> files = StandardFiles();
    if (c.setup)
      c.setup(files.get());
    HandlerAnswer answer = Drive(files, Request(c.query, c.body, "POST", path));
    EXPECT_FALSE(answer.cancelled);
    EXPECT_EQ(answer.status, c.status);
    // Holds for refusals such as 400 and 404 too, since a worker has run. Requests answered
    // without a worker carry no type and therefore cannot be tested with this function.
    EXPECT_EQ(answer.mime_type, "text/json");
    EXPECT_EQ(answer.body, c.answer);
    // The length must match the body even with status 204, which normally has none, because the
    // web app reads JSON from those answers.
    EXPECT_EQ(answer.Header("Content-Length"),
              std::to_string(std::string(c.answer).size()));
    if (c.check)
      c.check(files.get());
  }
}

// Returns a check for a Case row. The path is tested first because operator[] on the map would add
// a missing file as an empty one, and a row that expects empty content would then pass wrongly.
auto Content(const char* path, const char* expected) {
  return [=](MemoryFileIOManager* files) {
    ASSERT_TRUE(files->files.count(path)) << path;
    EXPECT_EQ(files->files[path], expected);
  };
}

// Uses count rather than operator[], which would create the very entry that is being ruled out.
auto Absent(const char* path) {
  return [=](MemoryFileIOManager* files) {
    EXPECT_EQ(files->files.count(path), 0u) << path;
  };
}

// Compares the whole list of recorded calls, in order. Calls({}) therefore states that the request
// was refused before it reached a recorded operation of the file manager.
auto Calls(std::vector<std::string> expected) {
  return
      [=](MemoryFileIOManager* files) { EXPECT_EQ(files->Calls(), expected); };
}

// The value is a JSON boolean here, while the answers of a successful zip and of unzip carry it as
// a string, "true" or "false".
constexpr char kTrue[] = "{\"success\":true}";
constexpr char kFalse[] = "{\"success\":false}";

// Setup for rows where the request is valid but the file operation itself fails. Such rows expect
// the same status as on success, with only the body turning to false.
void FailChanges(MemoryFileIOManager* files) {
  files->fail_changes = true;
}

// The status alone is the answer: 200 for yes and 204 for no, with an empty body. A folder does
// not count as an existing file, and a missing "file" parameter is a no rather than an error.
// Method names match in any letter case.
TEST(FileResourceHandlerTest, Predicates) {
  RunCases({
      {"method=exists&file=/d/a.txt", "", 200, ""},
      {"method=EXISTS&file=/d/a.txt", "", 200, ""},
      {"method=eXiStS&file=%2Fd%2Fa%20b.txt", "", 200, ""},
      {"method=exists&file=/d/missing.txt", "", 204, ""},
      {"method=exists&file=/d", "", 204, ""},
      {"method=exists", "", 204, ""},
      {"method=writable&file=/d/a.txt", "", 200, ""},
      {"method=writable&file=/d/c.txt", "", 204, ""},
      {"method=writable&file=/d/missing.txt", "", 204, ""},
      {"method=isSymlink&file=/d/link.txt", "", 200, ""},
      {"method=issymlink&file=/d/a.txt", "", 204, ""},
  });
}

// Numbers are sent as JSON strings. A missing file gives 404 here, unlike the predicates, because
// there is no value to report.
TEST(FileResourceHandlerTest, TimesAndSize) {
  RunCases({
      {"method=times&file=/d/a.txt", "", 204,
       "{\"creationDate\":\"1500\",\"modifiedDate\":\"2000\"}"},
      {"method=Times&file=/d/missing.txt", "", 404, ""},
      {"method=times", "", 404, ""},
      {"method=size&file=/d/c.txt", "", 204, "{\"size\":\"5\"}"},
      {"method=SIZE&file=/d/missing.txt", "", 404, ""},
  });
}

// Create answers 201 and refuses an existing file with 400; save answers 204 and refuses a missing
// one with 404. An empty body is valid for both and gives an empty file. When the write fails the
// status stays 201 or 204, so a client has to read "success".
TEST(FileResourceHandlerTest, CreateAndSave) {
  RunCases({
      {"method=create&file=/d/new.txt", "new bytes", 201, kTrue,
       Content("/d/new.txt", "new bytes")},
      {"method=Create&file=/d/new.txt", "", 201, kTrue,
       Content("/d/new.txt", "")},
      {"method=create&file=/d/a.txt", "x", 400, "",
       Content("/d/a.txt", "hello")},
      {"method=create&file=/d/new.txt", "x", 201, kFalse, Absent("/d/new.txt"),
       FailChanges},
      {"method=save&file=/d/a.txt", "saved", 204, kTrue,
       Content("/d/a.txt", "saved")},
      {"method=save&file=%2Fd%2Fa%20b.txt", "saved", 204, kTrue,
       Content("/d/a b.txt", "saved")},
      {"method=SAVE&file=/d/a.txt", "", 204, kTrue, Content("/d/a.txt", "")},
      // Saving never creates a file.
      {"method=save&file=/d/missing.txt", "saved", 404, "",
       [](MemoryFileIOManager* files) {
         // The empty call list matters as well: it shows that the file was not created and then
         // removed again.
         EXPECT_EQ(files->files.count("/d/missing.txt"), 0u);
         EXPECT_THAT(files->Calls(), IsEmpty());
       }},
      {"method=save&file=/d/a.txt", "saved", 204, kFalse,
       Content("/d/a.txt", "hello"), FailChanges},
  });
}

// Deleting goes to the trash unless "move-to-trash" is "false" in any letter case; another value
// such as "no" keeps the default. Copy and rename refuse an existing target with 400, and copy
// accepts it once "overwrite" is true. A missing source gives 404, a copy without a target 400,
// and compare gives 404 when either file is missing.
TEST(FileResourceHandlerTest, DeleteCopyRenameCompare) {
  RunCases({
      {"method=delete&file=/d/a.txt", "", 204, kTrue,
       Calls({"DeleteFile /d/a.txt trash"})},
      {"method=delete&file=/d/a.txt&move-to-trash=FALSE", "", 204, kTrue,
       Calls({"DeleteFile /d/a.txt remove"})},
      {"method=delete&file=/d/a.txt&move-to-trash=no", "", 204, kTrue,
       Calls({"DeleteFile /d/a.txt trash"})},
      {"method=delete&file=/d/missing.txt", "", 404, "", Calls({})},
      {"method=delete&file=/d/a.txt", "", 204, kFalse, nullptr, FailChanges},
      {"method=copy&source-file=/d/a.txt&dest-file=/d/new.txt", "", 204, kTrue,
       Content("/d/new.txt", "hello")},
      {"method=copy&source-file=/d/a.txt&dest-file=/d/c.txt", "", 400, "",
       Content("/d/c.txt", "other")},
      {"method=copy&source-file=/d/a.txt&dest-file=/d/c.txt&overwrite=True", "",
       204, kTrue, Content("/d/c.txt", "hello")},
      {"method=copy&source-file=/d/a.txt", "", 400, "", Calls({})},
      {"method=copy&source-file=/d/missing.txt&dest-file=/d/new.txt", "", 404,
       "", Absent("/d/new.txt")},
      {"method=rename&source-file=/d/a.txt&dest-file=/d/new.txt", "", 204,
       kTrue,
       [](MemoryFileIOManager* files) {
         // Both halves are needed: a rename that left the source behind would look like a copy.
         EXPECT_EQ(files->files["/d/new.txt"], "hello");
         EXPECT_EQ(files->files.count("/d/a.txt"), 0u);
       }},
      {"method=rename&source-file=/d/a.txt&dest-file=/d/c.txt", "", 400, "",
       Content("/d/c.txt", "other")},
      {"method=rename&source-file=/d/missing.txt&dest-file=/d/x.txt", "", 404,
       ""},
      {"method=compare&file1=/d/a.txt&file2=/d/b.txt", "", 204, kTrue},
      {"method=COMPARE&file1=/d/a.txt&file2=/d/c.txt", "", 204, kFalse},
      {"method=compare&file1=/d/a.txt&file2=/d/missing.txt", "", 404, ""},
      {"method=compare&file1=/d/a.txt", "", 404, ""},
  });
}

// The raw size of 8 is the sum of the two entries: 3 bytes of the text "abc" and 5 of "hello" in
// /d/a.txt. The zip size of 77 comes from the fake manager, so the test shows that the handler
// passes it on.
TEST(FileResourceHandlerTest, Zip) {
  const char kGoodBody[] =
      "{\"entries\":[{\"sourceType\":\"string\",\"sourceValue\":\"abc\","
      "\"destinationName\":\"t.txt\"},{\"sourceType\":\"file\","
      "\"sourceValue\":\"/d/a.txt\",\"destinationName\":\"dir/a.txt\"}]}";
  // Checks that the order and the kind of the entries survive the parsing. The size assertion
  // comes first because the lines after it index into the list.
  auto entries_given = [](MemoryFileIOManager* files) {
    ASSERT_EQ(files->zipped_entries.size(), 2u);
    EXPECT_EQ(files->zipped_entries[0].kind, file_io::ZipEntry::kText);
    EXPECT_EQ(files->zipped_entries[0].content, "abc");
    EXPECT_EQ(files->zipped_entries[0].destination_name, "t.txt");
    EXPECT_EQ(files->zipped_entries[1].kind, file_io::ZipEntry::kFile);
    EXPECT_EQ(files->zipped_entries[1].source_path, "/d/a.txt");
    EXPECT_EQ(files->zipped_entries[1].destination_name, "dir/a.txt");
  };
  auto not_zipped = [](MemoryFileIOManager* files) {
    EXPECT_EQ(files->zipped_path, "<none>");
  };
  auto archive_size = [](MemoryFileIOManager* files) {
    files->zip_archive_size = 77;
  };
  // Builds a body with one entry and does no escaping, so the arguments must not hold quotes or
  // backslashes.
  auto entry = [](const char* type, const char* value, const char* name) {
    return std::string("{\"entries\":[{\"sourceType\":\"") + type +
           "\",\"sourceValue\":\"" + value + "\",\"destinationName\":\"" +
           name + "\"}]}";
  };
  // The source type is matched exactly, unlike the method name: "String" is refused where "string"
  // is accepted.
  const std::string string_type = entry("String", "abc", "t.txt");
  const std::string missing_file = entry("file", "/d/missing.txt", "t.txt");
  const std::string empty_value = entry("string", "", "t.txt");
  const std::string empty_name = entry("string", "abc", "");
  // The refused rows each break one rule: an unknown type, a source file that does not exist, an
  // empty value or name, an empty list, an object in place of the list, a body that is not an
  // object or not JSON, no body, and a number where a string belongs. All give 400 before anything
  // is zipped.
  RunCases({
      {"method=zip&file=/d/out.zip", kGoodBody, 204,
       "{\"success\":\"true\",\"zipSize\":\"77\",\"rawSize\":\"8\","
       "\"fileCount\":\"2\"}",
       [&](MemoryFileIOManager* files) {
         entries_given(files);
         EXPECT_EQ(files->zipped_path, "/d/out.zip");
       },
       archive_size},
      // No archive path: the size of an estimate.
      {"method=ZIP", kGoodBody, 204,
       "{\"success\":\"true\",\"zipSize\":\"77\",\"rawSize\":\"8\","
       "\"fileCount\":\"2\"}",
       [](MemoryFileIOManager* files) {
         // A request without "file" must reach the manager as a null path, not as an empty one.
         EXPECT_EQ(files->zipped_path, "<null>");
       },
       archive_size},
      {"method=zip&file=/d/out.zip", kGoodBody, 204, kFalse, nullptr,
       [](MemoryFileIOManager* files) { files->zip_succeeds = false; }},
      {"method=zip&file=/d/out.zip", string_type.c_str(), 400, "", not_zipped},
      {"method=zip&file=/d/out.zip", missing_file.c_str(), 400, "", not_zipped},
      {"method=zip&file=/d/out.zip", empty_value.c_str(), 400, "", not_zipped},
      {"method=zip&file=/d/out.zip", empty_name.c_str(), 400, "", not_zipped},
      {"method=zip&file=/d/out.zip", "{\"entries\":[]}", 400, "", not_zipped},
      {"method=zip&file=/d/out.zip", "{\"entries\":{}}", 400, "", not_zipped},
      {"method=zip&file=/d/out.zip", "[1,2]", 400, "", not_zipped},
      {"method=zip&file=/d/out.zip", "not json", 400, "", not_zipped},
      {"method=zip&file=/d/out.zip", "", 400, "", not_zipped},
      {"method=zip&file=/d/out.zip",
       "{\"entries\":[{\"sourceType\":\"string\",\"sourceValue\":5,"
       "\"destinationName\":\"t\"}]}",
       400, "", not_zipped},
  });
}

TEST(FileResourceHandlerTest, ZipLogsTheRefusedBody) {
  scoped_refptr<MemoryFileIOManager> files = StandardFiles();
  // Must exist before the request runs, or the message would be written before anything collects
  // it.
  core::test::LogCapture log;
  HandlerAnswer answer =
      Drive(files, Request("method=zip", "{\"entries\":[]}"));
  EXPECT_EQ(answer.status, 400);
  EXPECT_THAT(log.Text(),
              HasSubstr("FileResourceHandler failed to parse zip request "
                        "entries.\n{\"entries\":[]}"));
}

// Automation mode rounds to the nearest multiple of 1024 with halves going up, while normal mode
// reports exact bytes. With 512 added and the remainder cut off, 1500 gives 2012 and so 1024, 1600
// gives 2112 and so 2048, 511 gives 1023 and so 0, and 512 gives exactly 1024.
TEST(FileResourceHandlerTest, AutomationRoundsZipSizesToKilobytes) {
  struct SizeCase {
    uint64_t size;
    const char* rounded;
  };
  const SizeCase cases[] = {{1500, "1024"}, {1600, "2048"}, {511, "0"},
                            {512, "1024"},  {0, "0"},       {3072, "3072"}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.size);
    for (ApplicationMode mode : {kNormalMode, kAutomationMode}) {
      scoped_refptr<MemoryFileIOManager> files = StandardFiles();
      files->zip_archive_size = c.size;
      // The text of 1500 bytes fixes the raw size, so that this field is seen to be rounded as
      // well: 1024 in automation mode and 1500 otherwise.
      std::string body =
          "{\"entries\":[{\"sourceType\":\"string\","
          "\"sourceValue\":\"" +
          std::string(1500, 'x') + "\",\"destinationName\":\"t\"}]}";
      HandlerAnswer answer =
          Drive(files, Request("method=zip&file=/d/o.zip", body), mode);
      std::string expected_size =
          mode == kAutomationMode ? c.rounded : std::to_string(c.size);
      std::string expected_raw = mode == kAutomationMode ? "1024" : "1500";
      EXPECT_EQ(answer.body, "{\"success\":\"true\",\"zipSize\":\"" +
                                 expected_size + "\",\"rawSize\":\"" +
                                 expected_raw + "\",\"fileCount\":\"1\"}");
    }
  }
}

// The archive must exist (404 otherwise) and the target must be an existing folder (400
// otherwise), both checked before the manager is called. The file count is the length of the
// extracted list, so the folder entry "b/" counts and the result is 3. A failed unzip still
// answers 204 and adds the failed names.
TEST(FileResourceHandlerTest, Unzip) {
  auto succeeded = [](MemoryFileIOManager* files) {
    files->unzip_result.extracted = {"a", "b/", "b/c"};
    files->unzip_result.compressed_total = 300;
    files->unzip_result.uncompressed_total = 9000;
  };
  RunCases({
      {"method=unzip&source-file=/d/archive.zip&dest-file=/d/out", "", 204,
       "{\"success\":\"true\",\"zipSize\":\"300\",\"rawSize\":\"9000\","
       "\"fileCount\":\"3\"}",
       Calls({"UnZipFile /d/archive.zip /d/out"}), succeeded},
      {"method=UnZip&source-file=/d/missing.zip&dest-file=/d/out", "", 404, "",
       Calls({})},
      {"method=unzip&source-file=/d/archive.zip&dest-file=/d/missing", "", 400,
       "", Calls({})},
      {"method=unzip&source-file=/d/archive.zip", "", 400, "", Calls({})},
      {"method=unzip&source-file=/d/archive.zip&dest-file=/d/out", "", 204,
       "{\"success\":\"false\",\"zipSize\":\"1\",\"rawSize\":\"2\","
       "\"fileCount\":\"1\",\"failedFileCount\":\"3\",\"failedFiles\":["
       "\"quote\\\"d.txt\",\"back\\\\slash\",\"ctl\\u0001\\u000a\"]}",
       nullptr,
       [](MemoryFileIOManager* files) {
         files->unzip_succeeds = false;
         files->unzip_result.extracted = {"ok.txt"};
         files->unzip_result.failed = {"quote\"d.txt", "back\\slash",
                                       "ctl\x01\n"};
         files->unzip_result.compressed_total = 1;
         files->unzip_result.uncompressed_total = 2;
       }},
  });
}

// Fills the failure answer with names that need escaping until they no
// longer fit; the answer must stay valid JSON within its limit.
TEST(FileResourceHandlerTest, UnzipFailureListKeepsWithinItsLimit) {
  // The three limits are the default, one above the maximum, which must be cut back to 10240, and
  // one with room for only a few names.
  for (uint32_t limit : {10240u, 20000u, 400u}) {
    SCOPED_TRACE(limit);
    const size_t expected_limit = limit > 10240 ? 10240 : limit;
    scoped_refptr<MemoryFileIOManager> files = StandardFiles();
    files->unzip_succeeds = false;
    std::vector<std::string> names;
    // Each name takes at least 62 characters once escaped and quoted, so 400 of them need over
    // 24,000 and cannot fit any of the limits. The number in each name makes a skipped or
    // reordered one show up.
    for (int i = 0; i < 400; ++i) {
      names.push_back("folder\\name \"" + std::to_string(i) + "\"" +
                      std::string(40, 'n') + "\t");
    }
    files->unzip_result.failed = names;
    CefRefPtr<FileResourceHandler> handler =
        new FileResourceHandler(files, kNormalMode);
    // Has to be set before the request is driven, because the worker reads the limit when it
    // builds the answer.
    handler->LimitUnzipErrorStringLength(limit);
    HandlerAnswer answer = DriveRequest(
        handler,
        Request("method=unzip&source-file=/d/archive.zip&dest-file=/d/out"));
    EXPECT_EQ(answer.status, 204);
    // With its terminator the text fits the limit.
    EXPECT_LE(answer.body.size() + 1, expected_limit);
    // With exceptions turned off, a text cut in the middle of a name or escape gives a discarded
    // value, which the next line reports together with the text.
    nlohmann::json parsed = nlohmann::json::parse(answer.body, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << answer.body;
    // The count covers all failures, not just the names that fitted, so a client can tell that the
    // list is shortened.
    EXPECT_EQ(parsed["failedFileCount"], "400");
    std::vector<std::string> listed = parsed["failedFiles"];
    ASSERT_FALSE(listed.empty());
    // Also guards the later access to names[listed.size()], which needs at least one name left
    // out.
    ASSERT_LT(listed.size(), names.size());
    for (size_t i = 0; i < listed.size(); ++i)
      EXPECT_EQ(listed[i], names[i]);
    // The next name, escaped, with its quotes and comma, would not have fit.
    std::string next = nlohmann::json(names[listed.size()]).dump();
    EXPECT_GT(answer.body.size() + 1 + next.size() + 1, expected_limit);
  }
}

// The refusal comes before any file operation, so an oversized save leaves the old file in place.
// The limit is lowered to 4 so that the 5 bytes of "12345" are one too many.
TEST(FileResourceHandlerTest, BodiesTooLongForTheFileManagerAreRefused) {
  for (const char* method : {"save", "create"}) {
    SCOPED_TRACE(method);
    scoped_refptr<MemoryFileIOManager> files = StandardFiles();
    CefRefPtr<FileResourceHandler> handler =
        new FileResourceHandler(files, kNormalMode);
    handler->SetMaxBodyLengthForTesting(4);
    // Save needs a file that exists and create one that does not; otherwise the request could be
    // refused for the path instead of the length.
    std::string path = std::string(method) == "save" ? "/d/a.txt" : "/d/n.txt";
    HandlerAnswer answer = DriveRequest(
        handler,
        Request(std::string("method=") + method + "&file=" + path, "12345"));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "");
    EXPECT_THAT(files->Calls(), IsEmpty());
  }
  // A body of exactly the limit is written.
  scoped_refptr<MemoryFileIOManager> files = StandardFiles();
  CefRefPtr<FileResourceHandler> handler =
      new FileResourceHandler(files, kNormalMode);
  handler->SetMaxBodyLengthForTesting(4);
  HandlerAnswer answer =
      DriveRequest(handler, Request("method=save&file=/d/a.txt", "1234"));
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(files->files["/d/a.txt"], "1234");
}

// A body part that is a file the engine could not hand over must not be
// taken for an empty body.
TEST(FileResourceHandlerTest, UnreadableBodiesAreRefused) {
  // These are the methods that use the request body. Each path would be acceptable on its own, so
  // the 400 can only come from the body.
  for (const char* query :
       {"method=save&file=/d/a.txt", "method=create&file=/d/n.txt",
        "method=zip&file=/d/o.zip"}) {
    SCOPED_TRACE(query);
    scoped_refptr<MemoryFileIOManager> files = StandardFiles();
    // The first part is readable on purpose: a handler that kept what it had got so far would save
    // "start" as if it were the whole body.
    CefRefPtr<CefRequest> request = Request(query, "start");
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToFile("/d/uploaded-then-gone.bin");
    request->GetPostData()->AddElement(element);
    core::test::LogCapture log;
    HandlerAnswer answer = Drive(files, request);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(files->files["/d/a.txt"], "hello");
    EXPECT_EQ(files->files.count("/d/n.txt"), 0u);
    EXPECT_EQ(files->zipped_path, "<none>");
    EXPECT_THAT(files->Calls(), IsEmpty());
  }
}

// A streamed save whose connection was cut never replaces the file.
TEST(FileResourceHandlerTest, ACutStreamedSaveKeepsTheOldFile) {
  scoped_refptr<MemoryFileIOManager> files = StandardFiles();
  CefRefPtr<CefRequest> request =
      MakeRequest(std::string(kApi) + "?method=save&file=/d/a.txt", "POST");
  CefRefPtr<CefPostData> post = CefPostData::Create();
  CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
  // Announces 100 bytes but delivers the 10 of "half of it", with no end of stream after them.
  element->SetToStream(
      CefStreamReader::CreateForHandler(new CutStream("half of it")), 100);
  post->AddElement(element);
  request->SetPostData(post);
  HandlerAnswer answer = Drive(files, request);
  // The request itself was valid, so the status is that of a save, and the failure shows only in
  // the body. An unreadable body that is not streamed gets 400 instead.
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.body, kFalse);
  EXPECT_EQ(files->files["/d/a.txt"], "hello");
  EXPECT_THAT(files->Calls(), IsEmpty());
}

TEST(FileResourceHandlerTest, UnknownMethodsAndMissingManager) {
  struct Refusal {
    const char* query;
    bool manager;
    int status;
  };
  // The handler does not know "read", which the router sends elsewhere, and it does not accept
  // part of a name such as "exist". The last row shows the order of the checks: without a manager
  // the answer is 500 even when the method is missing too.
  const Refusal cases[] = {
      {"", true, 501},
      {"file=/d/a.txt", true, 501},
      {"method=read&file=/d/a.txt", true, 501},
      {"method=exist&file=/d/a.txt", true, 501},
      {"method=exists&file=/d/a.txt", false, 500},
      {"", false, 500},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.query);
    scoped_refptr<MemoryFileIOManager> files = StandardFiles();
    HandlerAnswer answer = DriveRequest(
        new FileResourceHandler(c.manager ? files : nullptr, kNormalMode),
        Request(c.query, "body"));
    EXPECT_TRUE(answer.opened);
    // Answered at once, without a worker.
    EXPECT_TRUE(answer.handle_request);
    EXPECT_EQ(answer.status, c.status);
    // No type is set on these answers, in contrast to a 400 or 404 given by the worker.
    EXPECT_EQ(answer.mime_type, "");
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(answer.Header("Content-Length"), "0");
    EXPECT_THAT(files->Calls(), IsEmpty());
  }
}

// HEAD leaves out only the body of the answer: the file is still changed, and the length is
// reported as 0 rather than as the size that another request method would have received.
TEST(FileResourceHandlerTest, HeadPerformsTheMethodWithoutABody) {
  scoped_refptr<MemoryFileIOManager> files = StandardFiles();
  HandlerAnswer answer =
      Drive(files, Request("method=save&file=/d/a.txt", "head", "HEAD"));
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.mime_type, "text/json");
  EXPECT_EQ(answer.response_length, 0);
  EXPECT_EQ(answer.Header("Content-Length"), "0");
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(files->files["/d/a.txt"], "head");

  // The lower-case spelling must be recognised too. The file now holds the 4 bytes of "head", so
  // any other request method would have received {"size":"4"}.
  answer = Drive(files, Request("method=size&file=/d/a.txt", "", "head"));
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(answer.Header("Content-Length"), "0");
}

// Uses MakeRequest directly because the Request helper has no way to pass headers. The origin of
// the request comes back in the answer, which lets the web app's page read it.
TEST(FileResourceHandlerTest, AnswersCarryTheSharedHeaders) {
  scoped_refptr<MemoryFileIOManager> files = StandardFiles();
  HandlerAnswer answer =
      DriveRequest(new FileResourceHandler(files, kNormalMode),
                   MakeRequest(std::string(kApi) + "?method=size&file=/d/a.txt",
                               "GET", {{"Origin", "https://app.example"}}));
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.body, "{\"size\":\"5\"}");
  EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"),
            "https://app.example");
  EXPECT_EQ(answer.Header("Cache-Control"), "max-age=0, no-cache, no-store");
  EXPECT_FALSE(answer.Header("Date").empty());
  // An expiry equal to the date means that the answer is stale at once, in line with the
  // Cache-Control value.
  EXPECT_EQ(answer.Header("Expires"), answer.Header("Date"));
}

// Decoding happens exactly once: "%25d" becomes "%d" and is left at that. A plus sign stays a
// plus, since it is a legal character in file names and not a space here.
TEST(FileResourceHandlerTest, FormatPathDecodes) {
  struct PathCase {
    std::string in;
    std::string out;
  };
  const PathCase cases[] = {{"", ""},
                            {"/plain/path", "/plain/path"},
                            {"%2Fa%20b%2Fc%25d", "/a b/c%d"},
                            {"/a+b", "/a+b"}};
  for (const PathCase& c : cases) {
    std::string path = c.in;
    FileResourceHandler::FormatPath(&path);
    EXPECT_EQ(path, c.out) << c.in;
  }
  // There is nothing to compare; the call only has to return.
  FileResourceHandler::FormatPath(nullptr);
}

}  // namespace
}  // namespace tsq_shell
