/*
 * Queues automation scripts, plays them one at a time and tracks the run until its last script
 * thread has ended. AddScript() opens a playback session if none exists, expands a list file into
 * entries, then parses and queues each one; Play() starts the front script. From then on the
 * scripts drive the run: their reports reach OnStateChange(), which removes the finished script
 * and either starts the next or calls EndRun(). The stopped state comes through set_state(), which
 * also closes the session and may close the application. Methods re-enter script_list_lock_ and
 * state_lock_ through one another, so both must be recursive.
 */
#include "shell/automation/automation_manager.h"

#include <strings.h>

#include <chrono>
#include <utility>
#include <vector>

#include "platform/cef/cef_bind.h"
#include "platform/cef/cef_browser.h"
#include "shell/automation/automation.h"
#include "shell/automation/automation_script.h"
#include "shell/automation/screen_capture.h"
#include "shell/automation/script_recorder.h"
#include "shell/cef_objects/automation_host.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/path_utils.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/preference_manager_base.h"
#include "shell/core/string_utils.h"
#include "shell/core/time_utils.h"

namespace tsq_shell::automation {

namespace {

// LoadSettings() and SaveSettings() share this section and the keys below; a changed string leaves
// the values already stored under the old one unread.
constexpr char kSettingsSection[] = "Settings";
constexpr char kScriptFolderKey[] = "automation_script_folder";
constexpr char kOutputRootFolderKey[] = "automation_output_root_folder";
constexpr char kInputFolderKey[] = "automation_input_folder";
constexpr char kKnownGoodFolderKey[] = "automation_known_good_folder";
constexpr char kPlaybackSpeedKey[] = "automation_playback_speed";
constexpr char kContinueOnFailureKey[] = "automation_continue_on_failure";
// Sits below the user's document folder, so the default script folder is
// "<documents>/tsq_automation/scripts".
constexpr char kAutomationFolder[] = "tsq_automation";

// A string setting, or `fallback` when none is stored.
std::string ReadString(preferences::PreferenceManagerBase* preferences,
                       const char* key,
                       const std::string& fallback) {
  // GetString() hands back a new[] buffer that this function must release. The text is copied
  // first, and delete[] on a null pointer does nothing.
  char* value = nullptr;
  preferences->GetString(kSettingsSection, key, &value, fallback.c_str());
  std::string result = value ? value : fallback;
  delete[] value;
  return result;
}

// Compares what follows the last dot, ignoring case: "suite.LIST" matches, while "list" without a
// dot and "suite.list.txt" do not.
bool HasListExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot != std::string::npos &&
         strcasecmp(path.c_str() + dot + 1, "list") == 0;
}

// Removes the "/*" ... "*/" blocks of a script list: the first "/*", then
// the first "*/" from that same place on (so "/*/" closes itself). False
// for a block that never ends.
bool RemoveListComments(std::string* text) {
  for (size_t start = text->find("/*"); start != std::string::npos;
       start = text->find("/*")) {
    const size_t end = text->find("*/", start);
    if (end == std::string::npos)
      return false;
    text->erase(start, end + 2 - start);
  }
  return true;
}

}  // namespace

// The client gets a plain pointer to this object, so the destructor has to take the listener off
// again.
AutomationManager::AutomationManager(
    scoped_refptr<cef_objects::AutomationHost> client)
    : client_(std::move(client)) {
  if (client_)
    client_->AddWebAppStatusListener(this);
}

// Shutdown() runs first because a script thread still uses the recorder-independent parts of this
// object: the queue, the locks and the client. Only when no such thread is left can the queue be
// discarded and the client released.
AutomationManager::~AutomationManager() {
  Shutdown();
  if (client_)
    client_->RemoveWebAppStatusListener(this);
  recorder_.reset();
  DiscardQueuedScripts();
  client_ = nullptr;
}

void AutomationManager::Initialize() {
  LoadSettings();
}

