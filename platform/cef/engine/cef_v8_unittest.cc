/*
 * Exercises the V8 value, context and stack trace classes on contexts that the test itself makes
 * and ends. Objects and functions are created between Enter and Exit, then read, changed or called
 * through their wrappers. RecordingHandler sits at the far end of a function call and keeps what
 * it was handed, so a test can check names, receivers and the calling context afterwards.
 * ScopedScriptStack supplies the script frames that exceptions and stack traces report.
 */
#include "platform/cef/cef_v8.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/engine/v8_model.h"

namespace {

using tsq_platform::cef_engine::CreateV8Context;
using tsq_platform::cef_engine::ReleaseV8Context;
using tsq_platform::cef_engine::ScopedScriptStack;

// Records each call and answers as told.
class RecordingHandler : public CefV8Handler {
 public:
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    // The three vectors grow together, so one index describes the same call in each of them.
    names.push_back(name.ToString());
    receivers.push_back(object);
    argument_counts.push_back(arguments.size());
    // Has to be read during the call, while the context that the function runs in is still
    // current.
    calling_context = CefV8Context::GetCurrentContext();
    // A non-empty text becomes the exception and |retval| stays untouched. Otherwise the answer is
    // the argument count, so two arguments give 2.
    if (!throw_text.empty())
      exception = throw_text;
    else
      retval = CefV8Value::CreateInt(static_cast<int>(arguments.size()));
    // True for a throw as well: the call was handled, and |exception| carries the failure.
    return true;
  }
  std::vector<std::string> names;
  std::vector<CefRefPtr<CefV8Value>> receivers;
  std::vector<size_t> argument_counts;
  CefRefPtr<CefV8Context> calling_context;
  std::string throw_text;

 private:
  IMPLEMENT_REFCOUNTING(RecordingHandler);
};

TEST(CefV8ValueTest, NumbersFollowJavaScript) {
  struct Case {
    double value;
    bool is_int;
    bool is_uint;
    int32_t as_int;
  };
  // Fractions are cut toward zero, so -3.9 reads as -3. Values above the int range stop at
  // 2147483647: 4294967295 still counts as unsigned, while 1e300 fits neither integer type.
  const Case cases[] = {
      {500, true, true, 500},
      {-3.9, false, false, -3},
      {10.7, false, false, 10},
      {-1, true, false, -1},
      {4294967295.0, false, true, 2147483647},
      {1e300, false, false, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CefRefPtr<CefV8Value> v = CefV8Value::CreateDouble(c.value);
    EXPECT_TRUE(v->IsDouble()) << "every number is a double";
    EXPECT_EQ(v->IsInt(), c.is_int);
    EXPECT_EQ(v->IsUInt(), c.is_uint);
    EXPECT_EQ(v->GetIntValue(), c.as_int);
  }
  EXPECT_TRUE(CefV8Value::CreateInt(7)->IsSame(CefV8Value::CreateDouble(7)));
  EXPECT_FALSE(CefV8Value::CreateString("7")->IsInt());
  EXPECT_FALSE(CefV8Value::CreateBool(true)->IsDouble());
}

TEST(CefV8ValueTest, ObjectsNeedAContextAndKeepPropertyOrder) {
  // No context has been entered yet, so there is nothing for the object to belong to.
  EXPECT_FALSE(CefV8Value::CreateObject(nullptr, nullptr));
  CefRefPtr<CefV8Context> context = CreateV8Context(nullptr, nullptr, nullptr);
  ASSERT_TRUE(context->Enter());
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
  ASSERT_TRUE(object);
  object->SetValue("b", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE);
  object->SetValue("a", CefV8Value::CreateString("x"),
                   V8_PROPERTY_ATTRIBUTE_READONLY);
  object->SetValue("hidden", CefV8Value::CreateNull(),
                   V8_PROPERTY_ATTRIBUTE_DONTENUM);
  std::vector<CefString> keys;
  // Keys come back in insertion order, "b" before "a", and the DONTENUM property is left out,
  // which makes two keys from three properties.
  ASSERT_TRUE(object->GetKeys(keys));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].ToString(), "b");
  EXPECT_EQ(keys[1].ToString(), "a");
  // The READONLY attribute given when "a" was first set refuses this write, so "a" is still a
  // string below.
  EXPECT_FALSE(object->SetValue("a", CefV8Value::CreateInt(2),
                                V8_PROPERTY_ATTRIBUTE_NONE));
  EXPECT_TRUE(object->DeleteValue("b"));
  EXPECT_FALSE(object->HasValue("b"));
  EXPECT_TRUE(object->GetValue("a")->IsString());
  // Expects null for a missing key, in which case the object is compared with itself. A non-null
  // result would compare it with nullptr instead.
  EXPECT_TRUE(object->IsSame(object->GetValue("missing") ? nullptr : object));
  ASSERT_TRUE(context->Exit());
  // Enter was called once, so a second Exit has nothing to leave.
  EXPECT_FALSE(context->Exit());
}

