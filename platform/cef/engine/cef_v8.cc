/*
 * Keeps CEF's V8 contexts, values, exceptions and stack traces as plain in-memory objects, passing
 * script text to a ScriptEvaluator callback and function calls to CefV8Handler objects. Entering a
 * context pushes it on a per-thread stack, and objects, arrays and functions created afterwards
 * belong to the innermost entry. Such values share a ContextLife record with their context, so
 * ending the context empties them and makes handles still held elsewhere report invalid. Primitive
 * values belong to no context and can be created without one. A second per-thread stack holds
 * reported script frames, which supply stack traces and the location of exceptions raised by
 * handlers.
 */
#include "platform/cef/cef_v8.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_task.h"
#include "platform/cef/engine/task_runtime.h"
#include "platform/cef/engine/v8_model.h"

namespace tsq_platform::cef_engine {

namespace {

class V8ValueImpl;

// What the objects of one context share: whether the context lives, and the
// objects to empty when it ends. Touched on TID_RENDERER only.
struct ContextLife {
  bool alive = true;
  // Raw pointers that own nothing: the V8ValueImpl constructor adds itself and its destructor
  // removes itself, so an entry never outlives its object.
  std::set<V8ValueImpl*> objects;
};
using ContextLifePtr = std::shared_ptr<ContextLife>;

class V8ContextImpl;

// The contexts entered on this thread, outermost first.
thread_local std::vector<CefRefPtr<CefV8Context>> t_entered;
// The script stacks reported by pages on this thread, innermost last.
thread_local std::vector<std::vector<ScriptFrame>> t_script_stacks;

ContextLifePtr CurrentLife();

// Script belongs to the render side: while an engine runs, contexts are
// entered and functions called only on TID_RENDERER, as with a real
// engine, so code that touches script from another thread fails visibly.
bool OnScriptThread() {
  // With no TaskRuntime present, any thread counts as the script thread.
  return !TaskRuntime::Get() || CefCurrentlyOn(TID_RENDERER);
}

// Carries a message, a script name and a line. Positions and columns are not tracked, so they read
// as 0 and the source line as empty.
class V8ExceptionImpl final : public CefV8Exception {
 public:
  V8ExceptionImpl(std::string message, std::string script, int line)
      : message_(std::move(message)), script_(std::move(script)), line_(line) {}
  V8ExceptionImpl(const V8ExceptionImpl&) = delete;
  V8ExceptionImpl& operator=(const V8ExceptionImpl&) = delete;

  CefString GetMessage() override { return message_; }
  CefString GetSourceLine() override { return CefString(); }
  CefString GetScriptResourceName() override { return script_; }
  int GetLineNumber() override { return line_; }
  int GetStartPosition() override { return 0; }
  int GetEndPosition() override { return 0; }
  int GetStartColumn() override { return 0; }
  int GetEndColumn() override { return 0; }

 private:
  // Private, so code outside the class cannot delete the object or place it on the stack; its
  // lifetime follows the reference count.
  ~V8ExceptionImpl() override = default;

  const std::string message_;
  const std::string script_;
  const int line_;
  IMPLEMENT_REFCOUNTING(V8ExceptionImpl);
};

// The last three kinds hold properties and are tied to a context; IsObject() is true for all
// three. The others are primitives that carry at most one value.
enum class Kind {
  kUndefined,
  kNull,
  kBool,
  kNumber,
  kString,
  kObject,
  kArray,
  kFunction,
};

struct Property {
  std::string key;
  CefRefPtr<CefV8Value> value;
  int attribute = V8_PROPERTY_ATTRIBUTE_NONE;
};

// Elements share the property list with named keys, so index 3 and the key "3" reach the same
// property.
std::string IndexKey(int index) {
  return std::to_string(index);
}

class V8ValueImpl final : public CefV8Value {
 public:
  explicit V8ValueImpl(Kind kind) : kind_(kind) {}
  // For objects, arrays and functions. The life must not be null, since it is dereferenced here to
  // register the object for Retire().
  V8ValueImpl(Kind kind, ContextLifePtr life)
      : kind_(kind), life_(std::move(life)) {
    life_->objects.insert(this);
  }
  V8ValueImpl(const V8ValueImpl&) = delete;
  V8ValueImpl& operator=(const V8ValueImpl&) = delete;

