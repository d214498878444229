#include "shell/linux/platform_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "platform/process/launch_process.h"
#include "shell/core/logging.h"
#include "shell/core/path_utils.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::core {

namespace {

constexpr char kAppDataSubpath[] = "Vantor/Tessary";
constexpr char kBundleVersionKey[] = "CFBundleVersion";
constexpr char kBundleIdentifierKey[] = "CFBundleIdentifier";
constexpr char kDocumentsKey[] = "XDG_DOCUMENTS_DIR";

bool IsAbsolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

// $HOME when it is absolute, else the password database's home folder.
std::string UserHome() {
  const char* home = getenv("HOME");
  if (IsAbsolute(home)) {
    return file::CleanPath(home);
  }
  std::vector<char> scratch(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found) !=
          0 ||
      found == nullptr || !IsAbsolute(found->pw_dir)) {
    return std::string();
  }
  return file::CleanPath(found->pw_dir);
}

// An XDG base folder: the variable when it holds an absolute path (relative
// ones are to be ignored), else `under_home` below the home folder.
std::string XdgBaseFolder(const char* variable, const char* under_home) {
  const char* value = getenv(variable);
  if (IsAbsolute(value)) {
    return file::CleanPath(value);
  }
  std::string home = UserHome();
  if (home.empty()) {
    return std::string();
  }
  return file::JoinPath(home, under_home);
}

// Copies a path into the caller's buffer under the getters' rules.
bool PathToBuffer(const std::string& path, char* buffer, unsigned size) {
  return !path.empty() && CopyString(buffer, size, path.c_str());
}

// The documents folder named in the XDG user-dirs file, "" when the file
// names none usable. The file is shell syntax, written by xdg-user-dirs as
// XDG_DOCUMENTS_DIR="$HOME/Documents" or with an absolute path.
std::string DocumentsFromUserDirs(const std::string& home) {
  std::string config = XdgBaseFolder("XDG_CONFIG_HOME", ".config");
  if (config.empty()) {
    return std::string();
  }
  std::ifstream file(file::JoinPath(config, "user-dirs.dirs"));
  std::string line;
  std::string found;
  while (std::getline(file, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos ||
        line.compare(start, strlen(kDocumentsKey), kDocumentsKey) != 0 ||
        line.compare(start + strlen(kDocumentsKey), 1, "=") != 0) {
      continue;
    }
    std::string raw = line.substr(start + strlen(kDocumentsKey) + 1);
    if (raw.empty() || raw[0] != '"') {
      continue;
    }
    std::string value;
    bool closed = false;
    for (size_t i = 1; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        value.push_back(raw[++i]);
      } else if (raw[i] == '"') {
        closed = true;
        break;
      } else {
        value.push_back(raw[i]);
      }
    }
    if (!closed) {
      continue;
    }
    if (value.compare(0, 5, "$HOME") == 0 &&
        (value.size() == 5 || value[5] == '/')) {
      if (home.empty()) {
        continue;
      }
      value = home + value.substr(5);
    }
    if (!IsAbsolute(value.c_str())) {
      continue;
    }
    // The last assignment wins, as it would in a shell.
    found = file::CleanPath(value);
  }
  // A folder set to the home folder itself means "not in use".
  if (found == home) {
    return std::string();
  }
  return found;
}

// Leading decimal digits of `text` from `*pos` on; advances `*pos`.
bool ReadNumber(const std::string& text, size_t* pos, int* value) {
  size_t start = *pos;
  long result = 0;
  while (*pos < text.size() &&
         isdigit(static_cast<unsigned char>(text[*pos]))) {
    if (result < 100000000) {
      result = result * 10 + (text[*pos] - '0');
    }
    ++*pos;
  }
  if (*pos == start) {
    return false;
  }
  *value = static_cast<int>(result);
  return true;
}

ArchitectureType ArchitectureOfMachine(const std::string& machine) {
  static const char* const k64Bit[] = {
      "x86_64",  "aarch64", "arm64",       "ppc64",   "ppc64le", "s390x",
      "riscv64", "mips64",  "loongarch64", "sparc64", "alpha",   "ia64"};
  static const char* const k32Bit[] = {"i386", "i486",   "i586",   "i686",
                                       "arm",  "armv6l", "armv7l", "armv8l",
                                       "mips", "ppc",    "s390",   "riscv32"};
  for (const char* name : k64Bit) {
    if (machine == name) {
      return kArchitecture64Bit;
    }
  }
  for (const char* name : k32Bit) {
    if (machine == name) {
      return kArchitecture32Bit;
    }
  }
  return kArchitectureUnknown;
}

// A locale name as the environment gives it ("pt_BR.UTF-8@euro") reduced to
// language and region ("pt_BR"); the C locale reads as English.
std::string LocaleFromEnvironment(std::string value) {
  value = value.substr(0, value.find_first_of(".@"));
  if (value == "C" || value == "POSIX") {
    return "en";
  }
  return value;
}

