/*
 * Tests the native half of the bridge and the text of its script; the script itself is never run.
 * An in-process engine serves a canned page, BridgeApp installs an object with functions on the
 * main frame's global, and the fixture's tests pass JSON requests straight to AnswerBridgeRequest
 * through Answer(), comparing the parsed reply. The last test needs no engine, since it looks only
 * at generated strings.
 */
#include "platform/cef/chromium/chromium_bridge.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cef/cef_render_process_handler.h"
#include "platform/cef/engine/engine_browser.h"
#include "platform/cef/engine/test/in_process_engine.h"

namespace tsq_platform::cef_engine {
namespace {

using ::testing::HasSubstr;

constexpr char kUrl[] = "https://app.example/";

// Installs velkorShell {version, add(a, b), nested: {echo(x)}} in main
// frames, as the shell's render side installs its own functions.
class BridgeApp : public CefApp,
                  public CefRenderProcessHandler,
                  public CefV8Handler {
 public:
  // One object serves as app, render-process handler and function handler, so handing out this
  // only adds a reference.
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override {
    return this;
  }
  void OnContextCreated(CefRefPtr<CefBrowser>,
                        CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    // Subframes get nothing, so the description of the main frame is the only one with velkorShell
    // in it.
    if (!frame->IsMain())
      return;
    CefRefPtr<CefV8Value> shell = CefV8Value::CreateObject(nullptr, nullptr);
    CefRefPtr<CefV8Value> nested = CefV8Value::CreateObject(nullptr, nullptr);
    shell->SetValue("version", CefV8Value::CreateString("1.2"),
                    V8_PROPERTY_ATTRIBUTE_NONE);
    shell->SetValue("add", CefV8Value::CreateFunction("add", this),
                    V8_PROPERTY_ATTRIBUTE_NONE);
    nested->SetValue("echo", CefV8Value::CreateFunction("echo", this),
                     V8_PROPERTY_ATTRIBUTE_NONE);
    shell->SetValue("nested", nested, V8_PROPERTY_ATTRIBUTE_NONE);
    context->GetGlobal()->SetValue("velkorShell", shell,
                                   V8_PROPERTY_ATTRIBUTE_NONE);
  }
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value>,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    // Both functions share this handler and are told apart by name; any name but echo falls
    // through to the addition.
    if (name.ToString() == "echo") {
      retval = arguments.empty() ? CefV8Value::CreateUndefined() : arguments[0];
      return true;
    }
    // The size is tested first, so a short argument list is never indexed; ["x",3] passes it and
    // fails on IsInt.
    if (arguments.size() != 2 || !arguments[0]->IsInt() ||
        !arguments[1]->IsInt()) {
      // Returning true says the call was handled; the exception text is what turns it into a throw
      // instead of a result.
      exception = "add takes two integers";
      return true;
    }
    retval = CefV8Value::CreateInt(arguments[0]->GetIntValue() +
                                   arguments[1]->GetIntValue());
    return true;
  }

 private:
  IMPLEMENT_REFCOUNTING(BridgeApp);
};

class PlainClient : public CefClient {
  IMPLEMENT_REFCOUNTING(PlainClient);
};

class ChromiumBridgeTest : public ::testing::Test {
 protected:
  ChromiumBridgeTest() : engine_(Options()) {}

  // Static because the constructor calls it while engine_ is still being built.
  static InProcessEngine::Options Options() {
    InProcessEngine::Options options;
    options.app = new BridgeApp();
    return options;
  }

  void SetUp() override {
    ASSERT_TRUE(engine_.started());
    // The response must be registered before the browser is created, as creation starts loading
    // kUrl.
    engine_.SetNetworkResponse(kUrl, 200, "text/html", "<p>app</p>");
    browser_ = engine_.CreateBrowser(new PlainClient(), kUrl);
    ASSERT_TRUE(browser_);
  }

  // Drops the browser reference while engine_ is still alive.
  void TearDown() override { browser_ = nullptr; }