  static CefRefPtr<V8ValueImpl> Number(double value) {
    CefRefPtr<V8ValueImpl> v(new V8ValueImpl(Kind::kNumber));
    v->number_ = value;
    return v;
  }

  // Drops everything the object holds; the context has ended.
  void Retire() {
    // Moving the properties to a local empties the list before any value is freed. Freeing a value
    // can run other destructors, and these then find no half-cleared list.
    std::vector<Property> dropped;
    dropped.swap(properties_);
    handler_ = nullptr;
    array_length_ = 0;
  }
  void SetFunction(const std::string& name, CefRefPtr<CefV8Handler> handler) {
    function_name_ = name;
    handler_ = std::move(handler);
  }
  void SetBool(bool value) { bool_ = value; }
  void SetString(std::string value) { string_ = std::move(value); }
  void SetArrayLength(int length) { array_length_ = length; }

  // A primitive has no life record and so stays valid after any context ends.
  bool IsValid() override { return !life_ || life_->alive; }
  bool IsUndefined() override { return kind_ == Kind::kUndefined; }
  bool IsNull() override { return kind_ == Kind::kNull; }
  bool IsBool() override { return kind_ == Kind::kBool; }
  // Decided by the stored number, not by how it was created: 3.0 is an int, a uint and a double at
  // once, while 3000000000 is a uint but not an int. NaN fails the comparison with itself, and
  // infinities fail the range check.
  bool IsInt() override {
    return kind_ == Kind::kNumber && std::trunc(number_) == number_ &&
           number_ >= std::numeric_limits<int32_t>::min() &&
           number_ <= std::numeric_limits<int32_t>::max();
  }
  bool IsUInt() override {
    return kind_ == Kind::kNumber && std::trunc(number_) == number_ &&
           number_ >= 0 && number_ <= std::numeric_limits<uint32_t>::max();
  }
  bool IsDouble() override { return kind_ == Kind::kNumber; }
  bool IsDate() override { return false; }
  bool IsString() override { return kind_ == Kind::kString; }
  bool IsObject() override {
    return kind_ == Kind::kObject || kind_ == Kind::kArray ||
           kind_ == Kind::kFunction;
  }
  bool IsArray() override { return kind_ == Kind::kArray; }
  bool IsFunction() override { return kind_ == Kind::kFunction; }
  bool IsSame(CefRefPtr<CefV8Value> that) override {
    // The cast is unchecked, so the argument must be a V8ValueImpl or null.
    auto* other = static_cast<V8ValueImpl*>(that.get());
    if (!other)
      return false;
    // Objects, arrays and functions match by identity, so two objects with equal contents differ.
    // Primitives match by kind and then by value; undefined and null have no value to compare, and
    // NaN does not match itself.
    if (IsObject() || other->IsObject())
      return other == this;
    if (other->kind_ != kind_)
      return false;
    switch (kind_) {
      case Kind::kBool:
        return bool_ == other->bool_;
      case Kind::kNumber:
        return number_ == other->number_;
      case Kind::kString:
        return string_ == other->string_;
      default:
        return true;
    }
  }

