/*
 * Drives the dialog service through an in-process engine: a page fetches the API address, the
 * client's factory makes a DialogResourceHandler for the request, and the test compares the answer
 * with what a fake dialog manager recorded. The fixture shares the fake's canned results, its list
 * of shown dialogs and two one-shot overrides between the test and the factory, so a test sets
 * them before it fetches and empties the list between table rows. Two tests do without the
 * fixture, one for a null file service and one for a missing UI thread. The last two check the
 * built-in filter texts and the save-as path rule directly.
 */
#include "shell/cef_objects/dialog_resource_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/core/test/fake_file_dialog_manager.h"
#include "shell/core/test/fake_file_service.h"
#include "shell/core/test/log_capture.h"
#include "shell/resource_handler/test/handler_test_client.h"
#include "shell/resource_handler/test/resource_handler_driver.h"

namespace tsq_shell {
namespace {

using test::FakeFileDialogManager;
using test::MemoryFileIOManager;
using tsq_platform::cef_engine::FetchRequest;
using tsq_platform::cef_engine::FetchResponse;
using tsq_platform::cef_engine::InProcessEngine;
using tsq_platform::cef_engine::TestPage;
using Filter = FileDialogManagerBase::FileFilter;

constexpr char kApi[] = "https://velkor-shell/api/dialog";

// Mirrors kOpenDialogFilters entry by entry and in the same order, because the tests compare whole
// vectors; a change to the built-in text needs the same change here.
const std::vector<Filter>& OpenFilters() {
  // Made on the first call and never deleted, so the returned reference stays valid and no
  // destructor runs at exit.
  static const std::vector<Filter>* const filters = new std::vector<Filter>{
      {"HTML Files", {"html", "htm"}}, {"Cascading Style Sheets", {"css"}},
      {"Javascript Files", {"js"}},    {"XML files", {"xml"}},
      {"JSON files", {"json"}},        {"All files", {"*"}},
  };
  return *filters;
}

// A page whose dialog requests reach a DialogResourceHandler over a memory
// file service and a fake dialog manager. The one-shot overrides are handed
// to the next handler and cleared, as the client's router does.
class DialogResourceHandlerTest : public ::testing::Test {
 protected:
  DialogResourceHandlerTest() {
    // This folder and the one file below are all the memory service holds at the start. The tests
    // count on that: paths such as /d/missing.html and /nope must not exist.
    files_->folders = {"/d"};
    files_->files["/d/doc.html"] = "<html>";
    client_ = new test::HandlerTestClient([this](CefRefPtr<CefRequest>) {
      CefRefPtr<DialogResourceHandler> handler =
          new DialogResourceHandler(files_, &dialogs_);
      // An empty string means that no path override is set, so an empty path cannot be handed over
      // this way.
      if (!next_dialog_path_.empty())
        handler->set_automation_path_override(next_dialog_path_);
      if (cancel_next_dialog_)
        handler->set_automation_cancel_next_dialog();
      // Cleared only after the handler has its own copy, which is what limits an override to one
      // request.
      next_dialog_path_.clear();
      cancel_next_dialog_ = false;
      return CefRefPtr<CefResourceHandler>(handler);
    });
  }

  // The fatal checks live here and not in the constructor because ASSERT macros return from the
  // function, which a constructor does not allow. A failure here also keeps the test body from
  // running.
  void SetUp() override {
    ASSERT_TRUE(engine_.started());
    // Registered before the browser is made, since the browser opens this address.
    engine_.SetNetworkResponse("https://app.example/", 200, "text/html",
                               "<html></html>");
    CefRefPtr<CefBrowser> browser =
        engine_.CreateBrowser(client_, "https://app.example/");
    ASSERT_TRUE(browser);
    page_ = engine_.page(browser);
  }

  // The query must bring its own "?"; an empty one asks for the bare service address. A request
  // that does not complete is recorded as a failure without stopping the test, so callers still
  // get a response to compare.
  FetchResponse Fetch(const std::string& query,
                      const std::string& method = "GET",
                      const std::string& body = std::string()) {
    FetchRequest request;
    request.url = kApi + query;
    request.method = method;
    request.body = body;
    FetchResponse response = page_.Fetch(request);
    EXPECT_TRUE(response.completed) << query;
    return response;
  }

