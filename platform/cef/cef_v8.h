// JavaScript values of a page as the render side sees them: contexts (one
// per frame document), values, native functions backed by a handler, and
// exceptions and stack traces.
//
// Everything here belongs to TID_RENDERER: create and use V8 values, contexts
// and handlers only on that thread. While the engine runs, entering a
// context or calling a function on another thread fails. Object values are
// references (two values of one object are IsSame); primitive values are
// copies. Numbers are JavaScript numbers: IsDouble is true for every number,
// IsInt for those that are whole and fit 32 signed bits, IsUInt for whole ones
// that fit 32 unsigned bits.
#ifndef TSQ_PLATFORM_CEF_CEF_V8_H_
#define TSQ_PLATFORM_CEF_CEF_V8_H_

#include <cstdint>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"

class CefBrowser;
class CefFrame;
class CefV8Exception;
class CefV8StackFrame;
class CefV8Value;

using CefV8ValueList = std::vector<CefRefPtr<CefV8Value>>;

// Attributes of an object property (a bit mask).
enum cef_v8_propertyattribute_t {
  // Writable, enumerable and deletable.
  V8_PROPERTY_ATTRIBUTE_NONE = 0,
  V8_PROPERTY_ATTRIBUTE_READONLY = 1 << 0,
  V8_PROPERTY_ATTRIBUTE_DONTENUM = 1 << 1,
  V8_PROPERTY_ATTRIBUTE_DONTDELETE = 1 << 2,
};
using CefV8PropertyAttribute = cef_v8_propertyattribute_t;

// The script context of one frame document. A context dies with its
// document; its values are then invalid.
class CefV8Context : public virtual CefBaseRefCounted {
 public:
  // The context of the running script (the caller's context while a native
  // function runs); null outside any script.
  static CefRefPtr<CefV8Context> GetCurrentContext();
  // The context of the outermost running script; null outside any script.
  static CefRefPtr<CefV8Context> GetEnteredContext();
  static bool InContext();

  virtual bool IsValid() = 0;
  // The render side's browser and frame of this context.
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefFrame> GetFrame() = 0;
  // The global object ("window").
  virtual CefRefPtr<CefV8Value> GetGlobal() = 0;
  // Makes this the current context until the matching Exit. Returns false on
  // an invalid context.
  virtual bool Enter() = 0;
  virtual bool Exit() = 0;
  virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
  // Runs |code| in this context. Returns true with |retval| set on success,
  // false with |exception| set on failure.
  virtual bool Eval(const CefString& code,
                    const CefString& script_url,
                    int start_line,
                    CefRefPtr<CefV8Value>& retval,
                    CefRefPtr<CefV8Exception>& exception) = 0;
};

// The native side of functions made with CefV8Value::CreateFunction.
class CefV8Handler : public virtual CefBaseRefCounted {
 public:
  // TID_RENDERER. Called for a call of the function |name|. |object| is the
  // call's receiver. Set |retval| to return a value; set |exception| to a
  // non-empty text to throw a JavaScript Error with that message instead.
  // Return false when this handler does not handle |name| (the call then
  // returns undefined).
  virtual bool Execute(const CefString& name,
                       CefRefPtr<CefV8Value> object,
                       const CefV8ValueList& arguments,
                       CefRefPtr<CefV8Value>& retval,
                       CefString& exception) = 0;
};

// Property accessors and interceptors of objects. Accepted by CreateObject
// for completeness; the shell passes none.
class CefV8Accessor : public virtual CefBaseRefCounted {};
class CefV8Interceptor : public virtual CefBaseRefCounted {};

// An exception thrown by script or by a native function.
class CefV8Exception : public virtual CefBaseRefCounted {
 public:
  virtual CefString GetMessage() = 0;
  virtual CefString GetSourceLine() = 0;
  virtual CefString GetScriptResourceName() = 0;
  // 1-based; 0 when unknown.
  virtual int GetLineNumber() = 0;
  virtual int GetStartPosition() = 0;
  virtual int GetEndPosition() = 0;
  virtual int GetStartColumn() = 0;
  virtual int GetEndColumn() = 0;
};