  // The getters do no script-style conversion. A value of another kind gives false, zero or an
  // empty string, so the number 1 reads as false here.
  bool GetBoolValue() override { return kind_ == Kind::kBool && bool_; }
  // Drops the fraction towards zero and clamps to the range: -2.7 gives -2, and 3000000000 gives
  // 2147483647. Clamping comes before the cast because converting an out-of-range double to an
  // integer is undefined behaviour. NaN and infinities give 0.
  int32_t GetIntValue() override {
    if (kind_ != Kind::kNumber || !std::isfinite(number_))
      return 0;
    const double t = std::trunc(number_);
    if (t <= std::numeric_limits<int32_t>::min())
      return std::numeric_limits<int32_t>::min();
    if (t >= std::numeric_limits<int32_t>::max())
      return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(t);
  }
  // Works like GetIntValue() but with a floor of 0: -5 gives 0, and 5000000000 gives 4294967295.
  uint32_t GetUIntValue() override {
    if (kind_ != Kind::kNumber || !std::isfinite(number_) || number_ <= 0)
      return 0;
    const double t = std::trunc(number_);
    if (t >= std::numeric_limits<uint32_t>::max())
      return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(t);
  }
  double GetDoubleValue() override {
    return kind_ == Kind::kNumber ? number_ : 0;
  }
  CefString GetStringValue() override {
    return kind_ == Kind::kString ? CefString(string_) : CefString();
  }

  bool HasValue(const CefString& key) override {
    return Find(key.ToString()) != nullptr;
  }
  bool HasValue(int index) override {
    return index >= 0 && Find(IndexKey(index)) != nullptr;
  }
  bool DeleteValue(const CefString& key) override {
    return Delete(key.ToString());
  }
  bool DeleteValue(int index) override {
    return index >= 0 && Delete(IndexKey(index));
  }
  CefRefPtr<CefV8Value> GetValue(const CefString& key) override {
    // The length lives in array_length_, not in the property list, so it is answered before the
    // lookup. After Retire() it reads 0.
    if (kind_ == Kind::kArray && key.ToString() == "length")
      return Number(array_length_);
    Property* p = Find(key.ToString());
    // A missing property gives a null pointer, not an undefined value, so callers must check
    // before using the result.
    return p ? p->value : nullptr;
  }
  CefRefPtr<CefV8Value> GetValue(int index) override {
    Property* p = index >= 0 ? Find(IndexKey(index)) : nullptr;
    return p ? p->value : nullptr;
  }
  bool SetValue(const CefString& key,
                CefRefPtr<CefV8Value> value,
                CefV8PropertyAttribute attribute) override {
    return Set(key.ToString(), std::move(value), attribute);
  }
  bool SetValue(int index, CefRefPtr<CefV8Value> value) override {
    if (index < 0 ||
        !Set(IndexKey(index), std::move(value), V8_PROPERTY_ATTRIBUTE_NONE)) {
      return false;
    }
    // The length grows to cover the highest index written and never shrinks here: writing index 4
    // to an array of length 2 makes it 5, and the skipped elements stay absent.
    if (kind_ == Kind::kArray)
      array_length_ = std::max(array_length_, index + 1);
    return true;
  }
  // Appends to the caller's vector without clearing it, in the order the properties were first
  // added, and leaves out those marked DONTENUM.
  bool GetKeys(std::vector<CefString>& keys) override {
    if (!IsObject() || !IsValid())
      return false;
    for (const Property& p : properties_) {
      if (!(p.attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM))
        keys.push_back(p.key);
    }
    return true;
  }
  int GetArrayLength() override {
    return kind_ == Kind::kArray ? array_length_ : 0;
  }

