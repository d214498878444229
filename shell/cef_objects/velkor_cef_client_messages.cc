// The web app's process messages in the browser process.
#include <cstddef>
#include <string>

#include "shell/cef_objects/process_message_names.h"
#include "shell/cef_objects/velkor_cef_client.h"
#include "shell/core/logging.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::cef_objects {

namespace {

// Checks the whole shape of a message before its values are read. A null list fails, and the size
// is compared first, so GetType(i) stays within the list. For three strings, {"child", 5, "t"} has
// the right size but fails at i = 1.
bool HasExactly(CefRefPtr<CefListValue> args,
                size_t count,
                cef_value_type_t type) {
  if (!args || args->GetSize() != count)
    return false;
  for (size_t i = 0; i < count; ++i) {
    if (args->GetType(i) != type)
      return false;
  }
  return true;
}

// Tested before GetBool, so that a missing argument or one of another type counts as "not asked
// for" and does not get the message refused.
bool ArgIsBool(CefRefPtr<CefListValue> args, size_t index) {
  return args && args->GetSize() > index && args->GetType(index) == VTYPE_BOOL;
}

std::string StringArg(CefRefPtr<CefListValue> args, size_t index) {
  return args ? core::CefStringToTsqString(args->GetString(index))
              : std::string();
}

bool IsFrameRequestName(const std::string& name) {
  return name == messages::kSetupRequestHandling ||
         name == messages::kModifyRequestHandling ||
         name == messages::kStartRequestHandling ||
         name == messages::kStopRequestHandling ||
         name == messages::kRemoveRequestHandling;
}

// Setting up or changing a root carries the frame name, the root and the
// transaction id; the other frame-request messages the name and the id.
size_t FrameRequestArgumentCount(const std::string& name) {
  return name == messages::kSetupRequestHandling ||
                 name == messages::kModifyRequestHandling
             ? 3
             : 2;
}

// The frame URL up to and including its last "/"; empty without one.
std::string UrlBase(const std::string& url) {
  const size_t slash = url.find_last_of('/');
  return slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
}

}  // namespace

// Matches the exact, case-sensitive name. Null means that the message takes no answer, which
// SendAnswer uses to leave early.
const char* VelkorCefClient::GetResponseMessage(const std::string& name) {
  static constexpr struct {
    const char* message;
    const char* answer;
  } kAnswers[] = {
      {messages::kSetupRequestHandling, messages::kSetupRequestCompleted},
      {messages::kModifyRequestHandling, messages::kModifyRequestCompleted},
      {messages::kStartRequestHandling, messages::kStartRequestCompleted},
      {messages::kStopRequestHandling, messages::kStopRequestCompleted},
      {messages::kRemoveRequestHandling, messages::kRemoveRequestCompleted},
      {messages::kRequestDevToolsUrl, messages::kRequestDevToolsUrlCompleted},
  };
  for (const auto& entry : kAnswers) {
    if (name == entry.message)
      return entry.answer;
  }
  return nullptr;
}

// Expects the name of an answer, not of a request: "setupRequestCompleted" gives true,
// "setupRequestHandling" false.
bool VelkorCefClient::IsFrameRequestMessage(const std::string& answer_name) {
  return answer_name == messages::kSetupRequestCompleted ||
         answer_name == messages::kModifyRequestCompleted ||
         answer_name == messages::kStartRequestCompleted ||
         answer_name == messages::kStopRequestCompleted ||
         answer_name == messages::kRemoveRequestCompleted;
}

