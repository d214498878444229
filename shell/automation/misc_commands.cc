#include "shell/automation/misc_commands.h"

#include <memory>
#include <vector>

#include "platform/cef/cef_browser.h"
#include "shell/automation/automation.h"
#include "shell/automation/screen_capture.h"
#include "shell/cef_objects/automation_host.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::automation {

namespace {

// Drops one double quote at the start and one at the end, where present.
void RemoveOneQuotePair(std::string* text) {
  if (!text->empty() && text->front() == '"')
    text->erase(0, 1);
  if (!text->empty() && text->back() == '"')
    text->pop_back();
}

// A path argument: the whole text (blanks kept) without its enclosing
// quotes, in the platform's form. False when nothing is left.
bool ParsePathParameter(const char* text, std::string* path) {
  std::string value = text ? text : "";
  RemoveOneQuotePair(&value);
  core::FormatPathForPlatform(&value);
  if (value.empty())
    return false;
  *path = value;
  return true;
}

// Removes every stretch from `opening` to the next `closing` after it, both
// included, searching from the start again after each cut. An opening
// without a closing ends the removal and keeps the rest.
void RemoveStretches(std::string* text,
                     const std::string& opening,
                     const std::string& closing) {
  for (size_t start = text->find(opening); start != std::string::npos;
       start = text->find(opening)) {
    const size_t end = text->find(closing, start + opening.size());
    if (end == std::string::npos)
      return;
    text->erase(start, end + closing.size() - start);
  }
}

// The parts of a saved document that change from save to save without the
// document changing: line breaks, the generator's version, data-version
// attributes and the QMR mark.
void PrepareDocumentForComparison(std::string* text) {
  core::RemoveCharactersFromString(text, '\r');
  core::RemoveCharactersFromString(text, '\n');
  RemoveStretches(text, "<meta name=\"generator\" content=\"Vantor Tessary",
                  "\">");
  RemoveStretches(text, "data-version=\"", "\"");
  RemoveStretches(text, "<meta name=\"QMR\" content=\"", "\"");
}

// The client's file service; none without a client.
scoped_refptr<file_io::FileIOManagerBase> FileServiceOf(
    const scoped_refptr<cef_objects::AutomationHost>& client) {
  return client ? client->file_io_manager() : nullptr;
}

}  // namespace

bool Sleep::ParseParameters(const char* text) {
  int milliseconds = 0;
  if (!ParseScriptIntegerString(text, &milliseconds) || milliseconds < 0)
    return false;
  AppendAction(
      std::make_unique<SleepAction>(static_cast<unsigned>(milliseconds)));
  return true;
}

bool SelectMenuItem::ParseParameters(const char* text) {
  std::vector<std::string> ids;
  core::SplitString(text, '|', &ids);
  if (ids.empty())
    return false;
  for (std::string& id : ids) {
    core::RemoveCharactersFromString(&id, ' ');
    if (id.empty())
      return false;
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0)
      AppendAction(std::make_unique<SleepAction>(kDelayBetweenItemsMs));
    auto press = std::make_unique<MouseClickAction>(
        ids[i].c_str(), geometry::Point{kControlCentre, kControlCentre},
        MBT_LEFT, kMouseButtonDown, 1, 0);
    press->set_send_mouse_moves(false);
    AppendAction(std::move(press));
    auto release = std::make_unique<MouseClickAction>(
        kCurrentMousePosition, MBT_LEFT, kMouseButtonUp, 1, 0);
    release->set_send_mouse_moves(false);
    AppendAction(std::move(release));
  }
  return true;
}

bool CompareFiles::ParseParameters(const char* text) {
  std::vector<std::string> paths;
  core::SplitString(text, ',', &paths);
  if (paths.size() != 2)
    return false;
  core::RemoveSurroundingCharacters(paths[1], true, false, " ");
  for (std::string& path : paths) {
    RemoveOneQuotePair(&path);
    if (path.empty())
      return false;
    core::FormatPathForPlatform(&path);
  }
  known_good_path_ = paths[0];
  test_path_ = paths[1];
  return true;
}

bool CompareFiles::Run(
    scoped_refptr<cef_objects::AutomationHost> client) const {
  scoped_refptr<file_io::FileIOManagerBase> file_io = FileServiceOf(client);
  if (!file_io)
    return false;
  const char* known_good = known_good_path_.c_str();
  const char* test = test_path_.c_str();
  if (!file_io->FileExists(test)) {
    TSQ_LOG(ERROR) << kLogPrefix
                   << "CompareFiles failed. The specified test file " << test
                   << " does not exist";
    return false;
  }
  if (!file_io->FileExists(known_good)) {
    // The first run of a new comparison makes its reference.
    const size_t slash = known_good_path_.rfind('/');
    if (slash == std::string::npos)
      return false;
    const std::string folder = known_good_path_.substr(0, slash);
    if (!file_io->DirectoryExists(folder.c_str()) &&
        !file_io->CreateDirectory(folder.c_str())) {
      return false;
    }
    if (!file_io->CopyFile(test, known_good, true)) {
      TSQ_LOG(ERROR) << kLogPrefix
                     << "CompareFiles failed. The known good file "
                     << known_good << " could not be created.";
      return false;
    }
    TSQ_LOG(INFO) << kLogPrefix << "Known good file created by CompareFiles."
                  << "File: " << known_good;
    return true;
  }
  std::string known_good_text;
  std::string test_text;
  if (!ReadTextFile(file_io.get(), known_good, &known_good_text) ||
      !ReadTextFile(file_io.get(), test, &test_text)) {
    return false;
  }
  PrepareDocumentForComparison(&known_good_text);
  PrepareDocumentForComparison(&test_text);
  if (known_good_text != test_text) {
    TSQ_LOG(ERROR) << kLogPrefix << "CompareFiles failed. The documents do not "
                   << "match - known_good_file:" << known_good
                   << " test_file:" << test;
    return false;
  }
  return true;
}

bool CreateDirectory::ParseParameters(const char* text) {
  return ParsePathParameter(text, &path_);
}

bool CreateDirectory::Run(
    scoped_refptr<cef_objects::AutomationHost> client) const {
  scoped_refptr<file_io::FileIOManagerBase> file_io = FileServiceOf(client);
  if (!file_io)
    return false;
  return file_io->DirectoryExists(path_.c_str()) ||
         file_io->CreateDirectory(path_.c_str());
}

bool SetNextDialogPath::ParseParameters(const char* text) {
  return ParsePathParameter(text, &path_);
}

bool SetNextDialogPath::Run(
    scoped_refptr<cef_objects::AutomationHost> client) const {
  if (!client)
    return false;
  // Through the client's lock: the dialog route reads and clears the
  // override on the IO thread while this runs on the script's thread.
  client->set_next_dialog_path(path_);
  return true;
}

bool CancelNextDialog::ParseParameters(const char*) {
  return true;
}

bool CancelNextDialog::Run(
    scoped_refptr<cef_objects::AutomationHost> client) const {
  if (!client)
    return false;
  client->set_cancel_next_dialog(true);
  return true;
}

bool SaveScreenshot::ParseParameters(const char* text) {
  return ParsePathParameter(text, &path_);
}

bool SaveScreenshot::Run(
    scoped_refptr<cef_objects::AutomationHost> client) const {
  if (!client)
    return false;
  CefRefPtr<CefBrowser> browser = client->cef_main_browser();
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  if (!host)
    return false;
  return SaveMainBrowserScreenshot(host, client->file_io_manager(),
                                   path_.c_str());
}

}  // namespace tsq_shell::automation