  CefString GetFunctionName() override {
    return kind_ == Kind::kFunction ? CefString(function_name_) : CefString();
  }
  CefRefPtr<CefV8Handler> GetFunctionHandler() override { return handler_; }
  CefRefPtr<CefV8Value> ExecuteFunction(
      CefRefPtr<CefV8Value> object,
      const CefV8ValueList& arguments) override;
  CefRefPtr<CefV8Value> ExecuteFunctionWithContext(
      CefRefPtr<CefV8Context> context,
      CefRefPtr<CefV8Value> object,
      const CefV8ValueList& arguments) override {
    // A failed Enter() must not be followed by Exit(), which could pop an earlier entry of the
    // same context. Null is returned here without running the handler or touching the exception of
    // an earlier call.
    if (!context || !context->Enter())
      return nullptr;
    CefRefPtr<CefV8Value> result = ExecuteFunction(object, arguments);
    context->Exit();
    return result;
  }
  bool HasException() override { return exception_ != nullptr; }
  CefRefPtr<CefV8Exception> GetException() override { return exception_; }
  bool ClearException() override {
    exception_ = nullptr;
    return true;
  }

 private:
  ~V8ValueImpl() override {
    // life_ is shared, so the set still exists even when the context itself was destroyed first.
    // The set has no lock, which makes the thread that drops the last reference matter.
    if (life_)
      life_->objects.erase(this);
  }

  // The returned pointer leads into properties_ and is good only until that vector changes.
  // Non-objects and objects of an ended context find nothing.
  Property* Find(const std::string& key) {
    if (!IsObject() || !IsValid())
      return nullptr;
    for (Property& p : properties_) {
      if (p.key == key)
        return &p;
    }
    return nullptr;
  }
  // A null value is refused. Overwriting keeps the property's first attributes and ignores the new
  // ones, so a property added as READONLY stays that way until it is deleted.
  bool Set(const std::string& key, CefRefPtr<CefV8Value> value, int attribute) {
    if (!IsObject() || !IsValid() || !value)
      return false;
    if (Property* p = Find(key)) {
      if (p->attribute & V8_PROPERTY_ATTRIBUTE_READONLY)
        return false;
      p->value = std::move(value);
      return true;
    }
    properties_.push_back(Property{key, std::move(value), attribute});
    return true;
  }
  // Returns false for a missing key as well as for one marked DONTDELETE. Array length is left
  // alone, so removing the last element does not shorten the array.
  bool Delete(const std::string& key) {
    if (!IsObject() || !IsValid())
      return false;
    for (auto it = properties_.begin(); it != properties_.end(); ++it) {
      if (it->key != key)
        continue;
      if (it->attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE)
        return false;
      properties_.erase(it);
      return true;
    }
    return false;
  }

  const Kind kind_;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<Property> properties_;
  int array_length_ = 0;
  std::string function_name_;
  CefRefPtr<CefV8Handler> handler_;
  // Set when a handler reports an exception; cleared by ClearException() or at the start of the
  // next ExecuteFunction().
  CefRefPtr<CefV8Exception> exception_;
  const ContextLifePtr life_;  // Null for primitive values.
  IMPLEMENT_REFCOUNTING(V8ValueImpl);
};

class V8ContextImpl final : public CefV8Context {
 public:
  V8ContextImpl(CefRefPtr<CefBrowser> browser,
                CefRefPtr<CefFrame> frame,
                ScriptEvaluator evaluator)
      : browser_(std::move(browser)),
        frame_(std::move(frame)),
        evaluator_(std::move(evaluator)),
        life_(std::make_shared<ContextLife>()),
        global_(new V8ValueImpl(Kind::kObject, life_)) {}
  V8ContextImpl(const V8ContextImpl&) = delete;
  V8ContextImpl& operator=(const V8ContextImpl&) = delete;

  const ContextLifePtr& life() const { return life_; }

  // Ends the context once; later calls, including the one from the destructor, return at the
  // check. Emptying the objects also breaks reference cycles, such as two objects holding each
  // other, which counting alone would never free.
  void End() {
    if (!life_->alive)
      return;
    // Cleared before the objects are emptied, so code run while values are being freed can neither
    // add properties to them nor enter this context again.
    life_->alive = false;
    // Emptying an object may free others, which then leave the set, so
    // work on a held copy.
    std::vector<CefRefPtr<V8ValueImpl>> objects(life_->objects.begin(),
                                                life_->objects.end());
    for (auto& object : objects)
      object->Retire();
    global_ = nullptr;
  }

