/*
 * Tests PreferenceHandler in three ways: its value check alone, whole requests driven through a
 * handler over in-memory fakes, and the same service reached from a page in an in-process engine.
 * Each request gets a new handler, so what one request leaves for the next is kept in the fake
 * store. The tables of steps therefore depend on their order, while the table of bad requests
 * checks after each case that the stored value is unchanged. Bad requests are told apart by their
 * log text, since they all answer 400 with an empty body.
 */
#include "shell/cef_objects/preference_resource_handler.h"

#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/core/test/fake_file_service.h"
#include "shell/core/test/fake_preference_manager.h"
#include "shell/core/test/log_capture.h"
#include "shell/resource_handler/test/handler_test_client.h"
#include "shell/resource_handler/test/resource_handler_driver.h"

namespace tsq_shell {
namespace {

using preferences::test::FakePreferenceManager;
using test::DriveRequest;
using test::HandlerAnswer;
using test::MakeRequest;
using test::MemoryFileIOManager;

constexpr char kApi[] = "https://velkor-shell/api/preference?";

// A request for `query`; a "set" carries `body` as one bytes element, and
// no post data at all when it has none.
CefRefPtr<CefRequest> PreferenceRequest(
    const std::string& query,
    const std::optional<std::string>& body) {
  // POST or GET follows from the body alone; the handler picks reading or writing from the method
  // parameter in the query.
  CefRefPtr<CefRequest> request =
      MakeRequest(kApi + query, body ? "POST" : "GET");
  // An empty string still adds an element, of size 0. That differs from no post data: for a string
  // setting the first is logged as a malformed value and the second as no value.
  if (body) {
    CefRefPtr<CefPostData> post = CefPostData::Create();
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(body->size(), body->data());
    post->AddElement(element);
    request->SetPostData(post);
  }
  return request;
}

// A store that refuses every write.
class RefusingPreferenceManager : public FakePreferenceManager {
 public:
  // Writes report failure without reaching the fake's storage, while reads keep the fake's
  // behaviour.
  bool SetBoolean(const char*, const char*, bool) override { return false; }
  bool SetInteger(const char*, const char*, int) override { return false; }
  bool SetString(const char*, const char*, const char*) override {
    return false;
  }
};

class PreferenceHandlerTest : public testing::Test {
 protected:
  // A null store means the fixture's own store_, so a handler without a store cannot be made
  // through Send.
  HandlerAnswer Send(const std::string& query,
                     const std::optional<std::string>& body = std::nullopt,
                     preferences::PreferenceManagerBase* store = nullptr) {
    return DriveRequest(new PreferenceHandler(files_, store ? store : &store_),
                        PreferenceRequest(query, body));
  }

