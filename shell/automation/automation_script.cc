/*
 * Turns script files into one flat list of commands and plays that list on a thread of its own.
 * ParseScript() reads and cleans a file and hands its lines one by one to ParseLine(), which
 * stores a variable, appends a command, or follows a Run line back into ParseScript(). Nested
 * files thus share commands_, include_stack_ and parse_error_reported_, while their variables stay
 * apart. Play() starts the thread only from kScriptReadyToPlay. Run() then brackets the commands
 * with two handshakes with the web app and reports one final state. State changes go through
 * set_state(), which stores them and tells the manager.
 */
#include "shell/automation/automation_script.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/cef/cef_browser.h"
#include "shell/automation/automation.h"
#include "shell/automation/automation_manager_base.h"
#include "shell/automation/keyboard_commands.h"
#include "shell/automation/misc_commands.h"
#include "shell/automation/mouse_commands.h"
#include "shell/automation/variable_store.h"
#include "shell/cef_objects/automation_host.h"
#include "shell/cef_objects/process_message_names.h"
#include "shell/cef_objects/synchronous_ipc_message.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/string_utils.h"
#include "shell/core/time_utils.h"

namespace tsq_shell::automation {

namespace {

using CommandFactory = std::unique_ptr<ScriptCommandBase> (*)();

// A constructor has no address, so this wrapper gives each command class a function the table
// below can point to.
template <typename Command>
std::unique_ptr<ScriptCommandBase> Make() {
  return std::make_unique<Command>();
}

// The command keywords, compared exactly.
constexpr struct {
  const char* keyword;
  CommandFactory make;
} kKeywords[] = {
    {"MouseDown", &Make<MouseDown>},
    {"MouseUp", &Make<MouseUp>},
    {"MouseMove", &Make<MouseMove>},
    {"MouseMoveToControl", &Make<MouseMoveToControl>},
    {"MouseClick", &Make<MouseClick>},
    {"MouseDoubleClick", &Make<MouseDoubleClick>},
    {"MouseDrag", &Make<MouseDrag>},
    {"MouseClickControl", &Make<MouseClickControl>},
    {"MouseDoubleClickControl", &Make<MouseDoubleClickControl>},
    {"MouseTripleClickControl", &Make<MouseTripleClickControl>},
    {"MouseDownOnControl", &Make<MouseDownOnControl>},
    {"MouseWheel", &Make<MouseWheel>},
    {"MouseUpOnControl", &Make<MouseUpOnControl>},
    {"KeyDown", &Make<KeyDown>},
    {"KeyUp", &Make<KeyUp>},
    {"KeyPress", &Make<KeyPress>},
    {"EnterText", &Make<EnterText>},
    {"SelectTool", &Make<MouseClickControl>},
    {"Sleep", &Make<Sleep>},
    {"SelectMenuItem", &Make<SelectMenuItem>},
    {"CompareFiles", &Make<CompareFiles>},
    {"CreateDirectory", &Make<CreateDirectory>},
    {"SetNextDialogPath", &Make<SetNextDialogPath>},
    {"CancelNextDialog", &Make<CancelNextDialog>},
    {"SaveScreenshot", &Make<SaveScreenshot>},
};

// SelectTool(id, ...) is a left click on the tool's control.
constexpr char kSelectToolKeyword[] = "SelectTool";
// SelectTool(tool_pen) is thus parsed as if its arguments were "LEFT, tool_pen".
constexpr char kSelectToolPrefix[] = "LEFT, ";

std::unique_ptr<ScriptCommandBase> CreateCommand(const std::string& keyword) {
  for (const auto& entry : kKeywords) {
    if (keyword == entry.keyword)
      return entry.make();
  }
  return nullptr;
}

void TrimBlanks(std::string* text) {
  core::RemoveSurroundingCharacters(*text, true, true, " ");
}

// A value of two or more characters in double quotes loses them.
void RemoveEnclosingQuotes(std::string* value, size_t min_length) {
  // The length test comes first: it keeps front() and back() away from an empty string, and with a
  // minimum of 2 a lone quote, which is both front and back, stays as it is.
  if (value->size() >= min_length && value->front() == '"' &&
      value->back() == '"') {
    *value = value->substr(1, value->size() - 2);
  }
}

// Removes "/*" ... "*/" comments, which may span lines, in place. Within a
// line the first "/*" and the first "*/" are taken, both from the start of
// the line, so a "*/" ahead of the "/*" leaves the comment open.
void RemoveBlockComments(std::vector<std::string>* lines) {
  bool in_comment = false;
  for (std::string& line : *lines) {
    do {
      if (in_comment) {
        const size_t end = line.find("*/");
        if (end == std::string::npos) {
          // Emptied, not removed from the vector, because ParseScript() derives line numbers from
          // the index.
          line.clear();
          break;
        }
        line.erase(0, end + 2);
        in_comment = false;
      } else {
        const size_t start = line.find("/*");
        if (start == std::string::npos)
          break;
        const size_t end = line.find("*/");
        if (end == std::string::npos || end < start) {
          line.erase(start);
          in_comment = true;
        } else {
          line.erase(start, end + 2 - start);
        }
      }
    } while (line.size() > 1 && line.find("/*") != std::string::npos);
  }
}

// The line without its "//" comment. A "//" between the parentheses belongs
// to the arguments (a typed URL, say); a comment may still follow the last
// ")".
std::string CutLineComment(const std::string& line) {
  const size_t comment = line.find("//");
  if (comment == std::string::npos)
    return line;
  const size_t open = line.find('(');
  // The last ")" of the whole line, so that a ")" within the arguments does not end them early.
  const size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos ||
      comment <= open || comment >= close) {
    return line.substr(0, comment);
  }
  const size_t after_close = line.find("//", close);
  return after_close == std::string::npos ? line : line.substr(0, after_close);
}

// A decimal value with digits after its point becomes a double printed with
// as many digits; any other becomes an integer ("3." is 3).
bool ProcessNumericVariable(const char* key,
                            const char* value,
                            VariableStore* store) {
  if (core::StringIsEmpty(key) || core::StringIsEmpty(value))
    return false;
  if (!core::StringIsDecimalNumber(value)) {
    TSQ_LOG(ERROR) << kLogPrefix << "Invalid number in automation variable. "
                   << value;
    return false;
  }
  unsigned decimals = 0;
  // The count of digits after the point is kept along with the value: "2.50" has 2 and is later
  // written as "2.50", not "2.5".
  const double number = core::StringToDouble(value, &decimals);
  if (decimals > 0)
    return store->SetDouble(key, number, decimals, false);
  // strtoll stops at the point, so "3." gives 3. A value beyond the range of long long is clamped
  // to its limit.
  return store->SetInteger(key, std::strtoll(value, nullptr, 10), false);
}

// The store's keys carry the reference syntax themselves: the name n is kept under "${n}", the
// same text a later line uses.
std::string VariableKey(const std::string& name) {
  return "${" + name + "}";
}

}  // namespace