  bool IsValid() override { return life_->alive; }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  CefRefPtr<CefFrame> GetFrame() override { return frame_; }
  CefRefPtr<CefV8Value> GetGlobal() override { return global_.get(); }
  bool Enter() override {
    if (!life_->alive || !OnScriptThread())
      return false;
    // The stack holds a reference, so an entered context cannot be destroyed before its Exit().
    // Entering the same context twice pushes it twice and needs two exits.
    t_entered.push_back(this);
    return true;
  }
  // Pops only when this context is the innermost entry; otherwise the stack is left as it was. It
  // does not check that the context is alive, so one that ended while entered can still be exited.
  bool Exit() override {
    if (t_entered.empty() || t_entered.back().get() != this)
      return false;
    t_entered.pop_back();
    return true;
  }
  bool IsSame(CefRefPtr<CefV8Context> that) override {
    return that.get() == this;
  }
  // The evaluator receives only the code. The script URL and start line just label an exception,
  // so its line is where the script begins, not where it failed.
  bool Eval(const CefString& code,
            const CefString& script_url,
            int start_line,
            CefRefPtr<CefV8Value>& retval,
            CefRefPtr<CefV8Exception>& exception) override {
    retval = nullptr;
    exception = nullptr;
    if (!life_->alive || !evaluator_) {
      exception = new V8ExceptionImpl("No script engine for this context",
                                      script_url.ToString(), start_line);
      return false;
    }
    // Refusal here, as on the wrong thread, returns false with no exception set, so callers cannot
    // rely on having one after a failure.
    if (!Enter())
      return false;
    std::string error;
    const bool ok = evaluator_(this, code.ToString(), retval, error);
    Exit();
    if (!ok) {
      // Drops any result the evaluator stored before it failed. On success the reverse holds: a
      // missing result becomes undefined, so retval is never null when true is returned.
      retval = nullptr;
      exception = new V8ExceptionImpl(error, script_url.ToString(), start_line);
      return false;
    }
    if (!retval)
      retval = new V8ValueImpl(Kind::kUndefined);
    return true;
  }

 private:
  ~V8ContextImpl() override { End(); }

  const CefRefPtr<CefBrowser> browser_;
  const CefRefPtr<CefFrame> frame_;
  const ScriptEvaluator evaluator_;
  // Must stay declared before global_: members are initialised in declaration order, and the
  // global object is built from this record.
  const ContextLifePtr life_;
  CefRefPtr<V8ValueImpl> global_;
  IMPLEMENT_REFCOUNTING(V8ContextImpl);
};

// Gives null when nothing is entered or when the innermost context has ended but is still on the
// stack; the Create functions for objects then refuse. The cast holds because only
// V8ContextImpl::Enter() pushes to t_entered.
ContextLifePtr CurrentLife() {
  if (t_entered.empty())
    return nullptr;
  auto* context = static_cast<V8ContextImpl*>(t_entered.back().get());
  return context->life()->alive ? context->life() : nullptr;
}

// Null means the call was refused or the handler raised an exception; HasException() tells them
// apart, since the old exception is cleared first. The function's own context is not entered, so
// objects the handler creates belong to whichever context is innermost.
CefRefPtr<CefV8Value> V8ValueImpl::ExecuteFunction(
    CefRefPtr<CefV8Value> object,
    const CefV8ValueList& arguments) {
  exception_ = nullptr;
  if (kind_ != Kind::kFunction || !IsValid() || !handler_ ||
      !OnScriptThread()) {
    return nullptr;
  }
  // Without a receiver, the global object of the innermost context is used, or undefined when
  // there is no context or its global object has been released.
  CefRefPtr<CefV8Value> receiver = object;
  if (!receiver) {
    CefRefPtr<CefV8Context> current = CefV8Context::GetCurrentContext();
    receiver = current ? current->GetGlobal() : nullptr;
  }
  if (!receiver)
    receiver = CefV8Value::CreateUndefined();
  // The handler may drop the last reference to this function.
  CefRefPtr<V8ValueImpl> keep(this);
  // If the handler ends the context, Retire() clears handler_ during the call; this copy keeps the
  // handler alive until it returns.
  CefRefPtr<CefV8Handler> handler = handler_;
  CefRefPtr<CefV8Value> retval;
  CefString exception;
  const bool handled =
      handler->Execute(function_name_, receiver, arguments, retval, exception);
  if (!exception.empty()) {
    std::string script;
    int line = 0;
    if (!t_script_stacks.empty() && !t_script_stacks.back().empty()) {
      script = t_script_stacks.back().front().script_url;
      line = t_script_stacks.back().front().line;
    }
    exception_ = new V8ExceptionImpl(exception.ToString(), script, line);
    return nullptr;
  }
  if (!handled || !retval)
    return CefV8Value::CreateUndefined();
  return retval;
}

class V8StackFrameImpl final : public CefV8StackFrame {
 public:
  explicit V8StackFrameImpl(ScriptFrame frame) : frame_(std::move(frame)) {}
  V8StackFrameImpl(const V8StackFrameImpl&) = delete;
  V8StackFrameImpl& operator=(const V8StackFrameImpl&) = delete;