void AutomationManager::Shutdown() {
  // The flag is raised before anything is stopped. The stopped state reached below then does not
  // close the application, and PlayNextScript() starts nothing more.
  if (shutting_down_.exchange(true))
    return;
  if (IsRecording()) {
    if (recorder_)
      recorder_->HandleStop();
    set_state(kStopped);
  }
  Stop();
  // Every wait of a stopped script ends at once, so this is a join: the
  // script's last act is to report that its thread has ended.
  std::unique_lock<std::mutex> lock(running_lock_);
  auto ended = [this] { return running_scripts_ == 0; };
  // The timed wait only decides whether the delay is logged. After a timeout the second wait has
  // no limit, because returning early would let a script thread call into a destroyed manager.
  if (!running_changed_.wait_for(
          lock, std::chrono::milliseconds(kScriptEndWaitMs), ended)) {
    TSQ_LOG(ERROR) << kLogPrefix
                   << "A playing script did not end in time at shutdown; "
                      "waiting for it.";
    running_changed_.wait(lock, ended);
  }
}

// Builds the new options in a local copy and publishes them in one step at the end. Without a
// client it does nothing and still returns true; a folder that cannot be made is only logged and
// does not change the result either.
bool AutomationManager::LoadSettings() {
  if (!client_)
    return true;
  std::string documents_base;
  char documents[1024] = {};
  if (core::PlatformUtilsBase* platform = client_->platform_utilities();
      platform && platform->GetUserDocumentFolder(documents, sizeof(documents))) {
    documents_base = std::string(documents) + "/" + kAutomationFolder + "/";
  }
  // With no document folder the default stays empty rather than becoming a path relative to the
  // root.
  auto default_folder = [&documents_base](const char* name) {
    return documents_base.empty() ? std::string() : documents_base + name;
  };
  // Starting from the current options keeps their values when there is no preference manager.
  ScriptPlaybackOptions options = GetPlaybackOptions();
  if (preferences::PreferenceManagerBase* preferences =
          client_->preference_manager()) {
    options.script_folder =
        ReadString(preferences, kScriptFolderKey, default_folder("scripts"));
    options.output_root_folder = ReadString(
        preferences, kOutputRootFolderKey, default_folder("output"));
    options.input_folder =
        ReadString(preferences, kInputFolderKey, default_folder("input"));
    options.known_good_folder = ReadString(
        preferences, kKnownGoodFolderKey, default_folder("known_good"));
    preferences->GetInteger(kSettingsSection, kPlaybackSpeedKey,
                            &options.playback_speed, 1);
    // The current value doubles as the default, so an unstored setting leaves the flag as it is.
    preferences->GetBoolean(kSettingsSection, kContinueOnFailureKey,
                            &options.continue_on_failure,
                            options.continue_on_failure);
  }
  // Paths are put into platform form before the folders are made, so the folder created and the
  // path kept in the options are the same.
  for (std::string* folder :
       {&options.script_folder, &options.output_root_folder,
        &options.input_folder, &options.known_good_folder}) {
    core::FormatPathForPlatform(folder);
  }
  for (const std::string* folder :
       {&options.script_folder, &options.output_root_folder,
        &options.input_folder, &options.known_good_folder}) {
    CreateFolderHelper(folder->c_str());
  }
  // Scripts under way keep the copy they took when they started.
  std::lock_guard<std::mutex> lock(options_lock_);
  // The local copy was taken before the slow work above, and a session may have begun or ended
  // since. The live output folder is therefore carried over instead of the copied one.
  options.output_folder = playback_options.output_folder;
  playback_options = options;
  return true;
}

// Writes what LoadSettings() reads. The output folder is left out because it belongs to a single
// session and is derived from the output root.
void AutomationManager::SaveSettings() {
  preferences::PreferenceManagerBase* preferences =
      client_ ? client_->preference_manager() : nullptr;
  if (!preferences)
    return;
  const ScriptPlaybackOptions o = GetPlaybackOptions();
  preferences->SetString(kSettingsSection, kScriptFolderKey,
                         o.script_folder.c_str());
  preferences->SetString(kSettingsSection, kOutputRootFolderKey,
                         o.output_root_folder.c_str());
  preferences->SetString(kSettingsSection, kInputFolderKey,
                         o.input_folder.c_str());
  preferences->SetString(kSettingsSection, kKnownGoodFolderKey,
                         o.known_good_folder.c_str());
  preferences->SetInteger(kSettingsSection, kPlaybackSpeedKey,
                          o.playback_speed);
  preferences->SetBoolean(kSettingsSection, kContinueOnFailureKey,
                          o.continue_on_failure);
}