AutomationScript::AutomationScript(
    scoped_refptr<cef_objects::AutomationHost> client,
    AutomationManagerBase* manager)
    : AutomationScriptBase(/*joinable=*/false),
      client_(std::move(client)),
      manager_(manager) {}

AutomationScript::~AutomationScript() {
  // A script that never started, or whose Play() failed and reset started_, has no thread whose
  // end could be announced.
  if (!started_ || !manager_)
    return;
  // Everything the thread holds goes first: once the manager hears of the
  // end, its owner may free what the script could still have reached.
  commands_.clear();
  client_ = nullptr;
  // The other members are still alive here but are destroyed once this call returns, so the
  // manager must not use the pointer after it.
  manager_->OnScriptThreadEnded(this);
}

bool AutomationScript::ParseScript(const char* path, VariableStore* store) {
  std::string file = path ? path : "";
  // Normalised before it is remembered: the recursion test in ParseSubScript() compares plain text
  // and needs both sides in the same form.
  core::FormatPathForPlatform(&file);
  // A sub-script does not rename the script. The name is set before the read and stays even when
  // the read fails.
  if (script_filename_.empty())
    script_filename_ = file;
  include_stack_.push_back(file);
  // Every way out of this parse takes the file off the stack again, a file
  // that could not be read included: a later Run of it is no recursion.
  struct PopOnExit {
    std::vector<std::string>* stack;
    ~PopOnExit() { stack->pop_back(); }
  } pop_on_exit{&include_stack_};

  TSQ_LOG(INFO) << kLogPrefix << "Parsing script " << file;
  set_state(kScriptParsing, nullptr);

  scoped_refptr<file_io::FileIOManagerBase> file_io =
      client_ ? client_->file_io_manager() : nullptr;
  std::string text;
  if (!ReadTextFile(file_io.get(), file.c_str(), &text)) {
    TSQ_LOG(ERROR) << kLogPrefix << "Unable to read script file: " << file;
    // This path leaves parse_error_reported_ alone. For an unreadable sub-script the manager
    // therefore hears two failures: this one, then the parent's Run line with its number.
    set_state(kScriptParseFailed, "Unable to read script file.");
    return false;
  }
  if (text.empty()) {
    TSQ_LOG(WARNING) << kLogPrefix << "Script file " << file << " is empty";
    set_state(kScriptParseFailed, "Unable to read script file.");
    return false;
  }

  std::vector<std::string> lines;
  core::SplitString(text.c_str(), '\n', &lines);
  for (std::string& line : lines) {
    core::RemoveCharactersFromString(&line, '\r');
    core::RemoveCharactersFromString(&line, '\t');
  }
  RemoveBlockComments(&lines);

  // Lives only while this file is parsed. That is long enough, since ParseLine() expands the
  // references in the arguments before it keeps a command.
  std::unique_ptr<VariableStore> own_store;
  if (!store) {
    own_store = CreateVariableStore();
    store = own_store.get();
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const int line_number = static_cast<int>(i + 1);
    if (!ParseLine(lines[i], line_number, file, store)) {
      ReportParsingError(line_number, lines[i].c_str(), file.c_str());
      return false;
    }
  }
  // A sub-script sets this as well while its parent still has lines to parse, so the state settles
  // only when the outermost call returns.
  set_state(kScriptReadyToPlay, nullptr);
  TSQ_LOG(INFO) << kLogPrefix << "Script file parsed and ready to play.";
  return true;
}