// Locale names only ever hold letters, digits and "_"; anything else would
// make a file name of its own below the packs folder.
bool IsPlainLocaleName(const std::string& locale) {
  if (locale.empty()) {
    return false;
  }
  for (char c : locale) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_') {
      return false;
    }
  }
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

PlatformUtils::PlatformUtils() : PlatformUtils(kChromiumLocalesFolder) {}

PlatformUtils::PlatformUtils(std::string chromium_locales_folder)
    : chromium_locales_folder_(std::move(chromium_locales_folder)) {}

PlatformUtils::~PlatformUtils() = default;

bool PlatformUtils::GetUserDocumentFolder(char* buffer, unsigned size) {
  if (buffer == nullptr || size == 0) {
    return false;
  }
  const char* override_folder = user_doc_folder_override();
  if (override_folder[0] != '\0') {
    return CopyString(buffer, size, override_folder);
  }
  std::string home = UserHome();
  std::string documents = DocumentsFromUserDirs(home);
  if (documents.empty() && !home.empty()) {
    documents = file::JoinPath(home, "Documents");
  }
  return PathToBuffer(documents, buffer, size);
}

void PlatformUtils::CopyStringToClipboard(const char* text) {
  if (StringIsEmpty(text)) {
    return;
  }
  const char* wayland = getenv("WAYLAND_DISPLAY");
  const char* x11 = getenv("DISPLAY");
  std::vector<std::string> argv;
  if (StringNotEmpty(wayland) && ProgramOnPath("wl-copy")) {
    argv = {"wl-copy", "--type", "text/plain;charset=utf-8"};
  } else if (StringNotEmpty(x11) && ProgramOnPath("xclip")) {
    argv = {"xclip", "-selection", "clipboard", "-in"};
  } else if (StringNotEmpty(x11) && ProgramOnPath("xsel")) {
    argv = {"xsel", "--clipboard", "--input"};
  } else {
    // No display or no clipboard tool: nothing can hold the text.
    TSQ_LOG(WARNING) << "The clipboard is unavailable: no display with "
                        "wl-copy, xclip or xsel; nothing was copied.";
    return;
  }
  const std::string input(text);
  SpawnDetached(argv, &input);
}

bool PlatformUtils::ResolvePath(std::string* path) {
  if (path == nullptr || path->empty()) {
    return false;
  }
  if ((*path)[0] == '~' && (path->size() == 1 || (*path)[1] == '/')) {
    std::string home = UserHome();
    if (!home.empty()) {
      *path = home + path->substr(1);
    }
  }
  *path = file::CleanPath(*path);
  return true;
}

bool PlatformUtils::GetVersionString(std::string* out) {
  if (out == nullptr) {
    return false;
  }
  std::map<std::string, std::string> info = GetBundleInfoDictionary();
  auto version = info.find(kBundleVersionKey);
  if (version == info.end() || version->second.empty()) {
    return false;
  }
  *out = version->second;
  return true;
}

bool PlatformUtils::GetOSInfo(std::string* name,
                              int* major,
                              int* minor,
                              ArchitectureType* architecture) {
  if (name == nullptr || major == nullptr || minor == nullptr ||
      architecture == nullptr) {
    return false;
  }
  *name = "Linux";
  *major = -1;
  *minor = -1;
  *architecture = kArchitectureUnknown;
  std::string release;
  std::string machine;
  if (!GetKernelRelease(&release, &machine)) {
    return false;
  }
  *architecture = ArchitectureOfMachine(machine);
  size_t pos = 0;
  int major_number = 0;
  int minor_number = 0;
  if (!ReadNumber(release, &pos, &major_number)) {
    return false;
  }
  *major = major_number;
  if (pos >= release.size() || release[pos] != '.') {
    return false;
  }
  ++pos;
  if (!ReadNumber(release, &pos, &minor_number)) {
    return false;
  }
  *minor = minor_number;
  return true;
}

ArchitectureType PlatformUtils::GetTSQArchitecture() {
  return sizeof(void*) == 8 ? kArchitecture64Bit : kArchitecture32Bit;
}

bool PlatformUtils::GetUserLocale(std::string* out) {
  if (out == nullptr) {
    return false;
  }
  out->clear();
  std::string language = LocaleFromEnvironment(GetPreferredLanguage());
  if (language.empty()) {
    return false;
  }
  for (char& c : language) {
    if (c == '-') {
      c = '_';
    }
  }
  std::vector<std::string> parts;
  SplitString(language.c_str(), '_', &parts);
  std::string locale = parts.size() >= 2 ? parts[0] + "_" + parts[1] : language;
  if (locale == "zh_Hant") {
    locale = "zh_TW";
  } else if (locale == "zh_Hans") {
    locale = "zh_CN";
  }

  if (IsPlainLocaleName(locale) && LocaleResourcesExist(locale)) {
    *out = locale;
    return true;
  }
  // The language alone, without its region. Three-letter languages keep all
  // three letters ("fil", not "fi").
  std::string language_only = locale.substr(0, locale.find('_'));
  if (language_only.size() < locale.size() &&
      IsPlainLocaleName(language_only) && LocaleResourcesExist(language_only)) {
    *out = language_only;
    return true;
  }
  TSQ_LOG(WARNING) << "Detected locale not supported by CEF: " << locale
                   << ". Defaulting to English.";
  *out = "en";
  return true;
}