// An existing folder counts as success, so callers can ask for the same folder again. A null path
// or a missing file manager ends in the warning and false.
bool AutomationManager::CreateFolderHelper(const char* path) {
  scoped_refptr<file_io::FileIOManagerBase> file_io =
      client_ ? client_->file_io_manager() : nullptr;
  if (file_io && path &&
      (file_io->DirectoryExists(path) || file_io->CreateDirectory(path))) {
    return true;
  }
  TSQ_LOG(WARNING) << kLogPrefix << "Unable to create automation folder: "
                   << (path ? path : "");
  return false;
}

std::string AutomationManager::GetDateTimeString(const struct tm& time,
                                                 bool date,
                                                 bool time_of_day) const {
  const char* format = date && time_of_day ? "%m_%d_%Y_%H_%M_%S"
                       : date              ? "%m_%d_%Y"
                       : time_of_day       ? "%H_%M_%S"
                                           : nullptr;
  if (!format)
    return std::string();
  char text[50];
  // strftime() returns 0 when the text does not fit. The longest format needs 19 characters for a
  // four-digit year, well within the buffer.
  if (strftime(text, sizeof(text), format, &time) == 0)
    return std::string();
  return text;
}

std::string AutomationManager::GetSessionStartDate() const {
  std::lock_guard<std::mutex> lock(session_lock_);
  return playback_session_initialized_
             ? GetDateTimeString(session_start_, true, false)
             : std::string();
}

std::string AutomationManager::GetSessionStartTime() const {
  std::lock_guard<std::mutex> lock(session_lock_);
  return playback_session_initialized_
             ? GetDateTimeString(session_start_, false, true)
             : std::string();
}

// Returns a copy, so the caller can use it without holding the lock and does not see later
// changes.
ScriptPlaybackOptions AutomationManager::GetPlaybackOptions() const {
  std::lock_guard<std::mutex> lock(options_lock_);
  return playback_options;
}

bool AutomationManager::InitializePlaybackSession() {
  std::lock_guard<std::mutex> lock(session_lock_);
  if (playback_session_initialized_) {
    TSQ_LOG(ERROR) << kLogPrefix
                   << "AutomationManager attempted to initialize a playback "
                      "session when one was already initialized";
    return false;
  }
  return InitializePlaybackSessionLocked();
}

// Makes "<output root>/<date>/<time>" and marks the session as open only if that folder exists
// afterwards. Callers have checked that no session is open, so the flag it returns is false when
// the folder could not be made.
bool AutomationManager::InitializePlaybackSessionLocked() {
  session_start_ = core::GetCurrentTimeStruct();
  std::string folder = GetPlaybackOptions().output_root_folder + "/" +
                       GetDateTimeString(session_start_, true, false) + "/" +
                       GetDateTimeString(session_start_, false, true);
  core::FormatPathForPlatform(&folder);
  if (CreateFolderHelper(folder.c_str())) {
    // GetPlaybackOptions() has already released this non-recursive lock; taking it any earlier in
    // this function would deadlock.
    std::lock_guard<std::mutex> options(options_lock_);
    playback_options.output_folder = folder;
    playback_session_initialized_ = true;
  }
  // Numbering starts anew for each session, so its first failure is saved as
  // failure_screenshot_1.png.
  failure_screenshot_counter_ = 1;
  return playback_session_initialized_;
}

// Harmless when no session is open. The session lock is taken before the options lock, the same
// order as when a session is made.
void AutomationManager::EndPlaybackSession() {
  std::lock_guard<std::mutex> lock(session_lock_);
  playback_session_initialized_ = false;
  std::lock_guard<std::mutex> options(options_lock_);
  playback_options.output_folder.clear();
}

bool AutomationManager::playback_session_initialized() const {
  std::lock_guard<std::mutex> lock(session_lock_);
  return playback_session_initialized_;
}