bool AutomationScript::ParseLine(const std::string& line_text,
                                 int line_number,
                                 const std::string& file,
                                 VariableStore* store) {
  std::string line = CutLineComment(line_text);
  TrimBlanks(&line);
  if (line.empty())
    return true;
  // First "(" and last ")": arguments may hold parentheses of their own, and text behind the last
  // one is dropped.
  const size_t open = line.find('(');
  const size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    TSQ_LOG(INFO) << kLogPrefix
                  << "Script command does not contain parenthesis around its "
                     "arguments.";
    return false;
  }
  if (open == 0)
    return false;
  // Nothing is trimmed here: "Sleep (5)" names "Sleep ", which is no
  // keyword.
  const std::string name = line.substr(0, open);
  std::string arguments = line.substr(open + 1, close - open - 1);
  // With empty arguments the directives fall through to the command table, which does not know
  // them, so "SetNumber()" is logged as an unknown command.
  if ((name == "SetNumber" || name == "SetString") && !arguments.empty())
    return ParseVariable(name, arguments, store);
  if (name == "Run" && !arguments.empty())
    return ParseRun(arguments, file, store);

  std::unique_ptr<ScriptCommandBase> command = CreateCommand(name);
  if (!command) {
    TSQ_LOG(INFO) << kLogPrefix << "Unknown command - " << name;
    return false;
  }
  if (name == kSelectToolKeyword)
    arguments.insert(0, kSelectToolPrefix);
  // Expansion comes before the command sees its parameters, so a reference may be part of a value:
  // with x set to 1, "${x}0" reaches the command as 10. When the expansion fails,
  // ParseParameters() is not called.
  if (!ExpandScriptVariables(*store, &arguments) ||
      !command->ParseParameters(arguments.c_str())) {
    TSQ_LOG(INFO) << kLogPrefix << "Failed to parse command parameters";
    return false;
  }
  command->set_command_text(line_text.c_str());
  command->set_script_filename(file.c_str());
  command->set_script_line_number(line_number);
  // Appended last, so the list holds only commands whose parameters were accepted.
  commands_.push_back(std::move(command));
  return true;
}