// A JavaScript value.
class CefV8Value : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefV8Value> CreateUndefined();
  static CefRefPtr<CefV8Value> CreateNull();
  static CefRefPtr<CefV8Value> CreateBool(bool value);
  static CefRefPtr<CefV8Value> CreateInt(int32_t value);
  static CefRefPtr<CefV8Value> CreateUInt(uint32_t value);
  static CefRefPtr<CefV8Value> CreateDouble(double value);
  static CefRefPtr<CefV8Value> CreateString(const CefString& value);
  // A new empty object of the current context; null outside a context.
  static CefRefPtr<CefV8Value> CreateObject(
      CefRefPtr<CefV8Accessor> accessor,
      CefRefPtr<CefV8Interceptor> interceptor);
  // A new array of |length| undefined elements; null outside a context.
  static CefRefPtr<CefV8Value> CreateArray(int length);
  // A new function named |name| whose calls go to |handler|; null outside a
  // context or without a handler. The function holds a reference to the
  // handler as long as the function lives.
  static CefRefPtr<CefV8Value> CreateFunction(const CefString& name,
                                              CefRefPtr<CefV8Handler> handler);

  virtual bool IsValid() = 0;
  virtual bool IsUndefined() = 0;
  virtual bool IsNull() = 0;
  virtual bool IsBool() = 0;
  virtual bool IsInt() = 0;
  virtual bool IsUInt() = 0;
  virtual bool IsDouble() = 0;
  virtual bool IsDate() = 0;
  virtual bool IsString() = 0;
  // True for objects, arrays and functions.
  virtual bool IsObject() = 0;
  virtual bool IsArray() = 0;
  virtual bool IsFunction() = 0;
  // Same object, or equal primitive values.
  virtual bool IsSame(CefRefPtr<CefV8Value> that) = 0;

  virtual bool GetBoolValue() = 0;
  // The number truncated toward zero (0 for a non-number).
  virtual int32_t GetIntValue() = 0;
  virtual uint32_t GetUIntValue() = 0;
  virtual double GetDoubleValue() = 0;
  virtual CefString GetStringValue() = 0;

  // Object properties, in the order they were first set. Keys of array
  // elements are their decimal indices.
  virtual bool HasValue(const CefString& key) = 0;
  virtual bool HasValue(int index) = 0;
  // False for a missing or non-deletable property.
  virtual bool DeleteValue(const CefString& key) = 0;
  virtual bool DeleteValue(int index) = 0;
  // Null for a missing property.
  virtual CefRefPtr<CefV8Value> GetValue(const CefString& key) = 0;
  virtual CefRefPtr<CefV8Value> GetValue(int index) = 0;
  // False on a non-object, a read-only property or a null value.
  virtual bool SetValue(const CefString& key,
                        CefRefPtr<CefV8Value> value,
                        CefV8PropertyAttribute attribute) = 0;
  virtual bool SetValue(int index, CefRefPtr<CefV8Value> value) = 0;
  // The enumerable property names.
  virtual bool GetKeys(std::vector<CefString>& keys) = 0;
  virtual int GetArrayLength() = 0;

  virtual CefString GetFunctionName() = 0;
  virtual CefRefPtr<CefV8Handler> GetFunctionHandler() = 0;
  // Calls this function in the current context with |object| as receiver
  // (the global object when null). Returns the result, or null when the call
  // threw; the exception is then available from GetException.
  virtual CefRefPtr<CefV8Value> ExecuteFunction(
      CefRefPtr<CefV8Value> object,
      const CefV8ValueList& arguments) = 0;
  // As ExecuteFunction, with |context| entered for the call.
  virtual CefRefPtr<CefV8Value> ExecuteFunctionWithContext(
      CefRefPtr<CefV8Context> context,
      CefRefPtr<CefV8Value> object,
      const CefV8ValueList& arguments) = 0;
  virtual bool HasException() = 0;
  virtual CefRefPtr<CefV8Exception> GetException() = 0;
  virtual bool ClearException() = 0;
};

// The script call stack at some moment.
class CefV8StackTrace : public virtual CefBaseRefCounted {
 public:
  // The current stack, innermost frame first, at most |frame_limit| frames;
  // null outside a context.
  static CefRefPtr<CefV8StackTrace> GetCurrent(int frame_limit);

  virtual bool IsValid() = 0;
  virtual int GetFrameCount() = 0;
  virtual CefRefPtr<CefV8StackFrame> GetFrame(int index) = 0;
};

// One frame of a stack trace.
class CefV8StackFrame : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual CefString GetScriptName() = 0;
  virtual CefString GetScriptNameOrSourceURL() = 0;
  virtual CefString GetFunctionName() = 0;
  // 1-based.
  virtual int GetLineNumber() = 0;
  // 1-based.
  virtual int GetColumn() = 0;
  virtual bool IsEval() = 0;
  virtual bool IsConstructor() = 0;
};

#endif  // TSQ_PLATFORM_CEF_CEF_V8_H_