  bool IsValid() override { return true; }
  CefString GetScriptName() override { return frame_.script_url; }
  CefString GetScriptNameOrSourceURL() override { return frame_.script_url; }
  CefString GetFunctionName() override { return frame_.function_name; }
  int GetLineNumber() override { return frame_.line; }
  int GetColumn() override { return frame_.column; }
  bool IsEval() override { return false; }
  bool IsConstructor() override { return false; }

 private:
  ~V8StackFrameImpl() override = default;

  const ScriptFrame frame_;
  IMPLEMENT_REFCOUNTING(V8StackFrameImpl);
};

// Holds its own copy of the frames, so a trace stays readable after the script stack it came from
// is popped. GetFrame() builds a new frame object on each call and gives null for an index out of
// range.
class V8StackTraceImpl final : public CefV8StackTrace {
 public:
  explicit V8StackTraceImpl(std::vector<ScriptFrame> frames)
      : frames_(std::move(frames)) {}
  V8StackTraceImpl(const V8StackTraceImpl&) = delete;
  V8StackTraceImpl& operator=(const V8StackTraceImpl&) = delete;

  bool IsValid() override { return true; }
  int GetFrameCount() override { return static_cast<int>(frames_.size()); }
  CefRefPtr<CefV8StackFrame> GetFrame(int index) override {
    if (index < 0 || index >= GetFrameCount())
      return nullptr;
    return new V8StackFrameImpl(frames_[static_cast<size_t>(index)]);
  }

 private:
  ~V8StackTraceImpl() override = default;

  const std::vector<ScriptFrame> frames_;
  IMPLEMENT_REFCOUNTING(V8StackTraceImpl);
};

}  // namespace

CefRefPtr<CefV8Context> CreateV8Context(CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame,
                                        ScriptEvaluator evaluator) {
  return new V8ContextImpl(std::move(browser), std::move(frame),
                           std::move(evaluator));
}

void ReleaseV8Context(CefRefPtr<CefV8Context> context) {
  // A null pointer or a context of another class fails the cast and is ignored. Handles to the
  // context may stay in use afterwards but report invalid.
  if (auto* impl = dynamic_cast<V8ContextImpl*>(context.get()))
    impl->End();
}

CefRefPtr<CefV8Exception> CreateV8Exception(const std::string& message,
                                            const std::string& script_url,
                                            int line) {
  return new V8ExceptionImpl(message, script_url, line);
}

// Instances must nest and be destroyed on the thread that created them: the list is per thread,
// and the destructor pops whatever entry is last.
ScopedScriptStack::ScopedScriptStack(std::vector<ScriptFrame> frames) {
  t_script_stacks.push_back(std::move(frames));
}

ScopedScriptStack::~ScopedScriptStack() {
  t_script_stacks.pop_back();
}

}  // namespace tsq_platform::cef_engine