bool AutomationManager::ReadScriptList(const std::string& path,
                                       std::list<std::string>* entries) {
  std::string text;
  if (!ReadTextFile(client_->file_io_manager().get(), path.c_str(), &text)) {
    SetStatusText("Failed to read script list");
    TSQ_LOG(ERROR) << kLogPrefix << "Failed to read script list";
    return false;
  }
  if (!RemoveListComments(&text)) {
    SetStatusText("Script list has unterminated multi-line comment");
    TSQ_LOG(ERROR) << kLogPrefix
                   << "Script list has unterminated multi-line comment";
    return false;
  }
  std::vector<std::string> lines;
  core::SplitString(text.c_str(), '\n', &lines);
  const std::string folder = GetPlaybackOptions().script_folder;
  for (std::string& line : lines) {
    // Everything from the first "//" is dropped, even in the middle of a path: "a//b" becomes "a".
    const size_t comment = line.find("//");
    if (comment != std::string::npos)
      line.erase(comment);
    // The order matters: cutting a comment leaves the blanks before it, and a carriage return
    // would hide trailing blanks. "login.txt // first" becomes "login.txt " and then "login.txt".
    core::RemoveCharactersFromString(&line, '\r');
    core::RemoveSurroundingCharacters(line, true, true, " ");
    if (line.empty())
      continue;
    // Every entry stays below the script folder, as a requested script
    // does; one that climbs out is taken for a script that is not there.
    if (file::HasParentSegment(line)) {
      const std::string status = "Script file does not exist: " + line;
      SetStatusText(status.c_str());
      TSQ_LOG(ERROR) << kLogPrefix
                     << "Script list entry leaves the script "
                        "folder: "
                     << line;
      ClearScripts();
      EndPlaybackSession();
      return false;
    }
    entries->push_back(folder + "/" + line);
  }
  return true;
}

// Opens a session if needed, then queues one script or all entries of a list. The scripts are
// appended to those already queued, so several calls can build up one run.
bool AutomationManager::AddScript(const char* path) {
  if (!client_)
    return false;
  bool session = false;
  {
    // Checked and made in one step: two first calls at once must both find
    // the session.
    std::lock_guard<std::mutex> lock(session_lock_);
    session =
        playback_session_initialized_ || InitializePlaybackSessionLocked();
  }
  if (!session) {
    TSQ_LOG(ERROR) << kLogPrefix
                   << "AutomationManager was unable to initialize the "
                      "playback session.";
    return false;
  }
  const std::string given = path ? path : "";
  std::list<std::string> entries;
  if (HasListExtension(given)) {
    if (!ReadScriptList(given, &entries))
      return false;
  } else if (!given.empty()) {
    entries.push_back(given);
  }
  if (entries.empty()) {
    SetStatusText("No script files were specified");
    TSQ_LOG(WARNING) << kLogPrefix << "No script files were specified";
    return false;
  }

  // Held until the last entry is queued, so Play() cannot start on half a list. ClearScripts()
  // below takes the same lock again.
  core::MutexLock lock(&script_list_lock_);
  scoped_refptr<file_io::FileIOManagerBase> file_io =
      client_->file_io_manager();
  // All files are checked before the first is parsed, so a missing last entry is found without
  // parsing the others.
  for (const std::string& entry : entries) {
    if (!file_io || !file_io->FileExists(entry.c_str())) {
      SetStatusText(("Script file does not exist: " + entry).c_str());
      TSQ_LOG(ERROR) << kLogPrefix << "Script file does not exist: " << entry;
      ClearScripts();
      EndPlaybackSession();
      return false;
    }
  }
  for (const std::string& entry : entries) {
    AutomationScriptBase* script = CreateScript();
    if (!script->ParseScript(entry.c_str(), nullptr)) {
      // This script is not in the queue yet, so ClearScripts() would not delete it.
      delete script;
      ClearScripts();
      EndPlaybackSession();
      return false;
    }
    scripts_.push_back(script);
  }
  return true;
}

