/*
 * Reads preferences and platform facts, checks them and writes the results into structs that the
 * caller owns, keeping no state between calls. Folder paths pass through fixed-size buffers that
 * start zeroed, and a path is put to use only when the platform reports success. Settings for
 * which no value can be found mostly stay as the caller handed them in. Template checking runs in
 * two stages: the command-line check strips the prefix and one pair of quotes, then leaves the
 * rest to the URL check.
 */
#include "shell/cef_objects/app_utilities.h"

#include <algorithm>
#include <deque>
#include <string>

#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/preference_manager_base.h"
#include "shell/core/string_utils.h"
#include "shell/core/utils.h"

namespace tsq_shell::app_utilities {

namespace {

constexpr char kDevToolsPortKey[] = "devtools-port";
constexpr char kDisableWebGlKey[] = "disable-webgl";
constexpr char kUrlKey[] = "url";
constexpr char kNoProxyServerKey[] = "no-proxy-server";
constexpr char kProxyAutoDetectKey[] = "proxy-auto-detect";
constexpr char kProxyServerKey[] = "proxy-server";
constexpr char kProxyBypassListKey[] = "proxy-bypass-list";
constexpr char kProxyPacUrlKey[] = "proxy-pac-url";

constexpr char kAutomationStartUrl[] = "about:blank";
// The browser process's own log file in the log folder.
constexpr char kBrowserLogName[] = "browser";
constexpr char kLogExtension[] = ".log";

// Reads a string preference; true when it is stored. The copy the manager
// hands out is released here.
bool ReadStringPreference(preferences::PreferenceManagerBase* preferences,
                          const char* key,
                          std::string* out) {
  // Starting at null keeps the delete[] below harmless when the manager hands out nothing.
  char* value = nullptr;
  const bool stored =
      preferences->GetString(kSettingsSection, key, &value, nullptr);
  // A stored empty string still counts as stored: |out| becomes empty and the result is true.
  // Otherwise |out| keeps its old content.
  if (stored && value)
    *out = value;
  delete[] value;
  return stored && value;
}

// This is a list of what is allowed, so '.', '%', '?', ':' and bytes outside ASCII are turned away
// without being named.
bool IsTemplateNameCharacter(char c) {
  return core::IsAlpha(c) || core::IsDigit(c) || c == ' ' || c == '-' ||
         c == '_' || c == '/';
}

bool IsQuote(char c) {
  return c == '"' || c == '\'';
}

// Removes every occurrence of |pattern| from |text|.
void EraseAll(std::string* text, const std::string& pattern) {
  // |pattern| must not be empty: an empty one would be found at once and erase nothing, so the
  // loop would never end.
  for (size_t at = text->find(pattern); at != std::string::npos;
       at = text->find(pattern, at)) {
    text->erase(at, pattern.size());
  }
}

}  // namespace

void GetCefSettings(preferences::PreferenceManagerBase* preferences,
                    CefSettings* settings,
                    ApplicationMode mode,
                    const CefSettingsEnvironment& environment) {
  if (!preferences || !settings)
    return;
  settings->no_sandbox = mode == kAutomationMode ? 1 : 0;
  settings->windowless_rendering_enabled = 1;
  settings->command_line_args_disabled = 1;
  settings->multi_threaded_message_loop = 0;

  // Only developer mode fills in a port below. In automation mode it stays 0 here, and the caller
  // sets its own port after this call.
  settings->remote_debugging_port = 0;
  // An outside driver is automation mode's whole purpose, so only there may
  // the port be the browser's own, which any local user can drive.
  settings->remote_debugging_open_to_all_users =
      mode == kAutomationMode ? 1 : 0;
  if (mode == kDevMode) {
    int port = 0;
    const bool stored =
        preferences->GetInteger(kSettingsSection, kDevToolsPortKey, &port, 0);
    // A stored 0 or -3 is treated like a preference that is not there, and the search for a free
    // port takes over.
    if (!stored || port <= 0) {
      // A failed search (-1) is no port at all: the engine then runs
      // without a debugging server rather than with an invalid one.
      port = environment.find_available_port ? environment.find_available_port()
                                             : -1;
    }
    if (port > 0)
      settings->remote_debugging_port = port;
  }

  settings->pack_loading_disabled = 0;
  settings->uncaught_exception_stack_size = core::kJavascriptStackFrameLimit;

  // Without platform services the engine keeps its own folder defaults.
  core::PlatformUtilsBase* platform = environment.platform;
  char folder[core::PlatformUtilsBase::kPathBufferSize] = {};
  if (platform && platform->GetBrowserCacheFolder(folder, sizeof(folder))) {
    // CEF expects the cache path to equal the root cache path or lie beneath it, so the two are
    // set together.
    settings->cache_path = folder;
    settings->root_cache_path = folder;
  }

  // The severity is raised only together with a known log path. When the path lookup fails in
  // these two modes, both fields keep the caller's values; the other modes switch the log off
  // without asking the platform.
  if (mode == kDevMode || mode == kAutomationMode) {
    char log_file[core::PlatformUtilsBase::kPathBufferSize] = {};
    if (platform &&
        platform->GetBrowserLogfilePath(log_file, sizeof(log_file))) {
      settings->log_file = log_file;
      settings->log_severity =
          mode == kAutomationMode ? LOGSEVERITY_WARNING : LOGSEVERITY_ERROR;
    }
  } else {
    settings->log_severity = LOGSEVERITY_DISABLE;
  }

  std::string locale;
  // An empty locale is handled like a failed lookup, so the field is left to the engine's default.
  if (platform && platform->GetUserLocale(&locale) && !locale.empty()) {
    settings->locale = locale;
    TSQ_LOG(INFO) << "User locale: " << locale;
  } else {
    TSQ_LOG(WARNING) << "Failed to determine user locale.";
  }
}

void GetBrowserSettings(preferences::PreferenceManagerBase* preferences,
                        CefBrowserSettings* settings) {
  if (!preferences || !settings)
    return;
  settings->remote_fonts = STATE_ENABLED;
  settings->javascript = STATE_ENABLED;
  settings->javascript_close_windows = STATE_DISABLED;
  settings->javascript_access_clipboard = STATE_ENABLED;
  settings->javascript_dom_paste = STATE_ENABLED;
  settings->image_loading = STATE_ENABLED;
  settings->image_shrink_standalone_to_fit = STATE_DEFAULT;
  settings->text_area_resize = STATE_DEFAULT;
  settings->tab_to_links = STATE_DEFAULT;
  settings->local_storage = STATE_ENABLED;
  settings->databases = STATE_DISABLED;
  bool disable_webgl = false;
  // The result is ignored because a preference that is not stored should act like false, which
  // leaves WebGL enabled.
  preferences->GetBoolean(kSettingsSection, kDisableWebGlKey, &disable_webgl,
                          false);
  settings->webgl = disable_webgl ? STATE_DISABLED : STATE_ENABLED;
}

std::string GetInitialUrl(preferences::PreferenceManagerBase* preferences,
                          ApplicationMode mode) {
  // This comes before the preferences are looked at, so a stored "url" has no effect in automation
  // mode and null preferences are fine.
  if (mode == kAutomationMode)
    return kAutomationStartUrl;
  std::string url;
  if (mode == kDevMode && preferences)
    ReadStringPreference(preferences, kUrlKey, &url);
  return url;
}

bool GetProxySettings(preferences::PreferenceManagerBase* preferences,
                      cef_objects::VelkorCefApp::ProxySettings* proxy) {
  if (!preferences || !proxy)
    return false;
  bool any_stored = false;
  // The |= operator evaluates its right side even when the flag is already true, so all five
  // preferences are read. A short-circuiting || would stop at the first one stored and leave the
  // later fields unread.
  any_stored |= preferences->GetBoolean(kSettingsSection, kNoProxyServerKey,
                                        &proxy->no_proxy_server, false);
  any_stored |= preferences->GetBoolean(kSettingsSection, kProxyAutoDetectKey,
                                        &proxy->proxy_auto_detect, false);
  any_stored |=
      ReadStringPreference(preferences, kProxyServerKey, &proxy->proxy_server);
  any_stored |= ReadStringPreference(preferences, kProxyBypassListKey,
                                     &proxy->proxy_bypass_list);
  any_stored |=
      ReadStringPreference(preferences, kProxyPacUrlKey, &proxy->proxy_pac_url);
  return any_stored;
}

bool CreateRequiredDirectories(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    core::PlatformUtilsBase* platform) {
  if (!file_io_manager || !platform)
    return false;
  char cache_folder[core::PlatformUtilsBase::kPathBufferSize] = {};
  char log_folder[core::PlatformUtilsBase::kPathBufferSize] = {};
  // On failure the buffer is emptied, so that text a failed lookup may have left in it is not
  // taken for a path in the check below.
  if (platform->GetBrowserCacheFolder(cache_folder, sizeof(cache_folder)))
    file_io_manager->CreateDirectory(cache_folder);
  else
    cache_folder[0] = '\0';
  if (platform->GetLogFolder(log_folder, sizeof(log_folder)))
    file_io_manager->CreateDirectory(log_folder);
  else
    log_folder[0] = '\0';
  // Success is judged by what exists now, not by what CreateDirectory returned, so folders left
  // from an earlier run count as well.
  const bool cache_exists = file_io_manager->DirectoryExists(cache_folder);
  const bool log_exists = file_io_manager->DirectoryExists(log_folder);
  return cache_exists && log_exists;
}

bool GetFilesInDirectory(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    const char* folder,
    const char* filter,
    std::vector<std::string>* names) {
  if (!file_io_manager || core::StringIsEmpty(folder) || !names)
    return false;
  // The listing is collected apart from |names|, which is why a failed or empty read leaves the
  // caller's list as it was.
  std::deque<file_io::FileSystemNode> listing;
  if (!file_io_manager->ReadDirectory(folder, file_io::kFilesOnly, filter,
                                      &listing, 0, nullptr) ||
      listing.empty()) {
    return false;
  }
  for (const file_io::FileSystemNode& node : listing)
    names->push_back(node.name);
  // Names the caller already had are sorted in with the new ones: "b" in the list plus "a" and "C"
  // from the folder gives "C", "a", "b", as capitals come first in byte order.
  std::sort(names->begin(), names->end());
  return true;
}

bool ViewBrowserLog(core::PlatformUtilsBase* platform) {
  if (!platform)
    return false;
  char folder[core::PlatformUtilsBase::kPathBufferSize] = {};
  // The second test catches a lookup that succeeds with an empty path, which would otherwise
  // produce "/browser.log" at the root.
  if (!platform->GetLogFolder(folder, sizeof(folder)) || !folder[0])
    return false;
  const std::string path =
      std::string(folder) + "/" + kBrowserLogName + kLogExtension;
  // The viewer reads the file, so everything logged so far must be in it.
  core::FlushLog();
  return platform->OpenFileWithDefaultApp(path.c_str());
}

bool TemplateCommandlineIsValid(const char* argument) {
  if (core::StringIsEmpty(argument) ||
      !core::StringBeginsWith(argument, kTemplateArgumentPrefix, false)) {
    return false;
  }
  const std::string whole(argument);
  // sizeof counts the terminating null, so it is 12 for the 11 characters of the prefix.
  std::string value = whole.substr(sizeof(kTemplateArgumentPrefix) - 1);
  // Calling front() on an empty string is undefined, hence the test. |whole| holds at least the
  // prefix, so back() is fine; with nothing after the prefix it gives '=', which is no quote.
  const char first = value.empty() ? '\0' : value.front();
  const char last = whole.back();
  if (IsQuote(first) || IsQuote(last)) {
    // A lone quote is first and last at once and would pass as a pair; the size test refuses it
    // before size() - 2 could wrap around.
    if (first != last || value.size() < 2)
      return false;
    value = value.substr(1, value.size() - 2);
  }
  return TemplateUrlIsValid(value.c_str());
}

bool TemplateUrlIsValid(const char* url) {
  if (core::StringIsEmpty(url))
    return false;
  std::string text(url);
  // Decoding comes first because '%' is not an allowed character: "my%20quiz" becomes "my quiz"
  // and passes, while "%2F" stays as it is and fails below. The inserted space cannot become part
  // of another "%20", so the search moves on past it.
  for (size_t at = text.find("%20"); at != std::string::npos;
       at = text.find("%20", at + 1)) {
    text.replace(at, 3, " ");
  }
  if (!core::StringBeginsWith(text.c_str(), kTemplateUrlScheme, false))
    return false;
  EraseAll(&text, kTemplateUrlScheme);
  if (text.empty())
    return false;
  for (char c : text) {
    if (!IsTemplateNameCharacter(c))
      return false;
  }
  // Spaces are dropped only after the character check, to see whether anything else remains: "a b"
  // leaves "ab", two spaces leave nothing.
  EraseAll(&text, " ");
  return !text.empty();
}

}  // namespace tsq_shell::app_utilities
