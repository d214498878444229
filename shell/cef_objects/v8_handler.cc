/*
 * Turns a script's call of a bridge function into one process message for the browser process. One
 * signature table drives the name lookup, the argument check and the way most arguments are
 * written into the message. Execute checks the calling frame, then the name, then the arguments,
 * and builds the message after all three pass; a failure becomes a JavaScript exception and
 * nothing is sent. The frame-request functions take a separate path that gives their messages a
 * fixed length, even when the optional last argument was omitted. Nothing is kept between calls.
 */
#include "shell/cef_objects/v8_handler.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_values.h"
#include "shell/cef_objects/process_message_names.h"
#include "shell/core/logging.h"
#include "shell/core/utils.h"

namespace tsq_shell::cef_objects {

namespace {

namespace names = messages;

// What a position of a function's argument list accepts.
enum class ArgType {
  kString,
  // Types are tested, not coerced: a script that passes 1 or "true" here is refused.
  kBool,
  // IsInt only.
  kInt,
  // IsInt or IsDouble; sent as a 32-bit integer.
  kNumber,
};

// A function of the bridge: the types of its positions, of which the first
// |min_count| are required.
struct Signature {
  const char* name;
  // The length of this list is also the largest argument count allowed.
  std::vector<ArgType> types;
  // Optional positions can only be trailing ones. With three types and a minimum of 2, calls with
  // two or three arguments pass.
  size_t min_count;
};

using enum ArgType;

// In the order the functions are installed on the object.
const std::vector<Signature>& Signatures() {
  // Built on the first call and never changed afterwards, so pointers to its elements stay valid
  // for later use.
  static const std::vector<Signature> kSignatures = {
      {names::kSetupRequestHandling, {kString, kString, kString}, 2},
      {names::kModifyRequestHandling, {kString, kString, kString}, 2},
      {names::kStartRequestHandling, {kString, kString}, 1},
      {names::kStopRequestHandling, {kString, kString}, 1},
      {names::kRemoveRequestHandling, {kString, kString}, 1},
      {names::kCloseShell, {kBool, kBool}, 0},
      {names::kAcknowledgeCloseRequest, {}, 0},
      {names::kWebAppHasLoaded, {}, 0},
      {names::kSetShellCloseTimeout, {kInt}, 1},
      {names::kBringToFront, {}, 0},
      {names::kRequestDevToolsUrl, {}, 0},
      {names::kFlushBrowserLog, {}, 0},
      {names::kControlLookupCompleted,
       {kString, kNumber, kNumber, kNumber, kNumber, kNumber},
       6},
      {names::kAutomationIdLookupCompleted,
       {kString, kNumber, kNumber, kNumber, kNumber, kNumber},
       6},
      {names::kPreAutomationScriptExecuteCompleted, {kNumber}, 1},
      {names::kPostAutomationScriptExecuteCompleted, {kNumber}, 1},
      {names::kLog, {kString, kString}, 2},
  };
  return kSignatures;
}

// The result points into the static table and must not be deleted; null means the name is not
// listed.
const Signature* FindSignature(const std::string& name) {
  for (const Signature& signature : Signatures()) {
    if (name == signature.name)
      return &signature;
  }
  return nullptr;
}

// An empty reference matches no type, so callers can read the value after a true result without a
// null check.
bool HasType(const CefRefPtr<CefV8Value>& value, ArgType type) {
  if (!value)
    return false;
  switch (type) {
    case kString:
      return value->IsString();
    case kBool:
      return value->IsBool();
    case kInt:
      return value->IsInt();
    case kNumber:
      return value->IsInt() || value->IsDouble();
  }
  return false;
}

// These texts reach the script as the message of the thrown error.
constexpr char kUnknownFrameError[] =
    "V8 Handler Execute method called from an unknown frame";
constexpr char kUnknownMethodError[] =
    "V8 Handler Execute method called with unknown method";
constexpr char kInvalidParametersError[] =
    "V8 Handler Execute method called with invalid parameters";
constexpr char kFrameRequestParametersError[] =
    "Failed to get parameters for frame request method";

}  // namespace

std::vector<std::string> VelkorShellV8Handler::FunctionNames(
    bool automation_mode) {
  std::vector<std::string> functions;
  for (const Signature& signature : Signatures()) {
    // Leaves the name out of the list of functions to install. The signature table still holds it,
    // so IsKnownMethod and IsValidCall accept it in either mode. The std::string makes this a
    // comparison of text, not of pointers.
    if (!automation_mode &&
        std::string(signature.name) == names::kFlushBrowserLog) {
      continue;
    }
    functions.push_back(signature.name);
  }
  return functions;
}

bool VelkorShellV8Handler::IsKnownMethod(const std::string& name) {
  return FindSignature(name) != nullptr;
}

bool VelkorShellV8Handler::IsValidCall(const std::string& name,
                                       const CefV8ValueList& arguments) {
  const Signature* signature = FindSignature(name);
  // The null test must come first, since the others read the signature. The upper bound also keeps
  // types[i] in range in the loop below. For kLog, which needs exactly two strings, one argument
  // fails the first count test and three fail the second.
  if (!signature || arguments.size() < signature->min_count ||
      arguments.size() > signature->types.size()) {
    return false;
  }
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (!HasType(arguments[i], signature->types[i]))
      return false;
  }
  return true;
}