// Returns once the first script has started, not when the run is over; the result says nothing
// about how the scripts fare.
bool AutomationManager::Play() {
  if (IsPlaying() || total_scripts_loaded() == 0) {
    TSQ_LOG(ERROR) << kLogPrefix
                   << "AutomationManager was unable to play scripts.";
    return false;
  }
  OSSleep(kPlayDelayMs);
  // The delay ran without a lock, so the queue is checked again. Shutdown() raises its flag before
  // Stop() takes this lock: either the flag is seen here, or Stop() comes later and finds the run
  // playing.
  core::MutexLock lock(&script_list_lock_);
  if (scripts_.empty() || shutting_down_) {
    TSQ_LOG(ERROR) << kLogPrefix << "AutomationManager unable to play script.";
    return false;
  }
  // Playing before the thread starts: its first report must find the run
  // under way.
  AutomationState previous;
  {
    core::MutexLock state_lock(&state_lock_);
    previous = state_;
    // Two calls can both pass the first check and sleep; the second one to get here finds the run
    // under way and gives up.
    if (previous == kPlaying || previous == kStopping)
      return false;
    state_ = kPlaying;
  }
  {
    std::lock_guard<std::mutex> running(running_lock_);
    // Clears what an earlier run may have left, or the end of the new run's first thread would be
    // taken for the end of the whole run.
    run_over_ = false;
  }
  if (!StartFrontScript()) {
    core::MutexLock state_lock(&state_lock_);
    // Put back directly, not through set_state(), which would end the session and might close the
    // application.
    state_ = previous;
    TSQ_LOG(ERROR) << kLogPrefix << "AutomationManager unable to play script.";
    return false;
  }
  return true;
}

bool AutomationManager::StartFrontScript() {
  core::MutexLock lock(&script_list_lock_);
  // Counted before the start, because the new thread may report its end before Play() returns and
  // must then find itself in the count.
  ScriptThreadStarted();
  playing_script_ = scripts_.front();
  if (playing_script_->Play())
    return true;
  playing_script_ = nullptr;
  // No thread started, so none will report its end.
  std::lock_guard<std::mutex> running(running_lock_);
  --running_scripts_;
  running_changed_.notify_all();
  return false;
}

// Only asks the script to stop; the state becomes stopped later, when its thread ends. Holding the
// list lock keeps RemoveScript() waiting, so the playing script cannot leave the queue and delete
// itself during the call.
void AutomationManager::Stop() {
  core::MutexLock lock(&script_list_lock_);
  {
    core::MutexLock state_lock(&state_lock_);
    if (state_ != kPlaying)
      return;
    state_ = kStopping;
  }
  // Between two scripts there is none to stop; the next one is then not
  // started.
  if (playing_script_)
    playing_script_->Stop();
}

// Runs on the thread of the script that just finished, which is still counted. While the next
// script starts the count is 2, and it falls back to 1 when the old thread reports its end.
void AutomationManager::PlayNextScript() {
  core::MutexLock lock(&script_list_lock_);
  if (!IsPlaying())
    return;
  {
    core::MutexLock state_lock(&state_lock_);
    if (state_ == kStopping) {
      // The stop came between two scripts.
      SetStatusText("Script stopped");
    } else if (!scripts_.empty() && !shutting_down_) {
      if (StartFrontScript())
        return;
      // A queued script that cannot start ends the run rather than leave
      // it playing with nobody to report.
      TSQ_LOG(ERROR) << kLogPrefix
                     << "AutomationManager unable to play script.";
    }
  }
  EndRun();
}

// Called from a script's report, it normally finds that thread still counted and leaves the last
// step to OnScriptThreadEnded().
void AutomationManager::EndRun() {
  DiscardQueuedScripts();
  {
    std::lock_guard<std::mutex> running(running_lock_);
    run_over_ = true;
    if (running_scripts_ > 0)
      return;  // the last script thread's end finishes the run
    // No thread will report, so the run is finished here. The running lock is released before
    // set_state(), since the state lock comes first in the lock order.
    run_over_ = false;
  }
  set_state(kStopped);
}

// The recorder is made on first use and kept for later recordings. The state changes only after it
// has accepted the request.
bool AutomationManager::Record() {
  if (IsRecording() || IsPlaying())
    return false;
  if (!recorder_)
    recorder_.reset(CreateScriptRecorder());
  if (!recorder_ || !recorder_->HandleRecord())
    return false;
  CefRefPtr<CefBrowser> browser = client_ ? client_->cef_main_browser() : nullptr;
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  if (host)
    host->SetFocus(true);
  set_state(kRecording);
  return true;
}

