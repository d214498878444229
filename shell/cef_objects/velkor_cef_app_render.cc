// The render side of the application object: window.velkorShell in the main
// frame of every page, and the browser process's messages as events on it.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_task.h"
#include "platform/cef/cef_values.h"
#include "platform/cef/cef_version.h"
#include "shell/cef_objects/disk_monitor.h"
#include "shell/cef_objects/page_event_script.h"
#include "shell/cef_objects/process_message_names.h"
#include "shell/cef_objects/v8_handler.h"
#include "shell/cef_objects/velkor_cef_app.h"
#include "shell/cef_objects/web_app_origin.h"
#include "shell/core/check.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/url_utils.h"
#include "shell/core/utils.h"

namespace tsq_shell::cef_objects {

namespace {

namespace names = messages;

// Builds the object that page script sees and turns messages of the browser process into events on
// it. OnContextCreated decides whether a new document gets the bridge, fills it from values the
// application object already holds and installs functions that share one handler. In the other
// direction OnProcessMessageReceived matches a message by name and argument shape, formats its
// arguments as text and passes them to SendFrameRequestNotification or SendCustomEvent. Both end
// in RunInMainFrame, so an event reaches the page as a generated script. InitializeForPlatform has
// to run before a context is created, or the bridge shows the field defaults.
constexpr char kShellObjectName[] = "velkorShell";
// Sent by the sign-in redirect server.
constexpr char kOAuthResponseMessage[] = "oauthResponse";

// Runs an event script in the main frame's current document.
void RunInMainFrame(CefRefPtr<CefBrowser> browser, const std::string& script) {
  // The frame is looked up anew for each script, and without a main frame the script is dropped
  // silently. The callers have already refused a null browser.
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (frame)
    frame->ExecuteJavaScript(script, frame->GetURL(), 0);
}

// The bridge shows the architecture as a bit width, -1 when unknown; any
// other stored value leaves the property out.
bool ArchitectureProperty(core::ArchitectureType architecture, int* out) {
  // There is no default case: another stored value falls through to the final return, leaves *out
  // untouched and makes the caller skip the property.
  switch (architecture) {
    case core::kArchitectureUnknown:
      *out = -1;
      return true;
    case core::kArchitecture32Bit:
      *out = 32;
      return true;
    case core::kArchitecture64Bit:
      *out = 64;
      return true;
  }
  return false;
}

void SetProperty(CefRefPtr<CefV8Value> object,
                 const char* key,
                 CefRefPtr<CefV8Value> value) {
  object->SetValue(key, value, V8_PROPERTY_ATTRIBUTE_NONE);
}

void SetInt(CefRefPtr<CefV8Value> object, const char* key, int value) {
  SetProperty(object, key, CefV8Value::CreateInt(value));
}

// An empty text leaves the property undefined, so a page can tell "not known" from a real value by
// the property's absence.
void SetStringUnlessEmpty(CefRefPtr<CefV8Value> object,
                          const char* key,
                          const char* text) {
  if (text && *text)
    SetProperty(object, key, CefV8Value::CreateString(text));
}

// These five names share one argument layout (string, bool, string), which is why a single branch
// of OnProcessMessageReceived can serve them.
bool IsFrameRequestCompletion(const std::string& name) {
  return name == names::kSetupRequestCompleted ||
         name == names::kModifyRequestCompleted ||
         name == names::kStartRequestCompleted ||
         name == names::kStopRequestCompleted ||
         name == names::kRemoveRequestCompleted;
}

// Every argument has the given type, and there are exactly as many.
bool HasTypes(CefRefPtr<CefListValue> args,
              const std::vector<CefValueType>& types) {
  // Comparing the sizes first keeps GetType(i) below within the list and also refuses surplus
  // arguments: a (string, bool) list fails against {string, bool, string} because 2 != 3.
  if (args->GetSize() != types.size())
    return false;
  for (size_t i = 0; i < types.size(); ++i) {
    // The match is exact, with no conversion: an integer 1 does not pass for a bool.
    if (args->GetType(i) != types[i])
      return false;
  }
  return true;
}

// Gives the JSON words for a flag; std::to_string would give 1 or 0, which a page would parse as
// numbers.
const char* Word(bool value) {
  return value ? "true" : "false";
}

// "[" and the dragged paths as URL-safe JSON strings, separated by ",", "]".
// Arguments that are not strings are skipped.
std::string PathArrayText(CefRefPtr<CefListValue> args) {
  std::string text = "[";
  // Tracks whether an element was written, not whether i is 0, because a skipped first argument
  // must not leave a leading comma: (3, "a", "b") gives ["a","b"].
  bool first = true;
  for (size_t i = 0; i < args->GetSize(); ++i) {
    if (args->GetType(i) != VTYPE_STRING)
      continue;
    std::string path = args->GetString(i).ToString();
    // Separators become "/" before the encoding, so the encoder works on the form the page gets:
    // C:\a\it's.txt ends as C:/a/it%27s.txt.
    core::FormatPathForHttpResponse(&path);
    core::UrlEncodeFilePath(&path);
    if (!first)
      text += ",";
    first = false;
    text += JsonStringLiteral(path);
  }
  return text + "]";
}

// The result is JSON text, not an object: (12, -4) gives { "x": 12, "y": -4}, which the page has
// to parse.
std::string PointText(int x, int y) {
  return "{ \"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) +
         "}";
}

// The added paths (argument 4) are a JSON array the disk monitor built; the
// watched path is escaped here, since a file name may hold a quote.
std::string ChangeText(CefRefPtr<CefListValue> args) {
  std::string path = args->GetString(0).ToString();
  // Only the separators change here; unlike the dragged paths, this one is not percent-encoded, so
  // a space stays a space.
  core::FormatPathForHttpResponse(&path);
  // Argument 4 goes in without quotes or escaping because it is JSON already: "[]" yields
  // "addedUris": [], an array. Quoting it would hand the page a string.
  return "{ \"path\": " + JsonStringLiteral(path) +
         ", \"deleted\": " + Word(args->GetBool(1)) +
         ", \"modified\": " + Word(args->GetBool(2)) +
         ", \"writabilityChanged\": " + Word(args->GetBool(3)) +
         ", \"addedUris\": " + args->GetString(4).ToString() + " }";
}

// The redirect's query comes from whoever called the local server, so it is
// escaped rather than trusted to be quote-free.
std::string ResponseText(CefRefPtr<CefListValue> args) {
  return "{ \"oauthResponseUri\": " +
         JsonStringLiteral(args->GetString(0).ToString()) + " }";
}

}  // namespace

void VelkorCefApp::OnWebKitInitialized() {
  TSQ_LOG(INFO) << "Webkit Initialized";
}

void VelkorCefApp::OnBrowserCreated(
    CefRefPtr<CefBrowser> /*browser*/,
    CefRefPtr<CefDictionaryValue> /*extra_info*/) {
  TSQ_LOG(INFO) << "OnBrowserCreated";
}

void VelkorCefApp::OnBrowserDestroyed(CefRefPtr<CefBrowser> /*browser*/) {
  TSQ_LOG(INFO) << "OnBrowserDestroyed";
}

void VelkorCefApp::OnContextCreated(CefRefPtr<CefBrowser> browser,
                                    CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefV8Context> context) {
  // The engine creates script contexts on the renderer thread only; a call
  // elsewhere is a fault of the caller (stopped in debug builds, ignored in
  // release ones).
  const bool on_renderer = CefCurrentlyOn(TID_RENDERER);
  TSQ_DCHECK(on_renderer);
  // Only the web app's own document gets the bridge; sub-frames hold
  // content from elsewhere.
  if (!on_renderer || !browser || !frame || !context || !frame->IsMain())
    return;
  // Nor a page the main frame was moved to from inside: a link in a frame
  // may lead the whole window to another site.
  const std::string document = frame->GetURL().ToString();
  // Automation mode short-circuits the origin check, so there the bridge appears in the main frame
  // whatever the document's address is.
  if (mode_ != kAutomationMode && !WebAppOrigin::Get().Allows(document)) {
    TSQ_LOG(WARNING) << "No shell bridge for a page outside the web app: "
                     << document;
    return;
  }
  CefRefPtr<CefV8Value> global = context->GetGlobal();
  CefRefPtr<CefV8Value> shell = CefV8Value::CreateObject(nullptr, nullptr);
  if (!global || !shell)
    return;
  // The object is attached while still empty; SetValue stores a reference, so the properties added
  // below show up on the same object.
  SetProperty(global, kShellObjectName, shell);

  // The order of these calls is the order in which a page enumerates the properties, and the unit
  // test compares it.
  SetProperty(shell, "isPreReleaseBuild", CefV8Value::CreateBool(false));
  SetStringUnlessEmpty(shell, "shellVersion", shell_version());
  SetInt(shell, "cefMajorVersion", CEF_VERSION_MAJOR);
  SetInt(shell, "cefMinorVersion", CEF_VERSION_MINOR);
  SetInt(shell, "cefPatchVersion", CEF_VERSION_PATCH);
  SetInt(shell, "cefCommitNumber", CEF_COMMIT_NUMBER);
  SetProperty(shell, "cefCommitHash",
              CefV8Value::CreateString(CEF_COMMIT_HASH));
  SetInt(shell, "chromiumMajorVersion", CHROME_VERSION_MAJOR);
  SetInt(shell, "chromiumMinorVersion", CHROME_VERSION_MINOR);
  SetInt(shell, "chromiumBuildVersion", CHROME_VERSION_BUILD);
  SetInt(shell, "chromiumPatchVersion", CHROME_VERSION_PATCH);
  // True in both development and automation mode, so a page that needs to tell them apart has to
  // read inAutomationMode as well.
  SetProperty(shell, "isInternalShell",
              CefV8Value::CreateBool(mode_ != kNormalMode));
  SetProperty(shell, "inAutomationMode",
              CefV8Value::CreateBool(mode_ == kAutomationMode));
  SetStringUnlessEmpty(shell, "userDocumentsFolder", user_document_folder());
  SetStringUnlessEmpty(shell, "appDataFolder", app_data_folder());
  // Set without the empty check, since the field starts as "unknown" and a page can count on the
  // property being there.
  SetProperty(shell, "osName", CefV8Value::CreateString(os_name()));
  SetInt(shell, "osMajorVersion", os_major_version());
  SetInt(shell, "osMinorVersion", os_minor_version());
  // One variable serves both properties, because ArchitectureProperty writes it before each return
  // of true.
  int bits = 0;
  if (ArchitectureProperty(os_architecture(), &bits))
    SetInt(shell, "osArchitecture", bits);
  if (ArchitectureProperty(tsq_architecture(), &bits))
    SetInt(shell, "tsqArchitecture", bits);

  // One reference-counted handler serves the whole set of functions. It is called with the
  // function's name and chooses the action by it, so the name given to CreateFunction must be one
  // the handler knows.
  CefRefPtr<CefV8Handler> handler = new VelkorShellV8Handler();
  for (const std::string& name :
       VelkorShellV8Handler::FunctionNames(mode_ == kAutomationMode)) {
    SetProperty(shell, name.c_str(), CefV8Value::CreateFunction(name, handler));
  }
}

void VelkorCefApp::OnContextReleased(CefRefPtr<CefBrowser> /*browser*/,
                                     CefRefPtr<CefFrame> /*frame*/,
                                     CefRefPtr<CefV8Context> /*context*/) {
  TSQ_LOG(INFO) << "OnContextReleased";
}

// The engine makes this call only when the uncaught_exception_stack_size setting is above zero.
void VelkorCefApp::OnUncaughtException(CefRefPtr<CefBrowser> /*browser*/,
                                       CefRefPtr<CefFrame> /*frame*/,
                                       CefRefPtr<CefV8Context> /*context*/,
                                       CefRefPtr<CefV8Exception> exception,
                                       CefRefPtr<CefV8StackTrace> stack_trace) {
  if (exception) {
    TSQ_LOG(ERROR) << "Uncaught javascript exception\n     "
                   << exception->GetMessage().ToString() << " ("
                   << exception->GetScriptResourceName().ToString() << ":"
                   << exception->GetLineNumber() << ")\n";
  }
  // The stack is passed on even when there was no exception object to print.
  core::LogJavascriptStackTrace(stack_trace);
}

bool VelkorCefApp::OnProcessMessageReceived(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> /*frame*/,
    CefProcessId source_process,
    CefRefPtr<CefProcessMessage> message) {
  // Held until return, also while the event is sent. The Send methods must not take this lock
  // themselves, since base::Lock is not recursive and they are called from here.
  base::AutoLock lock(message_lock_);
  if (source_process != PID_BROWSER || !message || !message->IsValid())
    return false;
  const std::string name = message->GetName().ToString();
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  if (!args)
    return false;
  const size_t count = args->GetSize();

  // A known name with the wrong argument shape matches no branch below either, so it ends at the
  // error line and returns false.
  if (IsFrameRequestCompletion(name) &&
      HasTypes(args, {VTYPE_STRING, VTYPE_BOOL, VTYPE_STRING})) {
    // The message carries (data, succeeded, transaction id) and the call wants the id first:
    // ("editor", true, "t1") passes "t1" first and "editor" last. The temporaries behind c_str()
    // live until the call returns.
    SendFrameRequestNotification(browser, args->GetString(2).c_str(),
                                 args->GetBool(1), name.c_str(),
                                 args->GetString(0).c_str());
    return true;
  }
  if ((name == names::kRequestDevToolsUrlCompleted ||
       name == names::kOpenTemplate) &&
      HasTypes(args, {VTYPE_STRING})) {
    SendCustomEvent(browser, name.c_str(), args->GetString(0).c_str(), 0);
    return true;
  }
  if (name == names::kRequestClose && count == 0) {
    SendCustomEvent(browser, name.c_str(), "", 0);
    return true;
  }
  // At least one argument is required, but its type is not: a list holding only numbers still
  // sends an event, with "[]".
  if (name == names::kShellDragEnter && count >= 1) {
    SendCustomEvent(browser, name.c_str(), PathArrayText(args).c_str(), 0);
    return true;
  }
  // The list stores signed integers while an event's id is unsigned, so the cast maps -1 to
  // 4294967295.
  if (name == names::kInitiateControlLookup && count == 2) {
    SendCustomEvent(browser, name.c_str(), args->GetString(0).c_str(),
                    static_cast<uint32_t>(args->GetInt(1)));
    return true;
  }
  if (name == names::kAutomationIdFromPoint && count == 3) {
    SendCustomEvent(browser, name.c_str(),
                    PointText(args->GetInt(0), args->GetInt(1)).c_str(),
                    static_cast<uint32_t>(args->GetInt(2)));
    return true;
  }
  if (name == names::kPreAutomationScriptExecute ||
      name == names::kPostAutomationScriptExecute) {
    SendCustomEvent(browser, name.c_str(), "",
                    static_cast<uint32_t>(args->GetInt(0)));
    return true;
  }
  if (name == DiskMonitor::kFileModifiedMessage ||
      name == DiskMonitor::kDirectoryModifiedMessage) {
    SendCustomEvent(browser, name.c_str(), ChangeText(args).c_str(), 0);
    return true;
  }
  if (name == kOAuthResponseMessage) {
    SendCustomEvent(browser, name.c_str(), ResponseText(args).c_str(), 0);
    return true;
  }
  // Also reached by known names whose arguments did not fit, so the logged name may well be a
  // familiar one.
  TSQ_LOG(ERROR)
      << "Unknown process message received in the renderer. message name = "
      << name;
  return false;
}

void VelkorCefApp::SendFrameRequestNotification(CefRefPtr<CefBrowser> browser,
                                                const char* transaction_id,
                                                bool succeeded,
                                                const char* name,
                                                const char* data) {
  // Null |data| is let through on purpose: it counts as empty, while an event without an id or
  // name could not be matched to a request.
  if (!browser || !transaction_id || !name)
    return;
  RunInMainFrame(browser, FrameRequestNotificationScript(
                              transaction_id, succeeded, name, data));
}

void VelkorCefApp::SendCustomEvent(CefRefPtr<CefBrowser> browser,
                                   const char* event_name,
                                   const char* data,
                                   uint32_t message_id) {
  // An empty event name is refused like a null one; |data| and |message_id| have no such
  // condition.
  if (!browser || !event_name || !*event_name)
    return;
  RunInMainFrame(browser, CustomEventScript(event_name, data, message_id));
}

}  // namespace tsq_shell::cef_objects