// Filters by sender, dispatches by name, then answers. |known| turns false for an unknown name
// and, for messages whose arguments are checked strictly, for arguments that do not fit; |result|
// only reaches the web app in frame-request answers.
bool VelkorCefClient::OnProcessMessageReceived(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    CefProcessId source_process,
    CefRefPtr<CefProcessMessage> message) {
  // Held until return, so one message is handled and answered before the next begins. The lock is
  // not recursive: no handler below may lead back into this method on the same thread.
  base::AutoLock message_lock(message_lock_);
  if (source_process != PID_RENDERER || !message || !message->IsValid())
    return false;
  // The engine names the frame that sent the message. Only the web app in
  // the main frame of the main browser may drive the shell; documents in its
  // sub-frames and other browsers are outside input.
  if (!IsMainBrowser(browser) || !frame || !frame->IsMain())
    return false;

  const std::string name = message->GetName().ToString();
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  bool known = true;
  bool result = false;

  // Two separate outcomes: the return value says whether the arguments fit, |result| whether the
  // operation worked. A failed operation is still a known message and gets its answer.
  if (IsFrameRequestName(name)) {
    known = HandleFrameRequestMessage(browser, name, args, &result);
  } else if (name == messages::kCloseShell) {
    // The first argument asks for a restart, the second is only passed on. {true, "yes"} restarts
    // with false and {"true", true} does not restart, but the close below follows in every case.
    if (ArgIsBool(args, 0) && args->GetBool(0))
      RestartShell(ArgIsBool(args, 1) && args->GetBool(1));
    InitiateCefBrowserClose();
  } else if (name == messages::kAcknowledgeCloseRequest) {
    web_app_close_request_pending_ = false;
  } else if (name == messages::kWebAppHasLoaded) {
    TSQ_LOG(INFO) << "Web application has loaded.";
    set_web_app_has_loaded(true);
    OpenTemplate(nullptr);
  } else if (name == messages::kSetShellCloseTimeout) {
    // A double such as 2000.0, the string "2000" or a second argument makes the message unknown,
    // and the old timeout stays.
    known = HasExactly(args, 1, VTYPE_INT);
    if (known)
      app_close_timeout_ = args->GetInt(0);
  } else if (name == messages::kRequestDevToolsUrl) {
    // Only the answer.
  } else if (name == messages::kBringToFront) {
    OSAccessBringMainWindowToFront();
  } else if (name == messages::kLog) {
    HandleLogMessage(args);
  } else if (name == messages::kFlushBrowserLog) {
    core::FlushLog();
  } else if (name == messages::kControlLookupCompleted ||
             name == messages::kAutomationIdLookupCompleted) {
    // The id of the waiting call is the sixth argument of these answers, but the first of the
    // script answers below.
    HandleSynchronousAnswer(message, 5);
  } else if (name == messages::kPreAutomationScriptExecuteCompleted ||
             name == messages::kPostAutomationScriptExecuteCompleted) {
    HandleSynchronousAnswer(message, 0);
  } else {
    known = false;
  }

  // Arguments of the wrong shape end here too, with the same log line as an unknown name, and get
  // no answer.
  if (!known) {
    TSQ_LOG(ERROR)
        << "Unknown process message received in browser process. message "
           "name = "
        << name;
    return false;
  }
  SendAnswer(browser, name, args, result);
  return true;
}

// Returns false only when the arguments do not fit. Setting up the missing frame "nobody" returns
// true with *result false, so the web app is told of the failure.
bool VelkorCefClient::HandleFrameRequestMessage(CefRefPtr<CefBrowser> browser,
                                                const std::string& name,
                                                CefRefPtr<CefListValue> args,
                                                bool* result) {
  *result = false;
  if (!HasExactly(args, FrameRequestArgumentCount(name), VTYPE_STRING))
    return false;
  const std::string frame_name = StringArg(args, 0);
  if (name == messages::kSetupRequestHandling) {
    CefRefPtr<CefFrame> frame = browser->GetFrame(CefString(frame_name));
    const std::string url = frame ? frame->GetURL().ToString() : std::string();
    // Covers a missing frame as well as one without a URL. Nothing has changed yet, so the
    // intercepted URLs need no update.
    if (url.empty())
      return true;
    FrameRequestState state;
    state.frame_id = frame->GetIdentifier();
    state.name = frame_name;
    state.local_document_root = StringArg(args, 1);
    state.url_base = UrlBase(url);
    // Set-up only records the frame; its requests are served after a start message.
    state.intercept_requests = false;
    *result = frame_request_states_.Add(state);
  } else if (name == messages::kModifyRequestHandling) {
    const std::string root = StringArg(args, 1);
    // An empty root is accepted at set-up but not as a change, so a root once set cannot be
    // blanked by this message.
    if (!root.empty()) {
      *result = frame_request_states_.SetLocalDocumentRoot(frame_name.c_str(),
                                                           root.c_str());
    }
  } else if (name == messages::kStartRequestHandling) {
    *result =
        frame_request_states_.SetInterceptRequests(frame_name.c_str(), true);
  } else if (name == messages::kStopRequestHandling) {
    *result =
        frame_request_states_.SetInterceptRequests(frame_name.c_str(), false);
  } else {
    *result = frame_request_states_.RemoveWithName(frame_name.c_str());
  }
  // Must follow the state change, because the engine's URL list is derived from the states.
  UpdateInterceptedUrls();
  return true;
}