void AutomationManager::StopRecording() {
  if (!IsRecording())
    return;
  if (recorder_)
    recorder_->HandleStop();
  set_state(kStopped);
}

bool AutomationManager::IsPlaying() {
  core::MutexLock lock(&state_lock_);
  // A stopping run still has a script thread that plays.
  return state_ == kPlaying || state_ == kStopping;
}

bool AutomationManager::IsStopped() {
  core::MutexLock lock(&state_lock_);
  return state_ == kStopped;
}

bool AutomationManager::IsRecording() {
  core::MutexLock lock(&state_lock_);
  return state_ == kRecording;
}

std::string AutomationManager::GetStatusText() const {
  std::lock_guard<std::mutex> lock(status_lock_);
  return status_text_;
}

void AutomationManager::SetStatusText(const char* text) {
  std::lock_guard<std::mutex> lock(status_lock_);
  status_text_ = text ? text : "";
}

// Every change to kStopped made here ends the playback session, also after a recording. The state
// lock stays held until the decision to close is made, so StopAndCloseApplication() cannot slip in
// between.
void AutomationManager::set_state(AutomationState state) {
  core::MutexLock lock(&state_lock_);
  state_ = state;
  if (state == kStopped) {
    EndPlaybackSession();
    bool close = false;
    {
      std::lock_guard<std::mutex> commandline(commandline_lock_);
      close = close_when_done_;
    }
    if (close && !shutting_down_)
      CloseApplication();
  }
}

// Turns a script's report into status text and then into the next step of the run. The three final
// states remove the script from the queue; the others only update the text.
void AutomationManager::OnStateChange(ScriptPlaybackState state,
                                      const char* message,
                                      AutomationScriptBase* script) {
  // A stop that reached the script too late to change its own result still
  // ends the run as a stop.
  if (state == kScriptCompleted || state == kScriptFailed) {
    core::MutexLock state_lock(&state_lock_);
    // Treated as a stop, a late failure takes no screenshot and does not go on to the next script,
    // and a late completion is not counted as a success.
    if (state_ == kStopping) {
      state = kScriptStopped;
      message = nullptr;
    }
  }
  // Stays null for a state without a text of its own, which leaves the previous status in place.
  const char* status = nullptr;
  switch (state) {
    case kScriptParsing:
      status = "Parsing script";
      break;
    case kScriptParseFailed:
      status = "Failed to parse script";
      break;
    case kScriptReadyToPlay:
      status = "Script(s) parsed and ready to play";
      break;
    case kScriptStarted:
    case kScriptPlayingCommand:
      status = "Playing script";
      break;
    case kScriptStopped:
      status = "Script stopped";
      break;
    case kScriptCompleted:
      status = "Script completed successfully";
      break;
    case kScriptFailed:
      status = "Script failed";
      break;
    default:
      break;
  }
  // The status comes before the run goes on: the next script's own reports
  // must not be overwritten by this one's.
  if (status) {
    // With the message "timeout" a failure reads "Script failed: timeout".
    std::string text = status;
    if (!core::StringIsEmpty(message))
      text += std::string(": ") + message;
    SetStatusText(text.c_str());
  }
  switch (state) {
    case kScriptStopped:
      // Removal comes first: EndRun() deletes queued scripts that look unstarted, and this one
      // must be left to delete itself.
      RemoveScript(script);
      EndRun();
      break;
    case kScriptCompleted:
      // The lock lasts for the whole if statement. The count is raised before PlayNextScript(),
      // which may end the run.
      if (std::lock_guard<std::mutex> lock(commandline_lock_); close_when_done_)
        ++commandline_scripts_completed_;
      RemoveScript(script);
      PlayNextScript();
      break;
    case kScriptFailed: {
      std::string path;
      {
        std::lock_guard<std::mutex> lock(session_lock_);
        // The counter moves on under the session lock, so two failures in one session get
        // different names, such as failure_screenshot_1.png and failure_screenshot_2.png.
        path = GetPlaybackOptions().output_folder + "/failure_screenshot_" +
               std::to_string(failure_screenshot_counter_++) + ".png";
      }
      core::FormatPathForPlatform(&path);
      // Requested before the next script starts, which could change the page that shows the
      // failure.
      if (!shutting_down_)
        OSSaveScreenshot(path.c_str());
      RemoveScript(script);
      // Read from the manager's current options, so a change made during the run applies from the
      // next failure on.
      if (GetPlaybackOptions().continue_on_failure)
        PlayNextScript();
      else
        EndRun();
      break;
    }
    default:
      break;
  }
}

