#include "shell/core/platform_utils_base.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/core/string_utils.h"

namespace tsq_shell::core {

namespace {

constexpr char kBrowserCacheSubfolder[] = "data/cache";
constexpr char kLogSubfolder[] = "logs";
constexpr char kBrowserLogFileName[] = "debug.log";
constexpr char kWebAppSubfolder[] = "webapp";

}  // namespace

char PlatformUtilsBase::user_doc_folder_override_[kPathBufferSize] = {};
char PlatformUtilsBase::app_data_folder_override_[kPathBufferSize] = {};

PlatformUtilsBase::PlatformUtilsBase() = default;

PlatformUtilsBase::~PlatformUtilsBase() = default;

bool PlatformUtilsBase::GetBrowserCacheFolder(char* buffer, unsigned size) {
  std::string version;
  if (!GetVersionString(&version) || version.empty()) {
    return false;
  }
  for (char& c : version) {
    if (c == '.') {
      c = '_';
    }
  }
  std::string sub = std::string(kBrowserCacheSubfolder) + "/" + version;
  return GetAppDataSubfolder(sub.c_str(), buffer, size);
}

bool PlatformUtilsBase::GetBrowserCacheRootFolder(char* buffer, unsigned size) {
  return GetAppDataSubfolder(kBrowserCacheSubfolder, buffer, size);
}

bool PlatformUtilsBase::GetLogFolder(char* buffer, unsigned size) {
  return GetAppDataSubfolder(kLogSubfolder, buffer, size);
}

bool PlatformUtilsBase::GetBrowserLogfilePath(char* buffer, unsigned size) {
  char log_folder[kPathBufferSize];
  if (!GetLogFolder(log_folder, sizeof(log_folder))) {
    return false;
  }
  return JoinFolder(log_folder, kBrowserLogFileName, buffer, size);
}

bool PlatformUtilsBase::GetWebAppDataFolder(char* buffer, unsigned size) {
  return GetAppDataSubfolder(kWebAppSubfolder, buffer, size);
}

bool PlatformUtilsBase::RunningOnPellixVM() {
  return false;
}

bool PlatformUtilsBase::GetAppDataSubfolder(const char* sub,
                                            char* buffer,
                                            unsigned size) {
  if (sub == nullptr || sub[0] == '\0') {
    return false;
  }
  char app_data[kPathBufferSize];
  if (!GetAppDataFolder(app_data, sizeof(app_data))) {
    return false;
  }
  return JoinFolder(app_data, sub, buffer, size);
}

bool PlatformUtilsBase::set_user_doc_folder_override(const char* path) {
  return CopyString(user_doc_folder_override_, kPathBufferSize, path);
}

bool PlatformUtilsBase::set_app_data_folder_override(const char* path) {
  return CopyString(app_data_folder_override_, kPathBufferSize, path);
}

const char* PlatformUtilsBase::user_doc_folder_override() {
  return user_doc_folder_override_;
}

const char* PlatformUtilsBase::app_data_folder_override() {
  return app_data_folder_override_;
}

void PlatformUtilsBase::ClearFolderOverridesForTesting() {
  user_doc_folder_override_[0] = '\0';
  app_data_folder_override_[0] = '\0';
}

bool PlatformUtilsBase::JoinFolder(const char* base,
                                   const char* sub,
                                   char* buffer,
                                   unsigned size) {
  if (buffer == nullptr || size == 0 || base == nullptr || base[0] == '\0' ||
      sub == nullptr) {
    return false;
  }
  int written = snprintf(buffer, size, "%s%c%s", base, '/', sub);
  // A result cut short is no path at all: report it rather than hand it out.
  if (written < 0 || static_cast<unsigned>(written) >= size) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace tsq_shell::core