bool AutomationScript::ParseVariable(const std::string& directive,
                                     const std::string& arguments,
                                     VariableStore* store) {
  std::vector<std::string> parts;
  core::SplitStringIgnoringSubStrings(arguments.c_str(), ',', &parts);
  // Commas inside quotes do not split: (s, "a, b") gives two parts, while (x, a, b) gives three
  // and is refused.
  if (parts.size() != 2)
    return false;
  std::string& name = parts[0];
  std::string& value = parts[1];
  TrimBlanks(&name);
  TrimBlanks(&value);
  // Blanks are trimmed before the quotes come off, so those inside the quotes survive. Quotes
  // around nothing leave an empty value, which the next test refuses.
  RemoveEnclosingQuotes(&value, 2);
  if (name.empty() || value.empty())
    return false;
  // The value is taken literally; references in it are expanded where the
  // variable is used.
  const std::string key = VariableKey(name);
  if (directive == "SetNumber")
    return ProcessNumericVariable(key.c_str(), value.c_str(), store);
  return store->SetString(key.c_str(), value.c_str(), false);
}

bool AutomationScript::ParseRun(const std::string& arguments,
                                const std::string& file,
                                VariableStore* store) {
  std::vector<std::string> parts;
  core::SplitStringIgnoringSubStrings(arguments.c_str(), ',', &parts);
  if (parts.empty())
    return false;
  // The sub-script sees the session's variables and what this line passes.
  std::unique_ptr<VariableStore> sub_store = CreateVariableStore();
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].empty())
      return false;
    std::vector<std::string> pieces;
    core::SplitString(parts[i].c_str(), '=', &pieces);
    for (std::string& piece : pieces)
      TrimBlanks(&piece);
    if (pieces.size() == 1) {
      // A name alone passes this file's variable of that name.
      if (pieces[0].empty() ||
          !sub_store->CopyVariable(*store, VariableKey(pieces[0]).c_str())) {
        return false;
      }
    } else if (pieces.size() == 2) {
      std::string& value = pieces[1];
      if (pieces[0].empty() || value.empty())
        return false;
      const std::string key = VariableKey(pieces[0]);
      // Quotes choose the type here: s="5" passes a string, s=5 a number, and an unquoted word is
      // refused as an invalid number. SetNumber differs in that it also takes a quoted number.
      if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
        RemoveEnclosingQuotes(&value, 2);
        if (!sub_store->SetString(key.c_str(), value.c_str(), false))
          return false;
      } else if (!ProcessNumericVariable(key.c_str(), value.c_str(),
                                         sub_store.get())) {
        return false;
      }
    } else {
      return false;
    }
  }
  // Not trimmed, so "Run( sub.txt)" looks for a file whose name starts with a blank.
  std::string path = parts[0];
  // A reference that does not expand stays in the path, whose file is then
  // not found.
  ExpandScriptVariables(*store, &path);
  core::RemoveSurroundingCharacters(path, true, true, "\"");
  // The sub-script's store dies when this function returns, so variables it sets do not reach the
  // parent's later lines.
  return ParseSubScript(path.c_str(), file.c_str(), sub_store.get());
}

bool AutomationScript::ParseSubScript(const char* path,
                                      const char* current_file_path,
                                      VariableStore* store) {
  if (core::StringIsEmpty(path) || core::StringIsEmpty(current_file_path))
    return false;
  // Paths start at the script folder, not at the folder of the file that holds the Run line.
  const std::string folder =
      manager_ ? manager_->GetPlaybackOptions().script_folder : std::string();
  std::string full_path = folder.empty() ? path : folder + "/" + path;
  core::FormatPathForPlatform(&full_path);
  // The stack holds only files still being parsed, so a file may run twice in a row but not within
  // itself. Comparing current_file_path as well covers a direct call made while the stack is
  // empty.
  if (full_path == current_file_path ||
      std::find(include_stack_.begin(), include_stack_.end(), full_path) !=
          include_stack_.end()) {
    TSQ_LOG(ERROR) << kLogPrefix << "Script " << full_path
                   << " is executed recursively";
    return false;
  }
  if (!ParseScript(full_path.c_str(), store)) {
    TSQ_LOG(ERROR) << kLogPrefix << "Failed to parse subscript: " << full_path;
    return false;
  }
  return true;
}