void AutomationManager::OnScriptThreadEnded(AutomationScriptBase*) {
  {
    std::lock_guard<std::mutex> lock(running_lock_);
    // With two threads counted, the first to end only lowers the count, whichever script it
    // belongs to. The one that then finds the count at 1 and the run over goes on to set the
    // stopped state.
    if (running_scripts_ != 1 || !run_over_) {
      if (running_scripts_ > 0)
        --running_scripts_;
      running_changed_.notify_all();
      return;
    }
  }
  // The run's last thread has ended: only now is the run stopped, so a
  // stopped status never hides a script that still runs. Still counted, so
  // Shutdown() waits for this too.
  set_state(kStopped);
  // The lock was released for set_state(), which takes the state lock. A new run may have started
  // meanwhile, so the count is lowered by one and not set to zero.
  std::lock_guard<std::mutex> lock(running_lock_);
  run_over_ = false;
  --running_scripts_;
  running_changed_.notify_all();
}

void AutomationManager::OnWebAppStatusChange(bool has_loaded) {
  if (!has_loaded)
    return;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(commandline_lock_);
    if (!running_script_from_commandline_ || commandline_script_.empty())
      return;
    // Taking the path out makes this a one-time start: a later load finds it empty and returns.
    // The explicit clear is needed because a moved-from string has no guaranteed content.
    path = std::move(commandline_script_);
    commandline_script_.clear();
  }
  // The whole queue is counted, so a list of three scripts gives 3, plus whatever was queued
  // before.
  const int queued = AddScript(path.c_str()) ? total_scripts_loaded() : 0;
  if (queued > 0) {
    {
      // The run succeeds only when every script queued now reports that it
      // completed; a stop, a failure or a close before the end fails it.
      // Counted before the lock: the state lock comes before this one.
      std::lock_guard<std::mutex> lock(commandline_lock_);
      // Set before Play(), so that the end of the run finds the flag and the counts from its first
      // script on.
      close_when_done_ = true;
      commandline_scripts_queued_ = queued;
      commandline_scripts_completed_ = 0;
    }
    if (Play())
      return;
  }
  TSQ_LOG(ERROR) << kLogPrefix
                 << "Failed to add script from the command line. File="
                 << path;
  {
    std::lock_guard<std::mutex> lock(commandline_lock_);
    // The close is requested right below; a flag left set would request it again at the next
    // change to stopped.
    close_when_done_ = false;
  }
  CloseApplication();
}

void AutomationManager::OSSleep(unsigned ms) {
  core::Sleep(ms);
}

void AutomationManager::OSSaveScreenshot(const char* path) {
  TSQ_LOG(INFO) << kLogPrefix << "Saving screenshot " << (path ? path : "");
  CefRefPtr<CefBrowser> browser = client_ ? client_->cef_main_browser() : nullptr;
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  // The outcome is logged by the capture; a failure screenshot that cannot
  // be taken does not change the run's result.
  SaveMainBrowserScreenshot(host, client_ ? client_->file_io_manager() : nullptr,
                            path);
}

// The script reports to this manager through a plain pointer, which stays valid because Shutdown()
// waits for its thread.
AutomationScriptBase* AutomationManager::CreateScript() {
  return new AutomationScript(client_, this);
}

