// The shell's platform services on a Linux desktop.
#ifndef TSQ_SHELL_LINUX_PLATFORM_UTILS_H_
#define TSQ_SHELL_LINUX_PLATFORM_UTILS_H_

#include <map>
#include <string>
#include <vector>

#include "shell/core/platform_utils_base.h"

namespace tsq_shell::core {

// Platform services over the XDG desktop conventions:
// - application data: $XDG_DATA_HOME (else ~/.local/share) + "/Vantor/Tessary";
// - documents: XDG_DOCUMENTS_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else
//   ~/Documents;
// - version and bundle identifier: values of the build;
// - locale: the first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG, supported
//   when the installed Chromium has a language pack for it;
// - clipboard: wl-copy, xclip or xsel; opening files: xdg-open. Helpers are
//   started with an argument vector, never through a shell.
// Everything follows HOME and the XDG variables as they are at each call.
//
// Ownership and threads: as PlatformUtilsBase. Helper processes are reaped
// by short detached threads that touch nothing but the child.
class PlatformUtils : public PlatformUtilsBase {
 public:
  // Where Debian's Chromium keeps its language packs.
  static constexpr char kChromiumLocalesFolder[] = "/usr/lib/chromium/locales";

  PlatformUtils();
  // Looks for language packs in `chromium_locales_folder` instead.
  explicit PlatformUtils(std::string chromium_locales_folder);
  PlatformUtils(const PlatformUtils&) = delete;
  PlatformUtils& operator=(const PlatformUtils&) = delete;
  ~PlatformUtils() override;

  bool GetUserDocumentFolder(char* buffer, unsigned size) override;
  void CopyStringToClipboard(const char* text) override;
  bool ResolvePath(std::string* path) override;
  bool GetVersionString(std::string* out) override;
  bool GetOSInfo(std::string* name,
                 int* major,
                 int* minor,
                 ArchitectureType* architecture) override;
  ArchitectureType GetTSQArchitecture() override;
  bool GetUserLocale(std::string* out) override;
  // True, as on the maker's own desktops, so the developer-mode preference
  // alone decides.
  bool RunningOnCorpMachine() override;
  bool OpenFileWithDefaultApp(const char* path) override;
  bool GetAppDataFolder(char* buffer, unsigned size) override;

  // The bundle's facts: "CFBundleVersion" and "CFBundleIdentifier".
  virtual std::map<std::string, std::string> GetBundleInfoDictionary();

 protected:
  // Calls into the system, replaceable in tests.

  // The kernel's release text ("6.1.0-18-amd64") and machine ("x86_64").
  virtual bool GetKernelRelease(std::string* release, std::string* machine);
  // The user's first preferred language as the environment gives it
  // ("pt_BR.UTF-8"); empty when none is set.
  virtual std::string GetPreferredLanguage();
  // Whether Chromium has a language pack for `locale` ("pt_BR", "pt").
  virtual bool LocaleResourcesExist(const std::string& locale);
  // Starts `argv` (argv[0] looked up on PATH) without a shell and without
  // waiting for it; `input`, when not null, is fed to its standard input.
  // True when the program started.
  virtual bool SpawnDetached(const std::vector<std::string>& argv,
                             const std::string* input);
  // Whether `program` is an executable file in a folder of PATH.
  virtual bool ProgramOnPath(const char* program);

 private:
  const std::string chromium_locales_folder_;
};

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_LINUX_PLATFORM_UTILS_H_
