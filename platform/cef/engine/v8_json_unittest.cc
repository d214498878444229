/*
 * Checks the JSON conversions, the path lookup and the page calls against a small window.shell
 * object. The fixture creates a context and keeps it entered for the whole test, because the test
 * bodies create script objects and arrays directly. EchoHandler stands behind the page functions,
 * so a call's result shows what went through both conversions.
 */
#include "platform/cef/engine/v8_json.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/engine/v8_model.h"

namespace {

using tsq_platform::cef_engine::CallPageFunction;
using tsq_platform::cef_engine::CreateV8Context;
using tsq_platform::cef_engine::JsonToV8;
using tsq_platform::cef_engine::LookupPath;
using tsq_platform::cef_engine::ReleaseV8Context;
using tsq_platform::cef_engine::ScriptCallResult;
using tsq_platform::cef_engine::V8ToJson;
using Json = nlohmann::ordered_json;

// Answers "echo" with its first argument and throws for "fail".
class EchoHandler : public CefV8Handler {
 public:
  // One class serves both functions, telling them apart by the name they were created with.
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value>,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    if (name.ToString() == "fail") {
      // Returning true with an exception set means the call was handled and throws; this text
      // becomes ScriptCallResult::exception.
      exception = "refused";
      return true;
    }
    // With no arguments the result is undefined, which the caller sees as JSON null.
    retval = arguments.empty() ? CefV8Value::CreateUndefined() : arguments[0];
    return true;
  }

 private:
  IMPLEMENT_REFCOUNTING(EchoHandler);
};

// A page context with window.shell.{echo,fail,version}, entered for the test.
class V8JsonTest : public ::testing::Test {
 protected:
  V8JsonTest() : context_(CreateV8Context(nullptr, nullptr, nullptr)) {
    // Must precede CreateObject and CreateFunction below, which need a current context.
    context_->Enter();
    CefRefPtr<CefV8Value> shell = CefV8Value::CreateObject(nullptr, nullptr);
    for (const char* name : {"echo", "fail"}) {
      shell->SetValue(name, CefV8Value::CreateFunction(name, new EchoHandler),
                      V8_PROPERTY_ATTRIBUTE_NONE);
    }
    // Neither a function nor an object, so it serves both the refused call and the path that tries
    // to go deeper.
    shell->SetValue("version", CefV8Value::CreateInt(3),
                    V8_PROPERTY_ATTRIBUTE_NONE);
    context_->GetGlobal()->SetValue("shell", shell, V8_PROPERTY_ATTRIBUTE_NONE);
  }
  ~V8JsonTest() override {
    // Undoes the constructor's Enter before the context is released.
    context_->Exit();
    ReleaseV8Context(context_);
  }

  CefRefPtr<CefV8Context> context_;
};

TEST_F(V8JsonTest, ValuesComeBackAsTheyWent) {
  struct Case {
    const char* json;
    // Empty when the value comes back unchanged.
    const char* back;
  };
  // The 32-bit limit is tried from both sides: 2147483647 is the largest value that stays an
  // integer. The string case ends in a NUL, which a conversion through C strings would lose.
  const Case cases[] = {
      {"null", ""},
      {"true", ""},
      {"0", ""},
      {"-17", ""},
      {"2147483647", ""},
      // Whole numbers beyond 32 bits stay numbers, not integers.
      {"4294967296", "4294967296.0"},
      {"2.5", ""},
      {R"("quote \" and \\ and \u00e9 and \u0000")", ""},
      {"[]", ""},
      {"[1, [\"a\", null], {\"k\": false}]", ""},
      {"{}", ""},
      // Keys keep their order.
      {R"({"z": 1, "a": {"nested": [2.5]}, "m": "x"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Json json = Json::parse(c.json);
    const Json back = V8ToJson(JsonToV8(json));
    // Compares the printed text because nlohmann's == holds between 4294967296 and 4294967296.0,
    // which would hide the change from integer to floating point.
    EXPECT_EQ(back.dump(), Json::parse(*c.back ? c.back : c.json).dump());
  }
}

TEST_F(V8JsonTest, ScriptOnlyValuesBecomeJson) {
  // A default Json is null, the form shared by undefined and a null reference.
  EXPECT_EQ(V8ToJson(CefV8Value::CreateUndefined()), Json());
  EXPECT_EQ(V8ToJson(nullptr), Json());
  EXPECT_EQ(V8ToJson(LookupPath(context_->GetGlobal(), "shell.echo", nullptr)),
            "[function echo]");
  // JsonToV8 makes every number with CreateDouble, so this shows that a whole one still counts as
  // an integer.
  EXPECT_TRUE(JsonToV8(Json(1))->IsInt());
  EXPECT_FALSE(JsonToV8(Json(1.5))->IsInt());
}

TEST_F(V8JsonTest, PathsAreLookedUpStepByStep) {
  CefRefPtr<CefV8Value> global = context_->GetGlobal();
  CefRefPtr<CefV8Value> holder;
  CefRefPtr<CefV8Value> version = LookupPath(global, "shell.version", &holder);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->GetIntValue(), 3);
  // The holder is the object before the last name, here shell and not the global.
  EXPECT_TRUE(holder->IsSame(global->GetValue("shell")));
  // A step that is missing, or not an object, ends the walk.
  EXPECT_FALSE(LookupPath(global, "shell.missing", nullptr));
  // Fails on the first name, so "version" is never read.
  EXPECT_FALSE(LookupPath(global, "missing.version", nullptr));
  // Both first names are found, but the 3 they lead to is not an object to read "deeper" from.
  EXPECT_FALSE(LookupPath(global, "shell.version.deeper", nullptr));
}

TEST_F(V8JsonTest, CallsReportTheirValueOrWhatTheyThrew) {
  struct Case {
    const char* path;
    std::vector<Json> args;
    // Needed beside value: an echo without arguments and a missing function both give null, and
    // only this flag tells them apart.
    bool called;
    bool threw;
    std::string exception;
    Json value;
  };
  const Case cases[] = {
      {"shell.echo",
       {Json::parse(R"({"a": [1, "b"]})")},
       true,
       false,
       "",
       Json::parse(R"({"a": [1, "b"]})")},
      {"shell.echo", {}, true, false, "", Json()},
      {"shell.fail", {1}, true, true, "refused", Json()},
      {"shell.missing", {}, false, false, "", Json()},
      // A value that is not a function is not called.
      {"shell.version", {}, false, false, "", Json()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // One context plays both owner and caller. The fixture has already entered it, so the Enter
    // and Exit inside the call nest within the fixture's own pair.
    const ScriptCallResult result =
        CallPageFunction(context_, context_, c.path, c.args, {});
    EXPECT_EQ(result.called, c.called);
    // A missing function leaves this false, so a failed lookup is not mistaken for a throw.
    EXPECT_EQ(result.threw, c.threw);
    EXPECT_EQ(result.exception, c.exception);
    EXPECT_EQ(result.value, c.value);
  }
  // No call happens without a live document on both ends.
  EXPECT_FALSE(
      CallPageFunction(nullptr, context_, "shell.echo", {}, {}).called);
}

}  // namespace