// The task holds its own reference to the client and does not use this manager, so it may run
// after the manager is gone. If the client does not handle the close, the browser close is started
// instead.
void AutomationManager::CloseApplication() {
  if (!client_)
    return;
  // The close handshake belongs to the UI thread; a script's thread or a
  // request worker only asks for it.
  client_->PostTask(base::BindOnce(
      [](scoped_refptr<cef_objects::AutomationHost> client) {
        if (!client->HandleApplicationClose())
          client->InitiateCefBrowserClose();
      },
      client_));
}

void AutomationManager::StopAndCloseApplication() {
  bool running;
  {
    // Under the state lock: the run's end either came before and closes
    // nothing, or comes after and finds the flag.
    core::MutexLock state_lock(&state_lock_);
    running = state_ == kPlaying || state_ == kStopping;
    if (running) {
      std::lock_guard<std::mutex> lock(commandline_lock_);
      close_when_done_ = true;
    }
  }
  // Stop() takes the list lock, which comes before the state lock, so it is called only after that
  // one is released. If the run ends in between, Stop() does nothing and the flag has already led
  // to the close.
  if (running)
    Stop();
  else
    CloseApplication();
}

ScriptRecorder* AutomationManager::CreateScriptRecorder() {
  return new ScriptRecorder(client_);
}

void AutomationManager::set_commandline_script(const char* name) {
  if (core::StringIsEmpty(name)) {
    TSQ_LOG(ERROR) << kLogPrefix
                   << "Empty or null script passed on the command line";
    return;
  }
  std::lock_guard<std::mutex> lock(commandline_lock_);
  // The folder is joined now, from the current options, so the settings must be loaded before this
  // call. A second call replaces the first name.
  commandline_script_ = GetPlaybackOptions().script_folder + "/" + name;
  running_script_from_commandline_ = true;
}

std::string AutomationManager::get_commandline_script() const {
  std::lock_guard<std::mutex> lock(commandline_lock_);
  return commandline_script_;
}

bool AutomationManager::running_script_from_commandline() const {
  std::lock_guard<std::mutex> lock(commandline_lock_);
  return running_script_from_commandline_;
}

bool AutomationManager::all_commandline_scripts_succeeded() const {
  std::lock_guard<std::mutex> lock(commandline_lock_);
  // Nothing queued counts as failure, not as success. With three scripts queued and two completed
  // the result is false as well.
  return commandline_scripts_queued_ > 0 &&
         commandline_scripts_completed_ == commandline_scripts_queued_;
}

int AutomationManager::total_scripts_loaded() {
  core::MutexLock lock(&script_list_lock_);
  return static_cast<int>(scripts_.size());
}

// The lock ends with the call and the script is not handed over: the pointer is good only while
// the script remains queued or running.
AutomationScriptBase* AutomationManager::get_script(int index) {
  core::MutexLock lock(&script_list_lock_);
  if (index < 0 || index >= static_cast<int>(scripts_.size()))
    return nullptr;
  auto it = scripts_.begin();
  std::advance(it, index);
  return *it;
}

// Does nothing for a script that is not queued. Once playing_script_ is null, Stop() has no script
// to reach.
void AutomationManager::RemoveScript(AutomationScriptBase* script) {
  core::MutexLock lock(&script_list_lock_);
  scripts_.remove(script);
  if (script == playing_script_)
    playing_script_ = nullptr;
}

void AutomationManager::ClearScripts() {
  if (IsPlaying())
    return;
  DiscardQueuedScripts();
}

// Relies on the order of the state values: those up to kScriptReadyToPlay come before a start. A
// script past that point is dropped from the list but not deleted here.
void AutomationManager::DiscardQueuedScripts() {
  core::MutexLock lock(&script_list_lock_);
  for (AutomationScriptBase* script : scripts_) {
    // A started script is a running thread that deletes itself, also while
    // it still waits for the web app and so looks ready to play.
    if (script != playing_script_ && script->state() <= kScriptReadyToPlay)
      delete script;
  }
  scripts_.clear();
}

// Each call is balanced once, by OnScriptThreadEnded() or, when the start fails, by
// StartFrontScript(); a count left too high would keep Shutdown() waiting forever.
void AutomationManager::ScriptThreadStarted() {
  std::lock_guard<std::mutex> lock(running_lock_);
  ++running_scripts_;
}

}  // namespace tsq_shell::automation