std::unique_ptr<VariableStore> AutomationScript::CreateVariableStore() {
  auto store = std::make_unique<VariableStore>();
  if (manager_) {
    // Kept in a local so that the c_str() pointers below stay valid through the call; the date and
    // time strings live until that statement ends.
    const ScriptPlaybackOptions options = manager_->GetPlaybackOptions();
    SetDefaultAutomationVariables(
        store.get(), options.input_folder.c_str(),
        options.known_good_folder.c_str(), options.output_root_folder.c_str(),
        options.output_folder.c_str(), manager_->GetSessionStartDate().c_str(),
        manager_->GetSessionStartTime().c_str());
  }
  return store;
}

void AutomationScript::ReportParsingError(int line,
                                          const char* text,
                                          const char* file) {
  const std::string quoted_text = std::string("\"") + (text ? text : "") + "\"";
  // A failure inside a sub-script is reported once, with the sub-script's
  // own line and file; the parent's Run line only reaches the log.
  if (!parse_error_reported_) {
    const std::string description = "Line " + std::to_string(line) + " - " +
                                    quoted_text + " file=" + (file ? file : "");
    parse_error_reported_ = true;
    set_state(kScriptParseFailed, description.c_str());
  }
  // Logged at each level on the way out, so the log shows the failing line first and then the Run
  // lines that led to it.
  TSQ_LOG(ERROR) << kLogPrefix << "Script failed to parse at line " << line
                 << " - " << quoted_text;
}

bool AutomationScript::Play() {
  if (state() != kScriptReadyToPlay)
    return false;
  if (client_) {
    CefRefPtr<CefBrowser> browser = client_->cef_main_browser();
    CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
    if (host)
      host->SetFocus(true);
  }
  // Set before Start(), because the new thread may finish and delete this object before Start()
  // returns. For the same reason nothing on the success path below touches a member.
  started_ = true;
  if (!Start()) {
    // There is no thread, so the destructor must not announce the end of one.
    started_ = false;
    return false;
  }
  return true;
}

void AutomationScript::Stop() {
  // Nothing in this class withdraws the request, so a stop made before Play() also ends the run
  // that follows.
  stop_.Request();
}

ScriptPlaybackState AutomationScript::state() {
  core::MutexLock lock(&state_lock_);
  return state_;
}

void AutomationScript::OSSleep(unsigned ms) {
  stop_.WaitFor(ms);
}

bool AutomationScript::Handshake(const char* name) {
  if (!client_)
    return false;
  cef_objects::SynchronousIPCMessage message(
      client_->CreateProcessMessage(name));
  if (handshake_timeout_ms_ > 0)
    message.timeout_ms = handshake_timeout_ms_;
  client_->SendSynchronousIPCMessage(&message);
  PlaybackStop::WaitForResponseOnCurrent(&message);
  // The message lives in this stack frame, so the client has to let go of it before the return,
  // answered or not.
  client_->ClearPendingSynchronousIPCMessage(&message);
  return !message.timed_out;
}

void AutomationScript::WaitForWebApp() {
  if (max_web_app_load_wait_time_ms_ <= 0 || !client_)
    return;
  TSQ_LOG(INFO) << kLogPrefix << "Automation script waiting for web app to load";
  int waited_ms = 0;
  while (!client_->web_app_has_loaded() && !stop_requested()) {
    OSSleep(kWebAppPollMs);
    // Counts poll intervals, not measured time. With the default maximum of 60000 and polls of
    // 100, the wait is given up after poll 601, when the count first exceeds the maximum.
    waited_ms += kWebAppPollMs;
    if (client_->web_app_has_loaded())
      return;
    if (waited_ms > max_web_app_load_wait_time_ms_) {
      TSQ_LOG(WARNING) << kLogPrefix
                       << "Script timed out waiting for web app to load."
                          "Proceeding with playback.";
      return;
    }
  }
}

