// The shell's window on the operating system: folders, path clean-up, the
// clipboard, version and system facts, the user's locale and opening files.
#ifndef TSQ_SHELL_CORE_PLATFORM_UTILS_BASE_H_
#define TSQ_SHELL_CORE_PLATFORM_UTILS_BASE_H_

#include <string>

namespace tsq_shell::core {

// The width of a processor architecture. The JavaScript bridge shows these as
// -1, 32 and 64.
enum ArchitectureType {
  kArchitectureUnknown = 0,
  kArchitecture32Bit = 1,
  kArchitecture64Bit = 2,
};

// Abstract platform services. The base builds the shell's folder layout below
// the application-data folder and maps request URLs of sub-frames to local
// files; a subclass per system supplies the rest.
//
// Ownership: instances are made with `new` (or CreatePlatformUtils) and
// deleted through this class; start-up keeps one, the shell's services own
// another and lend it by pointer to handlers, media services and automation.
//
// Threads: objects hold no state, so every method may be called from any
// thread. The two class-wide override folders are meant to be set, if at all,
// before other threads read them.
//
// Every folder getter takes (buffer, size in bytes) and returns false when
// the buffer is null, the size is 0, a folder it builds on is unavailable or
// the result with its NUL does not fit; the buffer then holds nothing usable.
// No getter creates a folder.
class PlatformUtilsBase {
 public:
  // Size of each override buffer, and the buffer size the getters use when
  // they fetch the application-data folder for themselves.
  static constexpr unsigned kPathBufferSize = 1024;

  PlatformUtilsBase();
  PlatformUtilsBase(const PlatformUtilsBase&) = delete;
  PlatformUtilsBase& operator=(const PlatformUtilsBase&) = delete;
  virtual ~PlatformUtilsBase();

  // <app data>/data/cache/<version with "." replaced by "_">. Fails when
  // GetVersionString gives no version.
  virtual bool GetBrowserCacheFolder(char* buffer, unsigned size);
  // <app data>/data/cache.
  virtual bool GetBrowserCacheRootFolder(char* buffer, unsigned size);
  // <app data>/logs.
  virtual bool GetLogFolder(char* buffer, unsigned size);
  // <log folder>/debug.log, the browser framework's own log.
  virtual bool GetBrowserLogfilePath(char* buffer, unsigned size);
  // <app data>/webapp.
  virtual bool GetWebAppDataFolder(char* buffer, unsigned size);

  // The user's documents folder, or the override when one is set.
  virtual bool GetUserDocumentFolder(char* buffer, unsigned size) = 0;
  // Puts `text` on the clipboard as plain text; nothing for null or "".
  // May start a helper process; does not wait for the user.
  virtual void CopyStringToClipboard(const char* text) = 0;
  // Replaces `*path` by its standard form: a leading "~" expanded, "." and
  // ".." folded, doubled slashes removed. False for null or an empty path.
  virtual bool ResolvePath(std::string* path) = 0;
  // The shell's version text; false when there is none or `out` is null.
  virtual bool GetVersionString(std::string* out) = 0;
  // The running system's name, major and minor version and architecture.
  // Every out-parameter is required. True when both numbers were found.
  virtual bool GetOSInfo(std::string* name,
                         int* major,
                         int* minor,
                         ArchitectureType* architecture) = 0;
  // The architecture the shell itself was built for.
  virtual ArchitectureType GetTSQArchitecture() = 0;
  // The user's locale in the form the browser engine takes ("pt_BR", "en");
  // true when `out` is not empty afterwards. May log a WARNING.
  virtual bool GetUserLocale(std::string* out) = 0;
  // Whether the shell runs on an internal machine of its maker.
  virtual bool RunningOnCorpMachine() = 0;
  // Whether the shell runs on the maker's virtual-machine test farm.
  virtual bool RunningOnPellixVM();
  // Opens the file with the desktop's default application. False for a null
  // or empty path, or when the opener cannot be started.
  virtual bool OpenFileWithDefaultApp(const char* path) = 0;
  // <per-user data folder>/Vantor/Tessary, or the override when one is set.
  virtual bool GetAppDataFolder(char* buffer, unsigned size) = 0;

  // The application-data folder, a "/" and `sub`; false for an empty `sub`.
  bool GetAppDataSubfolder(const char* sub, char* buffer, unsigned size);

  // Maps the request URL of a sub-frame whose documents the web app tied to
  // the local folder `root` (URLs that began with `prefix`) to a file path.
  // A same-host URL outside the prefix maps beside or above the root by as
  // many levels as the prefix is deep. A URL whose decoded path holds a ".."
  // segment or a NUL is refused. All four arguments are required.
  bool ResolveURLtoLocalPath(const char* url,
                             const char* prefix,
                             const char* root,
                             std::string* out);

  // Class-wide folder overrides. The setters copy a non-empty path shorter
  // than kPathBufferSize and return whether they did; otherwise the old text
  // stays. The getters return the buffers ("" when unset).
  static bool set_user_doc_folder_override(const char* path);
  static bool set_app_data_folder_override(const char* path);
  static const char* user_doc_folder_override();
  static const char* app_data_folder_override();
  // Empties both overrides, which the setters cannot do.
  static void ClearFolderOverridesForTesting();

 protected:
  // Writes "<base>/<sub>" into the buffer under the getters' rules.
  static bool JoinFolder(const char* base,
                         const char* sub,
                         char* buffer,
                         unsigned size);

 private:
  static char user_doc_folder_override_[kPathBufferSize];
  static char app_data_folder_override_[kPathBufferSize];
};

// A new platform-utilities object of the running system; the caller owns it
// and deletes it through the base.
PlatformUtilsBase* CreatePlatformUtils();

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_PLATFORM_UTILS_BASE_H_