// Levels are compared case-sensitively. With "Error", the level is reported as an error and the
// text is still logged, as a warning.
void VelkorCefClient::HandleLogMessage(CefRefPtr<CefListValue> args) {
  const std::string level = StringArg(args, 0);
  const std::string text = StringArg(args, 1);
  if (level == "fatal") {
    TSQ_LOG(FATAL) << text;
  } else if (level == "error") {
    TSQ_LOG(ERROR) << text;
  } else if (level == "warning") {
    TSQ_LOG(WARNING) << text;
  } else if (level == "info") {
    TSQ_LOG(INFO) << text;
  } else {
    TSQ_LOG(ERROR) << "Unknown web app logging level: " << level;
    TSQ_LOG(WARNING) << text;
  }
}

void VelkorCefClient::HandleSynchronousAnswer(
    CefRefPtr<CefProcessMessage> answer,
    size_t id_index) {
  // CEF lists hold no unsigned integers, so an id above 2147483647 arrives negative; the cast
  // restores it, turning -1 into 4294967295.
  const uint32_t id =
      static_cast<uint32_t>(answer->GetArgumentList()->GetInt(id_index));
  // Covers both the search and the delivery, so an entry whose removal takes the same lock cannot
  // vanish between the two.
  core::MutexLock lock(&pending_lock_);
  for (SynchronousIPCMessage* pending : pending_sync_messages_) {
    if (pending && pending->message_id == id) {
      pending->OnResponseReceived(answer);
      return;
    }
  }
  TSQ_LOG(ERROR) << "Unknown synchronous IPC response received. Message type="
                 << answer->GetName().ToString();
}

void VelkorCefClient::SendAnswer(CefRefPtr<CefBrowser> browser,
                                 const std::string& name,
                                 CefRefPtr<CefListValue> args,
                                 bool result) {
  const char* answer_name = GetResponseMessage(name);
  if (answer_name == nullptr)
    return;
  const bool frame_request = IsFrameRequestMessage(answer_name);
  // The transaction id is the last argument: index 2 for set-up and modify, 1 for the others. For
  // the developer-tools request the index is computed but not used.
  const size_t transaction_index = FrameRequestArgumentCount(name) - 1;
  // An empty id means that no answer is wanted; the operation itself has already been carried out.
  if (frame_request && StringArg(args, transaction_index).empty())
    return;
  CefRefPtr<CefProcessMessage> answer = CreateProcessMessage(answer_name);
  CefRefPtr<CefListValue> answer_args = answer->GetArgumentList();
  if (frame_request) {
    answer_args->SetString(0, args->GetString(0));
    answer_args->SetBool(1, result);
    answer_args->SetString(2, args->GetString(transaction_index));
  } else {
    CefString url;
    GetDevToolsURL(url);
    answer_args->SetString(0, url);
  }
  // The main frame is the only accepted sender, so the answer goes there. It may be gone by now,
  // hence the test.
  if (CefRefPtr<CefFrame> main_frame = browser->GetMainFrame())
    main_frame->SendProcessMessage(PID_RENDERER, answer);
}

}  // namespace tsq_shell::cef_objects