TEST(CefV8ValueTest, FunctionCallsSeeTheCallersContextAndThrowTheirText) {
  CefRefPtr<CefV8Context> main = CreateV8Context(nullptr, nullptr, nullptr);
  CefRefPtr<CefV8Context> sub = CreateV8Context(nullptr, nullptr, nullptr);
  CefRefPtr<RecordingHandler> handler(new RecordingHandler);
  ASSERT_TRUE(main->Enter());
  CefRefPtr<CefV8Value> shell = CefV8Value::CreateObject(nullptr, nullptr);
  main->GetGlobal()->SetValue("velkorShell", shell, V8_PROPERTY_ATTRIBUTE_NONE);
  CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction("log", handler);
  shell->SetValue("log", fn, V8_PROPERTY_ATTRIBUTE_NONE);
  // Left before the call, so the context that the handler sees must come from
  // ExecuteFunctionWithContext and not from an Enter still in force.
  main->Exit();
  EXPECT_FALSE(handler->HasOneRef()) << "the function holds the handler";

  CefRefPtr<CefV8Value> result = fn->ExecuteFunctionWithContext(
      sub, shell, {CefV8Value::CreateString("a"), CefV8Value::CreateInt(1)});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->GetIntValue(), 2);
  EXPECT_EQ(handler->names, std::vector<std::string>{"log"});
  EXPECT_TRUE(handler->receivers[0]->IsSame(shell));
  EXPECT_TRUE(handler->calling_context->IsSame(sub));

  handler->throw_text =
      "V8 Handler Execute method called with invalid parameters";
  {
    ScopedScriptStack stack({{"https://app.example/app.js", "save", 12, 3}});
    result = fn->ExecuteFunctionWithContext(main, nullptr, {});
  }
  EXPECT_FALSE(result);
  ASSERT_TRUE(fn->HasException());
  EXPECT_EQ(fn->GetException()->GetMessage().ToString(), handler->throw_text);
  EXPECT_EQ(fn->GetException()->GetLineNumber(), 12);
  EXPECT_TRUE(handler->receivers[1]->IsSame(main->GetGlobal()))
      << "no receiver means the global object";
  // The recorded receivers refer to objects that hold the function, which in turn holds the
  // handler. Dropping them keeps the reference count below from depending on the handler's own
  // records.
  handler->calling_context = nullptr;
  handler->receivers.clear();

  // Ending the context frees what its objects hold.
  ReleaseV8Context(main);
  EXPECT_FALSE(main->IsValid());
  EXPECT_FALSE(shell->IsValid());
  // The function belongs to the ended context, so calling it through the live |sub| fails too.
  EXPECT_FALSE(fn->ExecuteFunctionWithContext(sub, nullptr, {}));
  // |fn| is still in scope here, so the handler's reference was given up by ending the context and
  // not by destroying the wrapper.
  EXPECT_TRUE(handler->HasOneRef());
}

TEST(CefV8StackTraceTest, ReportsThePagesStackWithinALimit) {
  EXPECT_FALSE(CefV8StackTrace::GetCurrent(10)) << "outside any context";
  CefRefPtr<CefV8Context> context = CreateV8Context(nullptr, nullptr, nullptr);
  ASSERT_TRUE(context->Enter());
  // Frames are listed innermost first, each with script, function, line and column.
  ScopedScriptStack stack({{"a.js", "inner", 3, 4}, {"b.js", "outer", 9, 1}});
  // A limit of 1 keeps the innermost of the two frames, so frame 1 is out of range. The limit of
  // 20 further down returns both.
  CefRefPtr<CefV8StackTrace> trace = CefV8StackTrace::GetCurrent(1);
  ASSERT_TRUE(trace && trace->IsValid());
  ASSERT_EQ(trace->GetFrameCount(), 1);
  EXPECT_EQ(trace->GetFrame(0)->GetFunctionName().ToString(), "inner");
  EXPECT_EQ(trace->GetFrame(0)->GetScriptNameOrSourceURL().ToString(), "a.js");
  EXPECT_EQ(trace->GetFrame(0)->GetColumn(), 4);
  EXPECT_FALSE(trace->GetFrame(1));
  EXPECT_EQ(CefV8StackTrace::GetCurrent(20)->GetFrameCount(), 2);
  context->Exit();
}

}  // namespace