  scoped_refptr<MemoryFileIOManager> files_ = new MemoryFileIOManager();
  FakeFileDialogManager dialogs_;
  // Written by the test, read and cleared by the factory on the IO thread
  // while the test waits for the answer.
  std::string next_dialog_path_;
  bool cancel_next_dialog_ = false;
  CefRefPtr<test::HandlerTestClient> client_;
  // Declared after the fakes, the overrides and the client, so it is destroyed before them, while
  // everything the factory reaches through its captured this still exists.
  InProcessEngine engine_;
  TestPage page_;
};

TEST_F(DialogResourceHandlerTest, AnswersEachModeWithTheChoice) {
  // Mode names and the multiple-selection flag ignore case, as OPEN and TRUE show. The value "yes"
  // does not count as true, so that row answers just the first of two chosen paths, as plain text.
  // Save-as borrows the extension of the initial path when the choice has none: doc.html with
  // /d/page gives /d/page.html, while /d/page.htm is kept.
  struct {
    const char* query;
    std::vector<std::string> open_result;
    const char* save_as_result;
    const char* directory_result;
    int status;
    const char* mime_type;
    const char* body;
    const char* kind;  // the dialog shown, "" for none
  } cases[] = {
      {"?mode=open&initial-path=%2Fd",
       {"/d/a.html"},
       "",
       "",
       200,
       "text/plain",
       "/d/a.html",
       "open"},
      {"?mode=OPEN&allow-multiple-selection=TRUE",
       {"/d/a.html", "/d/b \"q\".css"},
       "",
       "",
       200,
       "text/json",
       "{\"paths\":[\"/d/a.html\",\"/d/b \\\"q\\\".css\"]}",
       "open"},
      {"?mode=open&allow-multiple-selection=yes",
       {"/d/a.html", "/d/b"},
       "",
       "",
       200,
       "text/plain",
       "/d/a.html",
       "open"},
      {"?mode=open", {}, "", "", 204, "text/plain", "", "open"},
      {"?mode=saveas&initial-path=%2Fd%2Fdoc.html",
       {},
       "/d/page",
       "",
       200,
       "text/plain",
       "/d/page.html",
       "saveas"},
      {"?mode=SaveAs&initial-path=%2Fd%2Fdoc.html",
       {},
       "/d/page.htm",
       "",
       200,
       "text/plain",
       "/d/page.htm",
       "saveas"},
      {"?mode=saveas", {}, "", "", 204, "text/plain", "", "saveas"},
      {"?mode=directory&initial-path=%2Fd",
       {},
       "",
       "/d/sub",
       200,
       "text/plain",
       "/d/sub",
       "directory"},
      {"?mode=directory", {}, "", "", 204, "text/plain", "", "directory"},
      {"?initial-path=%2Fd", {}, "", "/d", 400, "text/plain", "", ""},
      {"?mode=file", {}, "", "/d", 400, "text/plain", "", ""},
      {"", {}, "", "/d", 400, "text/plain", "", ""},
  };
  for (const auto& c : cases) {
    // Emptied for each row so that a size of 1 below means this row's own dialog.
    dialogs_.shown.clear();
    dialogs_.open_result = c.open_result;
    dialogs_.save_as_result = c.save_as_result;
    dialogs_.directory_result = c.directory_result;
    FetchResponse answer = Fetch(c.query);
    EXPECT_EQ(c.status, answer.status) << c.query;
    EXPECT_EQ(c.mime_type, answer.mime_type) << c.query;
    EXPECT_EQ(c.body, answer.body) << c.query;
    // The header must match the body in bytes: "/d/a.html" gives "9", and the cancelled and
    // refused rows give "0".
    EXPECT_EQ(std::to_string(answer.body.size()),
              answer.Header("Content-Length"))
        << c.query;
    // The refused rows have a folder result ready, so a handler that fell back to a folder dialog
    // would answer 200 with /d and fail the checks.
    if (*c.kind == '\0') {
      EXPECT_TRUE(dialogs_.shown.empty()) << c.query;
    } else {
      // Fatal, because the next line indexes the list and an empty one has no element 0.
      ASSERT_EQ(1u, dialogs_.shown.size()) << c.query;
      EXPECT_EQ(c.kind, dialogs_.shown[0].kind) << c.query;
    }
  }
}

TEST_F(DialogResourceHandlerTest, OpenDialogsStartFromTheInitialFolder) {
  // A folder is used as it stands and an existing file gives its parent. A missing file gives no
  // start folder at all, even though its parent /d exists.
  struct {
    const char* initial_path;
    const char* start;
  } cases[] = {
      {"%2Fd", "/d"},
      {"%2Fd%2Fdoc.html", "/d"},
      {"%2Fd%2Fmissing.html", ""},
      {"", ""},
  };
  dialogs_.open_result = {"/d/a.html"};
  for (const auto& c : cases) {
    dialogs_.shown.clear();
    // The initial path comes last so that the empty row sends the parameter with an empty value.
    // The title must arrive decoded, with %20 turned into a space.
    Fetch(std::string("?mode=open&dialog-title=Pick%20one&initial-path=") +
          c.initial_path);
    ASSERT_EQ(1u, dialogs_.shown.size()) << c.initial_path;
    EXPECT_EQ(c.start, dialogs_.shown[0].initial_directory) << c.initial_path;
    EXPECT_EQ("Pick one", dialogs_.shown[0].title);
    EXPECT_FALSE(dialogs_.shown[0].allow_multiple);
    EXPECT_EQ(OpenFilters(), dialogs_.shown[0].filters) << c.initial_path;
  }
}

TEST_F(DialogResourceHandlerTest, SaveAsDialogsGetTheFolderNameAndFilters) {
  struct {
    const char* initial_path;
    const char* folder;
    const char* name;
    bool directory_exists;
    bool file_exists;
    std::vector<Filter> filters;
  } cases[] = {
      {"%2Fd%2Fdoc.html",
       "/d",
       "doc.html",
       true,
       true,
       {{"html files", {"html"}}, {"All files", {"*"}}}},
      {"%2Fnope%2Fnew.css",
       "/nope",
       "new.css",
       false,
       false,
       {{"css files", {"css"}}, {"All files", {"*"}}}},
      {"%2Fd%2FREADME", "/d", "README", true, false, {{"All files", {"*"}}}},
      // An extension that cannot stand in the filter text falls back to all
      // files.
      {"%2Fd%2Fodd.a%22b",
       "/d",
       "odd.a\"b",
       true,
       false,
       {{"All files", {"*"}}}},
  };
  dialogs_.save_as_result = "/d/x";
  for (const auto& c : cases) {
    dialogs_.shown.clear();
    Fetch(std::string("?mode=saveas&initial-path=") + c.initial_path);
    ASSERT_EQ(1u, dialogs_.shown.size()) << c.initial_path;
    // Refers into the recorded list, so it is good only until the next row clears that list.
    const FakeFileDialogManager::Shown& shown = dialogs_.shown[0];
    EXPECT_EQ(c.folder, shown.initial_directory) << c.initial_path;
    EXPECT_EQ(c.name, shown.default_name) << c.initial_path;
    EXPECT_EQ(c.directory_exists, shown.directory_exists) << c.initial_path;
    EXPECT_EQ(c.file_exists, shown.file_exists) << c.initial_path;
    EXPECT_EQ(c.filters, shown.filters) << c.initial_path;
  }
}

TEST_F(DialogResourceHandlerTest, PostedFiltersReplaceTheBuiltInOnes) {
  // One capture spans all rows, which lets the checks after the loop find messages that the first
  // row logged.
  core::test::LogCapture log;
  // Entries are judged one by one. In the first row "Images" keeps png and jpg but loses the empty
  // string and the number 3, and the other three entries are dropped. The built-in list comes back
  // when the body is not JSON, when file_types is not an array, or when no entry survives, as in
  // the last row.
  struct {
    const char* body;
    std::vector<Filter> filters;
    const char* logged;
  } cases[] = {
      {"{\"file_types\":[{\"name\":\"Images\",\"extensions\":[\"png\",\"\","
       "3,\"jpg\"]},{\"name\":\"Empty\",\"extensions\":[]},{\"name\":\"\","
       "\"extensions\":[\"x\"]},{\"name\":\"NoList\",\"extensions\":\"x\"}]}",
       {{"Images", {"png", "jpg"}}},
       "Ignoring invalid file extension entry. File extension array is "
       "empty."},
      {"not json", OpenFilters(),
       "Dialog resource handler failed to parse file extension JSON"},
      {"{\"file_types\":{}}", OpenFilters(),
       "Dialog resource handler failed to parse file extension JSON"},
      {"{\"file_types\":[{\"name\":\"Empty\",\"extensions\":[\"\"]}]}",
       OpenFilters(), "File extension array is empty."},
  };
  dialogs_.open_result = {"/d/a.png"};
  for (const auto& c : cases) {
    dialogs_.shown.clear();
    FetchResponse answer = Fetch("?mode=open", "POST", c.body);
    // Bad filter text is logged but does not refuse the request: each row still gets its dialog
    // and its answer.
    EXPECT_EQ(200, answer.status) << c.body;
    ASSERT_EQ(1u, dialogs_.shown.size()) << c.body;
    EXPECT_EQ(c.filters, dialogs_.shown[0].filters) << c.body;
    EXPECT_NE(std::string::npos, log.Text().find(c.logged)) << c.body;
  }
  const std::string text = log.Text();
  // The message ends with the dropped entry as JSON text, so the log tells which one it was.
  EXPECT_NE(std::string::npos,
            text.find("Ignoring invalid file extension entry. The entry's name "
                      "must be a non-empty string. "
                      "\"{\"name\":\"\",\"extensions\":[\"x\"]}\""));
  EXPECT_NE(std::string::npos,
            text.find("Ignoring invalid file extension entry. File extension "
                      "array is not properly formatted. "
                      "\"{\"name\":\"NoList\",\"extensions\":\"x\"}\""));
  EXPECT_NE(std::string::npos, text.find("dialog_resource_handler"));
}

TEST_F(DialogResourceHandlerTest, OverridesServeExactlyOneRequest) {
  // A path that only a dialog really shown can return, which tells the fake's answer from an
  // override's.
  dialogs_.open_result = {"/d/shown.html"};

  cancel_next_dialog_ = true;
  FetchResponse cancelled = Fetch("?mode=open&allow-multiple-selection=true");
  EXPECT_EQ(204, cancelled.status);
  EXPECT_EQ("", cancelled.body);
  EXPECT_TRUE(dialogs_.shown.empty());

  // The cancel override wins whatever the mode, even none.
  cancel_next_dialog_ = true;
  // Without the override this query has no mode and answers 400, so 204 proves that cancelling is
  // decided first.
  EXPECT_EQ(204, Fetch("?initial-path=%2Fd").status);

  // A single override path still takes the multiple-selection form: a paths array with one
  // element.
  next_dialog_path_ = "/auto/chosen.html";
  FetchResponse chosen = Fetch("?mode=open&allow-multiple-selection=true");
  EXPECT_EQ(200, chosen.status);
  EXPECT_EQ("text/json", chosen.mime_type);
  EXPECT_EQ("{\"paths\":[\"/auto/chosen.html\"]}", chosen.body);
  EXPECT_TRUE(dialogs_.shown.empty());

  // The override comes back exactly as given. A shown save-as dialog would have added .html from
  // the initial path.
  next_dialog_path_ = "/auto/saved";
  FetchResponse saved = Fetch("?mode=saveas&initial-path=%2Fd%2Fdoc.html");
  EXPECT_EQ("/auto/saved", saved.body);
  next_dialog_path_ = "/auto/folder";
  EXPECT_EQ("/auto/folder", Fetch("?mode=directory").body);
  EXPECT_TRUE(dialogs_.shown.empty());

  // Used up: the next request shows the dialog.
  FetchResponse shown = Fetch("?mode=open");
  EXPECT_EQ("/d/shown.html", shown.body);
  EXPECT_EQ(1u, dialogs_.shown.size());
}

TEST_F(DialogResourceHandlerTest, RefusedRequestsShowNothing) {
  // The query is a good one, so the 400 can only come from the method.
  for (const char* method : {"HEAD", "PUT", "DELETE"}) {
    FetchResponse answer = Fetch("?mode=open", method);
    EXPECT_EQ(400, answer.status) << method;
    EXPECT_EQ("", answer.body) << method;
  }
  EXPECT_TRUE(dialogs_.shown.empty());
}

TEST(DialogResourceHandlerNoServiceTest, AnswersBadRequestAtOnce) {
  // Declared before the client and the engine so that it outlives both; the factory holds a
  // reference to it.
  FakeFileDialogManager dialogs;
  CefRefPtr<test::HandlerTestClient> client =
      new test::HandlerTestClient([&dialogs](CefRefPtr<CefRequest>) {
        return CefRefPtr<CefResourceHandler>(
            new DialogResourceHandler(nullptr, &dialogs));
      });
  InProcessEngine engine;
  ASSERT_TRUE(engine.started());
  engine.SetNetworkResponse("https://app.example/", 200, "text/html", "");
  TestPage page =
      engine.page(engine.CreateBrowser(client, "https://app.example/"));
  EXPECT_EQ(400, page.Fetch(std::string(kApi) + "?mode=open").status);
  EXPECT_TRUE(dialogs.shown.empty());
}

// Without an engine no task reaches a UI thread; the request ends with 500
// instead of waiting for a dialog that never comes.
TEST(DialogResourceHandlerNoUiThreadTest, AnswersInternalError) {
  scoped_refptr<MemoryFileIOManager> files = new MemoryFileIOManager();
  FakeFileDialogManager dialogs;
  CefRefPtr<DialogResourceHandler> handler =
      new DialogResourceHandler(files, &dialogs);
  // Calls the handler directly, with no engine started in this test.
  test::HandlerAnswer answer = test::DriveRequest(
      handler, test::MakeRequest(std::string(kApi) + "?mode=open", "GET"));
  EXPECT_FALSE(answer.cancelled);
  EXPECT_EQ(500, answer.status);
  EXPECT_EQ("", answer.body);
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST(DialogFilterTextTest, BuiltInTextsAreWhole) {
  // The exact length catches a character lost or doubled where the literal is split over several
  // lines. It leaves out the terminating null, and it must be updated whenever the text changes.
  EXPECT_EQ(295u, std::strlen(DialogResourceHandler::kOpenDialogFilters));
  EXPECT_EQ(56u, std::strlen(DialogResourceHandler::kSaveAsDialogFilters));
}

TEST(FileDialogManagerBaseTest, CreatePathForSaveAs) {
  FakeFileDialogManager manager;
  // The default path's extension is added only when the chosen path has none. "README" has no
  // extension and "doc." an empty one, so neither adds anything, and an empty choice, meaning
  // cancelled, stays empty.
  struct {
    const char* default_path;
    const char* chosen;
    const char* path;
  } cases[] = {
      {"doc.html", "/d/page", "/d/page.html"},
      {"doc.html", "/d/page.htm", "/d/page.htm"},
      {"doc.html", "", ""},
      {"", "/d/page", "/d/page"},
      {"README", "/d/page", "/d/page"},
      {"doc.", "/d/page", "/d/page"},
      // A dot in a folder name counts as the chosen path's extension.
      {"doc.html", "/d.v2/page", "/d.v2/page"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.path, manager.CreatePathForSaveAs(c.default_path, c.chosen))
        << c.default_path << " " << c.chosen;
  }
}

}  // namespace
}  // namespace tsq_shell