using tsq_platform::cef_engine::ContextLifePtr;
using tsq_platform::cef_engine::CurrentLife;
using tsq_platform::cef_engine::Kind;
using tsq_platform::cef_engine::V8StackTraceImpl;
using tsq_platform::cef_engine::V8ValueImpl;

// With A entered and then B, this returns B, while GetEnteredContext() returns A.
CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
  using tsq_platform::cef_engine::t_entered;
  return t_entered.empty() ? nullptr : t_entered.back();
}

CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
  using tsq_platform::cef_engine::t_entered;
  return t_entered.empty() ? nullptr : t_entered.front();
}

bool CefV8Context::InContext() {
  return !tsq_platform::cef_engine::t_entered.empty();
}

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
  return new V8ValueImpl(Kind::kUndefined);
}

CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
  return new V8ValueImpl(Kind::kNull);
}

CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
  CefRefPtr<V8ValueImpl> v(new V8ValueImpl(Kind::kBool));
  v->SetBool(value);
  // The returned pointer takes its own reference before v releases its one, so the value survives
  // the return.
  return v.get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) {
  return V8ValueImpl::Number(value).get();
}

// A double holds every 32-bit integer exactly, signed or unsigned, so nothing is lost by storing
// integers as numbers.
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value) {
  return V8ValueImpl::Number(value).get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
  return V8ValueImpl::Number(value).get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  CefRefPtr<V8ValueImpl> v(new V8ValueImpl(Kind::kString));
  v->SetString(value.ToString());
  return v.get();
}

// Needs a live context entered on this thread and gives null otherwise, as do CreateArray() and
// CreateFunction().
CefRefPtr<CefV8Value> CefV8Value::CreateObject(
    CefRefPtr<CefV8Accessor> /*accessor*/,
    CefRefPtr<CefV8Interceptor> /*interceptor*/) {
  ContextLifePtr life = CurrentLife();
  if (!life)
    return nullptr;
  return new V8ValueImpl(Kind::kObject, life);
}

CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
  ContextLifePtr life = CurrentLife();
  if (!life)
    return nullptr;
  CefRefPtr<V8ValueImpl> v(new V8ValueImpl(Kind::kArray, life));
  // Sets the length without creating elements: an array of length 3 has no value at index 0 until
  // one is set. A negative length becomes 0.
  v->SetArrayLength(std::max(length, 0));
  return v.get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(
    const CefString& name,
    CefRefPtr<CefV8Handler> handler) {
  ContextLifePtr life = CurrentLife();
  if (!life || !handler)
    return nullptr;
  CefRefPtr<V8ValueImpl> v(new V8ValueImpl(Kind::kFunction, life));
  v->SetFunction(name.ToString(), std::move(handler));
  return v.get();
}

// Gives null outside a context, but an empty trace inside one when no script stack is reported. A
// negative limit means no limit; with five frames, a limit of 2 keeps the first two and a limit of
// 0 keeps none.
CefRefPtr<CefV8StackTrace> CefV8StackTrace::GetCurrent(int frame_limit) {
  using tsq_platform::cef_engine::t_script_stacks;
  if (!CefV8Context::InContext())
    return nullptr;
  std::vector<tsq_platform::cef_engine::ScriptFrame> frames;
  if (!t_script_stacks.empty())
    frames = t_script_stacks.back();
  if (frame_limit >= 0 && frames.size() > static_cast<size_t>(frame_limit))
    frames.resize(static_cast<size_t>(frame_limit));
  return new V8StackTraceImpl(std::move(frames));
}