  scoped_refptr<MemoryFileIOManager> files_ = new MemoryFileIOManager();
  FakePreferenceManager store_;
};

// One store through a sequence of requests, as the web app would use it.
TEST_F(PreferenceHandlerTest, ReadsAndWritesEveryType) {
  // Each step sees what the earlier ones stored: count answers 204 with the default 5 until 7 is
  // written, then 200 with 7 although the default is still sent.
  struct Step {
    const char* query;
    std::optional<std::string> body;
    int status;
    const char* answer;
  } steps[] = {
      // int: the default until a value is stored, then the value.
      {"method=get&type=int&section=S&key=count&default=5", {}, 204, "5"},
      {"method=set&type=int&section=S&key=count", "7", 204, ""},
      {"method=get&type=int&section=S&key=count&default=5", {}, 200, "7"},
      {"method=set&type=int&section=S&key=count", "-2147483648", 204, ""},
      {"method=get&type=int&section=S&key=count&default=0",
       {},
       200,
       "-2147483648"},
      // bool: any letter case in and out.
      {"method=get&type=bool&section=S&key=flag&default=FALSE",
       {},
       204,
       "false"},
      {"method=set&type=bool&section=S&key=flag", "TRUE", 204, ""},
      {"method=get&type=bool&section=S&key=flag&default=false",
       {},
       200,
       "true"},
      {"method=set&type=bool&section=S&key=flag", "fAlSe", 204, ""},
      {"method=get&type=bool&section=S&key=flag&default=true",
       {},
       200,
       "false"},
      // string: quotes around the default go, quotes in a value stay.
      {"method=get&type=string&section=S&key=name&default='abc'",
       {},
       204,
       "abc"},
      {"method=get&type=string&section=S&key=name&default='''a'b''",
       {},
       204,
       "a'b"},
      {"method=set&type=string&section=S&key=name", "'quoted' h\xc3\xa9", 204,
       ""},
      {"method=get&type=string&section=S&key=name&default=x",
       {},
       200,
       "'quoted' h\xc3\xa9"},
      // The store ignores the section.
      {"method=get&type=string&section=Other&key=name&default=x",
       {},
       200,
       "'quoted' h\xc3\xa9"},
      // The query is decoded before it is split: "%26" ends the key.
      {"method=get&type=string&section=S&key=name%26x%3D1&default=y",
       {},
       200,
       "'quoted' h\xc3\xa9"},
      // Decoded characters reach the store as keys.
      {"method=set&type=string&section=S&key=a%20b", "spaced", 204, ""},
      {"method=get&type=string&section=S&key=a%20b&default=y",
       {},
       200,
       "spaced"},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(testing::Message() << "step " << i << ": " << steps[i].query);
    HandlerAnswer answer = Send(steps[i].query, steps[i].body);
    EXPECT_EQ(steps[i].status, answer.status);
    // A 204 to a read carries the default as its body; a 204 to a write is empty.
    EXPECT_EQ(steps[i].answer, answer.body);
    EXPECT_EQ("text/plain", answer.mime_type);
    // The length is in bytes: the quoted text with the accented letter has 11 characters but 12
    // bytes.
    EXPECT_EQ(std::to_string(answer.body.size()),
              answer.Header("Content-Length"));
  }
}

TEST_F(PreferenceHandlerTest, RefusesBadRequestsWithoutTouchingTheStore) {
  // The cases that name a key name this one, so a write that got through would be seen in the
  // check after each case.
  store_.SetString("S", "kept", "old");
  // The numbers probe different limits. 2147483648 is one past the largest 32-bit value,
  // 4294967296 is 2 to the power 32 and would become 0 if cut to 32 bits, and
  // -99999999999999999999 does not fit in 64 bits either, so strtoll reports it through errno.
  // Method and type are matched in exact case, which is why GET and Int are refused.
  struct Case {
    const char* query;
    std::optional<std::string> body;
    // Texts that must all occur in the log. The line break after "malformed: " shows that the
    // refused value was empty.
    std::vector<std::string> log;
  } cases[] = {
      {"method=set&type=bool&section=S&key=kept",
       "yes",
       {"Preference Handler - Value is malformed: yes"}},
      {"method=set&type=int&section=S&key=kept",
       "12a",
       {"Preference Handler - Value is malformed: 12a"}},
      {"method=set&type=int&section=S&key=kept",
       "-",
       {"Preference Handler - Value is malformed: -"}},
      // Beyond 32 bits the store would keep some other number.
      {"method=set&type=int&section=S&key=kept",
       "2147483648",
       {"Preference Handler - Value is malformed: 2147483648"}},
      {"method=set&type=int&section=S&key=kept",
       "-99999999999999999999",
       {"Preference Handler - Value is malformed: -99999999999999999999"}},
      {"method=set&type=string&section=S&key=kept",
       "",
       {"Preference Handler - Value is malformed: \n"}},
      {"method=set&type=int&section=S&key=kept",
       "",
       {"Preference Handler - No value specified"}},
      {"method=set&type=string&section=S&key=kept",
       std::nullopt,
       {"Preference Handler - No value specified"}},
      {"method=set&type=string&section=S",
       "new",
       {"Preference Handler - Missing one or more required parameters",
        "Preference Handler - Invalid request URL: "
        "https://velkor-shell/api/preference?method=set&type=string&section="
        "S\n"}},
      {"method=GET&type=string&section=S&key=kept&default=a",
       std::nullopt,
       {"Preference Handler - Invalid method specified: GET"}},
      {"method=set&type=Int&section=S&key=kept",
       "1",
       {"Preference Handler - Invalid key type specified Int"}},
      {"method=get&type=string&section=S&key=kept",
       std::nullopt,
       {"Preference Handler - Missing the default parameter"}},
      {"method=get&type=int&section=S&key=kept&default=abc",
       std::nullopt,
       {"Preference Handler - Invalid request URL: "}},
      {"method=get&type=int&section=S&key=kept&default=4294967296",
       std::nullopt,
       {"Preference Handler - Invalid request URL: "}},
      {"method=get&type=bool&section=S&key=kept&default=1",
       std::nullopt,
       {"Preference Handler - Invalid request URL: "}},
      {"",
       std::nullopt,
       {"Preference Handler - Missing one or more required parameters"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].query);
    // A new capture for each case, so a line logged by an earlier case cannot satisfy this one.
    core::test::LogCapture log;
    HandlerAnswer answer = Send(cases[i].query, cases[i].body);
    EXPECT_EQ(400, answer.status);
    EXPECT_EQ("", answer.body);
    const std::string text = log.Text();
    for (const std::string& line : cases[i].log)
      EXPECT_NE(std::string::npos, text.find(line)) << text;
    // GetString gives the caller an array to delete; its true result means that the key was found,
    // not that a default was used.
    char* value = nullptr;
    EXPECT_TRUE(store_.GetString("S", "kept", &value, nullptr));
    EXPECT_STREQ("old", value);
    delete[] value;
  }
}

// A stored text longer than a formatted answer may be comes back whole,
// never as an empty 200.
TEST_F(PreferenceHandlerTest, LongStringsAreAnsweredWhole) {
  for (size_t length : {size_t{10239}, size_t{10240}, size_t{100000}}) {
    SCOPED_TRACE(length);
    std::string text(length, 'x');
    // A mark in the middle, at index 5119 for the first length, lets the comparison notice text
    // that has moved, not only text that was cut.
    text[length / 2] = 'y';
    ASSERT_EQ(204,
              Send("method=set&type=string&section=S&key=long", text).status);
    HandlerAnswer answer =
        Send("method=get&type=string&section=S&key=long&default=d");
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ(text, answer.body);
  }
}

TEST_F(PreferenceHandlerTest, StoreThatRefusesAnswers500) {
  RefusingPreferenceManager refusing;
  for (const char* type : {"bool", "int", "string"}) {
    SCOPED_TRACE(type);
    // The value has to be valid for its type, or the handler would answer 400 before asking the
    // store. "1" suits both int and string; bool needs "true".
    HandlerAnswer answer =
        Send(std::string("method=set&section=S&key=k&type=") + type,
             std::string(type) == "bool" ? "true" : "1", &refusing);
    EXPECT_EQ(500, answer.status);
    EXPECT_EQ("", answer.body);
  }
}

TEST_F(PreferenceHandlerTest, MissingCollaboratorsAnswer500) {
  // Valid in itself, so the 500 can only come from the missing collaborator.
  const std::string query = "method=get&type=int&section=S&key=k&default=1";
  struct Case {
    bool with_files;
    bool with_store;
    const char* log;
  } cases[] = {
      {true, false, "Preference manager not set in PreferenceHandler"},
      {false, true, "File manager not set in PreferenceHandler"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    core::test::LogCapture log;
    // Built here and not through Send, which would put the fixture's store in place of a null one.
    HandlerAnswer answer =
        DriveRequest(new PreferenceHandler(c.with_files ? files_ : nullptr,
                                           c.with_store ? &store_ : nullptr),
                     PreferenceRequest(query, std::nullopt));
    EXPECT_EQ(500, answer.status);
    EXPECT_EQ("", answer.body);
    EXPECT_NE(std::string::npos, log.Text().find(c.log));
  }
}

// Calls the static check directly, without a request. 2147483647 is the largest int that fits, and
// 2147483648 and -2147483649 each lie one step outside the range. "+1" and " 1" are refused
// although strtoll would read them, because StringIsInteger runs first. An empty text is a valid
// string but not an int, and kNoType accepts nothing.
TEST(PreferenceHandlerTypeTest, ChecksValueTexts) {
  struct Case {
    PreferenceHandler::KeyType type;
    const char* value;
    bool fits;
  } cases[] = {
      {PreferenceHandler::kInt, "0", true},
      {PreferenceHandler::kInt, "-17", true},
      {PreferenceHandler::kInt, "2147483647", true},
      {PreferenceHandler::kInt, "2147483648", false},
      {PreferenceHandler::kInt, "-2147483649", false},
      {PreferenceHandler::kInt, "+1", false},
      {PreferenceHandler::kInt, " 1", false},
      {PreferenceHandler::kInt, "1.0", false},
      {PreferenceHandler::kInt, "", false},
      {PreferenceHandler::kBool, "True", true},
      {PreferenceHandler::kBool, "FALSE", true},
      {PreferenceHandler::kBool, "1", false},
      {PreferenceHandler::kBool, "truee", false},
      {PreferenceHandler::kString, "", true},
      {PreferenceHandler::kString, "anything", true},
      {PreferenceHandler::kNoType, "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " '" << c.value << "'");
    EXPECT_EQ(c.fits, PreferenceHandler::ValueIsCorrectType(c.type, c.value));
  }
}

// The same service as a page reaches it through the engine: answers of 204
// keep their body, values travel as the POST body, and the answer carries
// the page's origin for the cross-origin check.
TEST(PreferenceHandlerEngineTest, ServesThePage) {
  using tsq_platform::cef_engine::FetchRequest;
  using tsq_platform::cef_engine::FetchResponse;
  using tsq_platform::cef_engine::InProcessEngine;
  scoped_refptr<MemoryFileIOManager> files = new MemoryFileIOManager();
  FakePreferenceManager store;
  // Declared after the files and the store, so it is destroyed before them; the handlers it runs
  // borrow the store.
  InProcessEngine engine;
  ASSERT_TRUE(engine.started());
  engine.SetNetworkResponse("https://app.example/", 200, "text/html",
                            "<html></html>");
  CefRefPtr<CefBrowser> browser = engine.CreateBrowser(
      new test::HandlerTestClient([&](CefRefPtr<CefRequest>) {
        // A new handler for each request, all over the same store, as the steps below need.
        return CefRefPtr<CefResourceHandler>(
            new PreferenceHandler(files, &store));
      }),
      "https://app.example/");
  ASSERT_TRUE(browser);
  auto page = engine.page(browser);
  const std::string long_text(30000, 'z');
  // Run in order over one store: the last step answers 200 because the second one stored n, and
  // its body is empty because the method is HEAD. The write of "yes" to a bool is refused with
  // 400, yet the page still sees a completed, handled response.
  struct Step {
    std::string query;
    std::string method;
    std::string body;
    int status;
    std::string answer;
  } steps[] = {
      {"method=get&type=int&section=S&key=n&default=5", "GET", "", 204, "5"},
      {"method=set&type=int&section=S&key=n", "POST", "7", 204, ""},
      {"method=get&type=int&section=S&key=n&default=5", "GET", "", 200, "7"},
      {"method=set&type=string&section=S&key=t", "POST", long_text, 204, ""},
      {"method=get&type=string&section=S&key=t&default=d", "GET", "", 200,
       long_text},
      {"method=set&type=bool&section=S&key=b", "POST", "yes", 400, ""},
      {"method=get&type=int&section=S&key=n&default=5", "HEAD", "", 200, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.method + " " + step.query);
    FetchRequest request;
    request.url = kApi + step.query;
    request.method = step.method;
    request.body = step.body;
    FetchResponse response = page.Fetch(request);
    ASSERT_TRUE(response.completed);
    EXPECT_TRUE(response.handled);
    EXPECT_EQ(step.status, response.status);
    // This prefix check and the size check after it together mean equal bodies.
    EXPECT_EQ(step.answer, response.body.substr(0, step.answer.size()));
    EXPECT_EQ(step.answer.size(), response.body.size());
    EXPECT_EQ("text/plain", response.mime_type);
  }
  FetchRequest preflight;
  // This query lacks type, section and key, which ParseRequestParameters refuses and the handler
  // answers with 400. The expected 200 therefore shows that an OPTIONS preflight is answered
  // before the parameters are read.
  preflight.url = std::string(kApi) + "method=get";
  preflight.method = "OPTIONS";
  preflight.headers = {{"Origin", "https://app.example"},
                       {"Access-Control-Request-Method", "POST"}};
  FetchResponse answer = page.Fetch(preflight);
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("https://app.example",
            answer.Header("Access-Control-Allow-Origin"));
}

}  // namespace
}  // namespace tsq_shell