  // Answers |body| against the main frame's document, on TID_RENDERER.
  nlohmann::json Answer(const std::string& body) {
    std::string answer;
    auto* browser = static_cast<EngineBrowser*>(browser_.get());
    // The task writes answer by reference and the next statement reads it, so this relies on RunOn
    // returning only after the task has run.
    engine_.RunOn(TID_RENDERER, [&] {
      answer = AnswerBridgeRequest(
          browser->RenderContext(browser->main_frame_id()), body);
    });
    // A reply that is not JSON throws here and fails the test.
    return nlohmann::json::parse(answer);
  }

  InProcessEngine engine_;
  CefRefPtr<CefBrowser> browser_;
};

TEST_F(ChromiumBridgeTest, DescribesWhatTheRenderSideInstalled) {
  // The comparison is exact but ignores member order: an extra installed global would fail it, and
  // functions carry only their kind, never a value.
  EXPECT_EQ(Answer(R"({"op":"describe"})"), nlohmann::json::parse(R"({
    "value": {"velkorShell": {"kind": "object", "members": {
      "add": {"kind": "function"},
      "nested": {"kind": "object", "members": {"echo": {"kind": "function"}}},
      "version": {"kind": "value", "value": "1.2"}}}}})"));
}

TEST_F(ChromiumBridgeTest, CallsReturnValuesOrTheHandlersException) {
  struct Case {
    const char* body;
    const char* answer;
  };
  // The cases cover a plain result (2 + 3 = 5), a dotted path into a nested object with structured
  // data coming back unchanged, and an exception text passed on verbatim.
  const Case cases[] = {
      {R"({"op":"call","path":"velkorShell.add","args":[2,3]})",
       R"({"value":5})"},
      {R"({"op":"call","path":"velkorShell.nested.echo","args":[{"a":[1]}]})",
       R"({"value":{"a":[1]}})"},
      {R"({"op":"call","path":"velkorShell.add","args":["x",3]})",
       R"({"exception":"add takes two integers"})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Answer(c.body), nlohmann::json::parse(c.answer)) << c.body;
}

TEST_F(ChromiumBridgeTest, MalformedRequestsAreRefusedWithoutACall) {
  // In order: unparsable text, a non-object, no op, no args, a path that is not a string, args
  // that are not an array, and an unknown op.
  const char* bodies[] = {
      "not json",
      "[1]",
      R"({"path":"velkorShell.add","args":[1,2]})",
      R"({"op":"call","path":"velkorShell.add"})",
      R"({"op":"call","path":7,"args":[]})",
      R"({"op":"call","path":"velkorShell.add","args":{"0":1}})",
      R"({"op":"delete","path":"velkorShell.add","args":[]})",
  };
  for (const char* body : bodies) {
    nlohmann::json answer = Answer(body);
    EXPECT_FALSE(answer.contains("value")) << body;
    EXPECT_EQ(answer.value("exception", ""), "Malformed bridge request")
        << body;
  }
  // A well-formed call to a missing member gets its own error, distinct from the one for malformed
  // requests.
  EXPECT_THAT(Answer(R"({"op":"call","path":"velkorShell.missing","args":[]})")
                  .value("exception", ""),
              HasSubstr("is not a function"));
}

TEST(ChromiumBridgeScriptTest, BridgeUrlsAreSecretAndQuotedIntoTheScript) {
  const std::string a = NewBridgeUrl();
  const std::string b = NewBridgeUrl();
  EXPECT_NE(a, b);
  // Searching backwards from position 0 can match only there, which makes this a prefix test.
  EXPECT_EQ(a.rfind(std::string(kBridgeOrigin) + "/", 0), 0u);
  // Beyond the origin and the slash, the random part must have at least 32 characters.
  EXPECT_GE(a.size(), std::string(kBridgeOrigin).size() + 1 + 32);
  // The URL is a JSON string in the script, so no text of it can end the
  // literal.
  const std::string script = BridgeScript("https://x/\"+alert(1)+\"");
  EXPECT_THAT(script, HasSubstr(R"("https://x/\"+alert(1)+\"")"));
}

}  // namespace
}  // namespace tsq_platform::cef_engine