void AutomationScript::Run() {
  PlaybackStop::ScopedCurrent current_stop(&stop_);
  // The options of the whole script are those of its start; a reload of the
  // settings meanwhile is for the scripts after it.
  const ScriptPlaybackOptions options =
      manager_ ? manager_->GetPlaybackOptions() : ScriptPlaybackOptions();
  WaitForWebApp();
  TSQ_LOG(INFO) << kLogPrefix << "Running script";
  if (!Handshake(cef_objects::messages::kPreAutomationScriptExecute)) {
    if (stop_requested()) {
      // Nothing was played; the web app still hears that the run is over.
      Handshake(cef_objects::messages::kPostAutomationScriptExecute);
      TSQ_LOG(INFO) << kLogPrefix << "Script " << script_filename_
                    << " stopped";
      set_state(kScriptStopped, nullptr);
      return;
    }
    TSQ_LOG(ERROR) << kLogPrefix
                   << "Pre-Script Execute response not received from the web "
                      "app.";
    set_state(kScriptFailed, "Pre-Execute response not received from web app.");
    return;
  }
  set_state(kScriptStarted, nullptr);

  const int speed = options.playback_speed;
  // Speed 0 pauses 1000 ms after a successful command, speed 2 pauses 100 ms, and any other value
  // 500 ms.
  const unsigned pause_ms = speed == 0 ? 1000 : speed == 2 ? 100 : 500;
  const std::string& folder = options.script_folder;

  std::string failures;
  bool left_early = false;
  bool comparison_failed = false;
  for (const std::unique_ptr<ScriptCommandBase>& command : commands_) {
    if (stop_requested()) {
      left_early = true;
      break;
    }
    std::string relative = command->script_filename();
    if (!folder.empty())
      core::ReplaceSubString(&relative, folder.c_str(), "");
    if (!relative.empty() && relative.front() == '/')
      relative.erase(0, 1);
    const std::string line = std::to_string(command->script_line_number());
    set_state(kScriptPlayingCommand, (relative + " - line " + line).c_str());
    if (command->Run(client_)) {
      OSSleep(pause_ms);
      continue;
    }
    failures += "Line " + line + " - \"" + command->command_text() +
                "\" file=" + command->script_filename();
    TSQ_LOG(ERROR) << kLogPrefix << "Script " << command->script_filename()
                   << " failed to execute at line " << line << " - "
                   << command->command_text();
    // A failed comparison does not keep the commands after it from running, yet the flag keeps the
    // script from ending as completed.
    if (dynamic_cast<const CompareFiles*>(command.get())) {
      TSQ_LOG(INFO) << "Continuing script after CompareFiles failure";
      comparison_failed = true;
      continue;
    }
    left_early = true;
    break;
  }

  // Sent however the loop ended, so the web app learns of the end after a failure or a stop as
  // well.
  const bool post_answered =
      Handshake(cef_objects::messages::kPostAutomationScriptExecute);
  if (!post_answered) {
    // A missing answer is enough to turn a run of successful commands into a failure.
    failures += "Post-Execute response not received from web app.";
    TSQ_LOG(ERROR) << kLogPrefix
                   << "Post-Script Execute response not received from the web "
                      "app.";
  }
  // A stop wins over the outcome: one that lands in the last command or in
  // the closing handshake still ends the run. The line is logged before the
  // last report, after which the owner may go on at once.
  ScriptPlaybackState result;
  const char* word;
  if (stop_requested()) {
    result = kScriptStopped;
    word = " stopped";
  } else if (post_answered && !left_early && !comparison_failed) {
    result = kScriptCompleted;
    word = " succeeded";
  } else {
    result = kScriptFailed;
    word = " failed";
  }
  TSQ_LOG(INFO) << kLogPrefix << "Script " << script_filename_ << word;
  // Failure texts gathered before a stop are not passed on: only kScriptFailed carries a message.
  set_state(result, result == kScriptFailed ? failures.c_str() : nullptr);
}

void AutomationScript::set_state(ScriptPlaybackState state,
                                 const char* message) {
  {
    // The lock covers the assignment alone, so the manager can call state() from its handler
    // without meeting a lock this thread still holds.
    core::MutexLock lock(&state_lock_);
    state_ = state;
  }
  // Passes the parameter, not state_, which another thread may have changed since the lock was
  // released.
  if (manager_)
    manager_->OnStateChange(state, message, this);
}

bool AutomationScript::stop_requested() {
  return stop_.requested();
}

void AutomationScript::set_max_web_app_load_wait_time_ms(int ms) {
  if (ms >= 0)
    max_web_app_load_wait_time_ms_ = ms;
}

}  // namespace tsq_shell::automation