bool VelkorShellV8Handler::IsFrameRequestMethod(const std::string& name) {
  return name == names::kSetupRequestHandling ||
         name == names::kModifyRequestHandling ||
         name == names::kStartRequestHandling ||
         name == names::kStopRequestHandling ||
         name == names::kRemoveRequestHandling;
}

bool VelkorShellV8Handler::GetFrameRequestParameters(
    const std::string& name,
    const CefV8ValueList& arguments,
    std::string* frame_name,
    std::string* local_document_root,
    std::string* transaction_id) {
  if (!frame_name || !local_document_root || !transaction_id ||
      !IsFrameRequestMethod(name)) {
    return false;
  }
  // A position that is absent or null reads as an empty string, so the function can be called
  // without IsValidCall having run first.
  auto text = [&arguments](size_t index) {
    return index < arguments.size() && arguments[index]
               ? arguments[index]->GetStringValue().ToString()
               : std::string();
  };
  // These two carry a document root in position 1, which moves the transaction id from position 1
  // to position 2.
  const bool with_root = name == names::kSetupRequestHandling ||
                         name == names::kModifyRequestHandling;
  *frame_name = text(0);
  if (with_root) {
    *local_document_root = text(1);
    // Without the optional argument the out-string is not written, so it is empty afterwards only
    // if the caller passed it empty, as Execute does.
    if (arguments.size() == 3)
      *transaction_id = text(2);
  } else if (arguments.size() == 2) {
    *transaction_id = text(1);
  }
  return true;
}

