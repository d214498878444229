// Free functions that turn the shell's preferences and mode into the settings
// CEF and the main browser start with, and small start-up services: the
// required folders, a sorted file listing, the browser log, and the checks of
// template URLs that arrive from outside. None keeps state; each takes its
// collaborators as arguments (borrowed for the call).
#ifndef TSQ_SHELL_CEF_OBJECTS_APP_UTILITIES_H_
#define TSQ_SHELL_CEF_OBJECTS_APP_UTILITIES_H_

#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_settings.h"
#include "shell/cef_objects/velkor_cef_app.h"
#include "shell/core/application_mode.h"

namespace tsq_shell {
namespace core {
class PlatformUtilsBase;
}  // namespace core
namespace file_io {
class FileIOManagerBase;
}  // namespace file_io
namespace preferences {
class PreferenceManagerBase;
}  // namespace preferences
}  // namespace tsq_shell

namespace tsq_shell::app_utilities {

// The preference section of every setting the shell reads at start-up.
inline constexpr char kSettingsSection[] = "Settings";

// The scheme of template URLs.
inline constexpr char kTemplateUrlScheme[] = "tsq-template://";
// The start-up argument that names a template.
inline constexpr char kTemplateArgumentPrefix[] = "--template=";

// What GetCefSettings asks of the system. The plain GetCefSettings uses a
// platform-utilities object of its own and the real port search.
struct CefSettingsEnvironment {
  // Borrowed; null leaves the cache, log file and locale fields alone.
  core::PlatformUtilsBase* platform = nullptr;
  // A free TCP port, or -1. Not null.
  int (*find_available_port)() = nullptr;
};

// Fills |settings| (handed in zeroed) for |mode| from the preferences. In
// developer mode the remote debugging port is "devtools-port" when stored
// and positive, else a free port; when no free port can be found the engine
// gets no debugging port. Null preferences or settings change nothing.
// Start-up thread; may log the locale.
void GetCefSettings(preferences::PreferenceManagerBase* preferences,
                    CefSettings* settings,
                    ApplicationMode mode);
void GetCefSettings(preferences::PreferenceManagerBase* preferences,
                    CefSettings* settings,
                    ApplicationMode mode,
                    const CefSettingsEnvironment& environment);

// Fills the main browser's feature switches; WebGL follows "disable-webgl".
// Null arguments change nothing.
void GetBrowserSettings(preferences::PreferenceManagerBase* preferences,
                        CefBrowserSettings* settings);

// The main browser's start URL: "about:blank" in automation mode, the "url"
// preference in developer mode, else "" (the remote shell configuration
// chooses).
std::string GetInitialUrl(preferences::PreferenceManagerBase* preferences,
                          ApplicationMode mode);

// Reads the five proxy preferences into |proxy|; a string field changes only
// when its preference is stored. True when at least one of them is stored.
// Null arguments give false and change nothing.
bool GetProxySettings(preferences::PreferenceManagerBase* preferences,
                      cef_objects::VelkorCefApp::ProxySettings* proxy);

// Creates the browser cache folder and the log folder (with their parents).
// True when both exist afterwards; false for a null collaborator.
bool CreateRequiredDirectories(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    core::PlatformUtilsBase* platform);

// Appends the names (not paths) of the files directly in |folder| that pass
// |filter| (";"-separated extensions; null or "" for all) to |names|, then
// sorts the whole list byte-wise. True when the folder was read and held at
// least one such file; otherwise |names| is unchanged. May block on the disk.
bool GetFilesInDirectory(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    const char* folder,
    const char* filter,
    std::vector<std::string>* names);

// Flushes the log and opens the browser process's log file with the desktop's
// default application. False when the log folder is unknown or the opener
// fails.
bool ViewBrowserLog(core::PlatformUtilsBase* platform);

// Whether |argument| is "--template=" followed by a valid template URL, which
// may be enclosed in one matching pair of double or single quotes. Null gives
// false. Any thread.
bool TemplateCommandlineIsValid(const char* argument);

// Whether |url| is "tsq-template://" followed by a name of ASCII letters,
// digits, spaces ("%20" counts as one), "-", "_" and "/" that is not all
// spaces. Null gives false. Any thread.
bool TemplateUrlIsValid(const char* url);

}  // namespace tsq_shell::app_utilities

#endif  // TSQ_SHELL_CEF_OBJECTS_APP_UTILITIES_H_