bool PlatformUtils::RunningOnCorpMachine() {
  return true;
}

bool PlatformUtils::OpenFileWithDefaultApp(const char* path) {
  if (StringIsEmpty(path) || access(path, F_OK) != 0) {
    return false;
  }
  // A name that starts with "-" would read as an option of the opener.
  std::string argument = path[0] == '-' ? std::string("./") + path : path;
  return SpawnDetached({"xdg-open", argument}, nullptr);
}

bool PlatformUtils::GetAppDataFolder(char* buffer, unsigned size) {
  if (buffer == nullptr || size == 0) {
    return false;
  }
  const char* override_folder = app_data_folder_override();
  if (override_folder[0] != '\0') {
    return CopyString(buffer, size, override_folder);
  }
  std::string data_home = XdgBaseFolder("XDG_DATA_HOME", ".local/share");
  if (data_home.empty()) {
    return false;
  }
  return PathToBuffer(file::JoinPath(data_home, kAppDataSubpath), buffer, size);
}

std::map<std::string, std::string> PlatformUtils::GetBundleInfoDictionary() {
  return {
      {kBundleVersionKey, build_settings::kShellVersion},
      {kBundleIdentifierKey, build_settings::kBundleIdentifier},
  };
}

bool PlatformUtils::GetKernelRelease(std::string* release,
                                     std::string* machine) {
  struct utsname names;
  if (uname(&names) != 0) {
    return false;
  }
  *release = names.release;
  *machine = names.machine;
  return true;
}

std::string PlatformUtils::GetPreferredLanguage() {
  // LANGUAGE is a list in order of preference; the others hold one locale.
  const char* list = getenv("LANGUAGE");
  if (StringNotEmpty(list)) {
    std::string first(list, strcspn(list, ":"));
    if (!first.empty()) {
      return first;
    }
  }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(variable);
    if (StringNotEmpty(value)) {
      return value;
    }
  }
  return std::string();
}

bool PlatformUtils::LocaleResourcesExist(const std::string& locale) {
  std::string pack_name = locale;
  for (char& c : pack_name) {
    if (c == '_') {
      c = '-';
    }
  }
  if (IsRegularFile(chromium_locales_folder_ + "/" + pack_name + ".pak")) {
    return true;
  }
  if (locale.find('_') != std::string::npos) {
    return false;
  }
  // Chromium ships regional packs only ("pt-BR.pak", no "pt.pak"); any of
  // them serves the language.
  DIR* folder = opendir(chromium_locales_folder_.c_str());
  if (folder == nullptr) {
    return false;
  }
  const std::string prefix = pack_name + "-";
  bool found = false;
  while (struct dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name.size() > prefix.size() + 4 &&
        name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - 4, 4, ".pak") == 0) {
      found = true;
      break;
    }
  }
  closedir(folder);
  return found;
}

bool PlatformUtils::SpawnDetached(const std::vector<std::string>& argv,
                                  const std::string* input) {
  if (argv.empty()) {
    return false;
  }
  tsq_platform::process::LaunchOptions options;
  options.argv = argv;
  options.search_path = true;
  options.stdin_stream = input != nullptr
                             ? tsq_platform::process::Stream::kPipe
                             : tsq_platform::process::Stream::kNull;
  options.stdout_stream = tsq_platform::process::Stream::kNull;
  // A helper may outlive the request that started it: the launcher keeps the
  // shell's files and sockets from it (a server's port would stay taken), and
  // starts it with no blocked signals and the default SIGPIPE, whatever this
  // process has changed.
  tsq_platform::process::LaunchedProcess child;
  if (tsq_platform::process::LaunchProcess(options, &child) != 0) {
    return false;
  }
  const pid_t pid = child.pid;

  // Feeding the child and reaping it happen on a thread of their own, so the
  // caller never waits on a helper that is slow to read or to exit.
  std::string text = input != nullptr ? *input : std::string();
  int write_end = child.stdin_fd;
  std::thread([pid, write_end, text = std::move(text)] {
    if (write_end >= 0) {
      // A child that exits without reading gives EPIPE here rather than a
      // signal that would end the shell.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      size_t done = 0;
      while (done < text.size()) {
        ssize_t n = write(write_end, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n <= 0) {
          break;
        }
        done += static_cast<size_t>(n);
      }
      close(write_end);
    }
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool PlatformUtils::ProgramOnPath(const char* program) {
  const char* path = getenv("PATH");
  std::vector<std::string> folders;
  SplitString(StringNotEmpty(path) ? path : "/usr/local/bin:/usr/bin:/bin", ':',
              &folders);
  for (const std::string& folder : folders) {
    if (folder.empty()) {
      continue;
    }
    std::string candidate = folder + "/" + program;
    if (IsRegularFile(candidate) && access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

PlatformUtilsBase* CreatePlatformUtils() {
  return new PlatformUtils();
}

}  // namespace tsq_shell::core