int32_t VelkorShellV8Handler::ToInt32(CefRefPtr<CefV8Value> value) {
  if (!value)
    return 0;
  if (value->IsInt())
    return value->GetIntValue();
  const double number = value->GetDoubleValue();
  // Casting NaN or an out-of-range double to an integer is undefined, and
  // every JavaScript number reaches here, so both are settled first.
  if (std::isnan(number))
    return 0;
  // Both 32-bit limits are exact as doubles, so these comparisons do not round: 3e9 gives
  // 2147483647 and -3e9 gives -2147483648.
  if (number >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (number <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  // In range by now, so the cast is defined; 12.7 gives 12 and -2.7 gives -2.
  return static_cast<int32_t>(std::trunc(number));
}

bool VelkorShellV8Handler::Execute(const CefString& name,
                                   CefRefPtr<CefV8Value> /*object*/,
                                   const CefV8ValueList& arguments,
                                   CefRefPtr<CefV8Value>& retval,
                                   CefString& exception) {
  const std::string method = name.ToString();
  TSQ_LOG(INFO) << "V8 Execute called with method=" << method;

  // Returning true tells the engine that the call was handled; it is the filled exception string
  // that makes the script see an error.
  auto fail = [&](const char* text) {
    exception = text;
    LogCurrentJavascriptStackTrace();
    retval = CreateV8Bool(false);
    return true;
  };

  CefRefPtr<CefV8Context> context = GetCurrentContext();
  CefRefPtr<CefFrame> frame = context ? context->GetFrame() : nullptr;
  CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
  // Calls from subframes are refused. A missing context ends here too, because it leaves both
  // frame and browser null.
  if (!frame || !frame->IsMain() || !browser) {
    TSQ_LOG(ERROR) << kUnknownFrameError;
    return fail(kUnknownFrameError);
  }
  // IsValidCall would also reject an unknown name; testing it first gives the script the more
  // precise error.
  if (!IsKnownMethod(method)) {
    TSQ_LOG(ERROR) << "V8 Handler Execute() called with unknown method \""
                   << method << "\"";
    return fail(kUnknownMethodError);
  }
  if (!IsValidCall(method, arguments)) {
    TSQ_LOG(ERROR) << "V8 Handler Execute() called with invalid parameters";
    return fail(kInvalidParametersError);
  }

  // The function's name doubles as the message name, by which the receiver can tell calls apart.
  CefRefPtr<CefProcessMessage> message = CreateProcessMessage(method);
  if (!message)
    return fail(kInvalidParametersError);
  CefRefPtr<CefListValue> list = message->GetArgumentList();
  // The transaction id takes the last slot even when it was omitted, so list positions do not
  // depend on the argument count. A start call with "a" sends ["a", ""], and a setup call with "a"
  // and "b" sends ["a", "b", ""].
  if (IsFrameRequestMethod(method)) {
    std::string frame_name;
    std::string local_document_root;
    std::string transaction_id;
    if (!GetFrameRequestParameters(method, arguments, &frame_name,
                                   &local_document_root, &transaction_id)) {
      TSQ_LOG(ERROR) << "Failed to get parameters for frame request method "
                     << method;
      return fail(kFrameRequestParametersError);
    }
    size_t index = 0;
    list->SetString(index++, frame_name);
    if (method == names::kSetupRequestHandling ||
        method == names::kModifyRequestHandling) {
      list->SetString(index++, local_document_root);
    }
    list->SetString(index, transaction_id);
  } else {
    // Cannot be null, because IsKnownMethod searched the same table above.
    const Signature* signature = FindSignature(method);
    // Unlike the frame requests, omitted optional arguments add no entry: kCloseShell without
    // arguments sends an empty list, and with one it sends a single boolean.
    for (size_t i = 0; i < arguments.size(); ++i) {
      switch (signature->types[i]) {
        case kString:
          list->SetString(i, arguments[i]->GetStringValue());
          break;
        case kBool:
          list->SetBool(i, arguments[i]->GetBoolValue());
          break;
        case kInt:
        // Fractions are dropped and large values clamped on the way out, so the receiver reads an
        // integer for both numeric types.
        case kNumber:
          list->SetInt(i, ToInt32(arguments[i]));
          break;
      }
    }
  }

  if (method == names::kCloseShell) {
    // The render side shares the shell's process and its log, so the log
    // stays open for the browser side's shutdown; only what is buffered is
    // written out before the shell goes.
    core::FlushLog();
  }

  browser->GetMainFrame()->SendProcessMessage(PID_BROWSER, message);
  // True means that the message was handed over; no answer from the browser process is awaited.
  retval = CreateV8Bool(true);
  return true;
}

CefRefPtr<CefProcessMessage> VelkorShellV8Handler::CreateProcessMessage(
    const CefString& name) {
  return CefProcessMessage::Create(name);
}

CefRefPtr<CefV8Context> VelkorShellV8Handler::GetCurrentContext() {
  return CefV8Context::GetCurrentContext();
}

CefRefPtr<CefV8Value> VelkorShellV8Handler::CreateV8Bool(bool value) {
  return CefV8Value::CreateBool(value);
}

void VelkorShellV8Handler::LogCurrentJavascriptStackTrace() {
  // The qualification picks the free function; without it the method would call itself.
  core::LogCurrentJavascriptStackTrace();
}

}  // namespace tsq_shell::cef_objects
