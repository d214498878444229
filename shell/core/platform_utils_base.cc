/*
 * Builds the shell's folder paths and maps sub-frame URLs to local files on top of a few virtual
 * calls. The folder getters go through GetAppDataSubfolder, which asks the subclass for the
 * application-data folder and lets JoinFolder write the result; the log file path adds one more
 * join. The URL mapping decodes first, refuses escaping paths next, and only then builds a path
 * and has the subclass's ResolvePath fold it. The only shared state is the two static override
 * buffers, which have no lock.
 */
#include "shell/core/path_strings.h"
#include "shell/core/platform_utils_base.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/core/string_utils.h"
#include "shell/core/url_utils.h"

namespace tsq_shell::core {

namespace {

constexpr char kBrowserCacheSubfolder[] = "data/cache";
constexpr char kLogSubfolder[] = "logs";
constexpr char kBrowserLogFileName[] = "debug.log";
constexpr char kWebAppSubfolder[] = "webapp";
constexpr char kCacheBusterQuery[] = "?tsq-cache-buster=";

bool IsPathSeparator(char c) {
  return c == '/' || c == '\\';
}

// The text must be neither null nor empty, since back() on an empty string is undefined;
// ResolveURLtoLocalPath checks both of its arguments before it calls this.
std::string WithTrailingSlash(const char* text) {
  std::string result(text);
  if (!IsPathSeparator(result.back())) {
    result.push_back('/');
  }
  return result;
}

// Whether a decoded URL could climb out of the folder it maps to: a ".."
// segment ("%2E%2E%2F" decodes to one, and so does a query's "/../") or a NUL
// that would cut the path short.
bool CouldEscapeFolder(const std::string& decoded) {
  if (decoded.find('\0') != std::string::npos) {
    return true;
  }
  size_t start = 0;
  // The loop runs one step past the last character so that a final segment without a separator, as
  // in "a/..", is compared too.
  for (size_t i = 0; i <= decoded.size(); ++i) {
    if (i == decoded.size() || IsPathSeparator(decoded[i])) {
      if (decoded.compare(start, i - start, "..") == 0) {
        return true;
      }
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

// Static storage starts zeroed, so an override reads as "" until it is set.
char PlatformUtilsBase::user_doc_folder_override_[kPathBufferSize] = {};
char PlatformUtilsBase::app_data_folder_override_[kPathBufferSize] = {};

PlatformUtilsBase::PlatformUtilsBase() = default;

PlatformUtilsBase::~PlatformUtilsBase() = default;

bool PlatformUtilsBase::GetBrowserCacheFolder(char* buffer, unsigned size) {
  std::string version;
  if (!GetVersionString(&version) || version.empty()) {
    return false;
  }
  // Version "1.2.3" gives the folder "data/cache/1_2_3".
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
  // The application-data folder passes through this fixed buffer, so one that does not fit in
  // kPathBufferSize fails here however large the caller's buffer is.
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

bool PlatformUtilsBase::ResolveURLtoLocalPath(const char* url,
                                              const char* prefix,
                                              const char* root,
                                              std::string* out) {
  if (out == nullptr || StringIsEmpty(url) || StringIsEmpty(prefix) ||
      StringIsEmpty(root)) {
    return false;
  }
  const std::string base = WithTrailingSlash(prefix);
  const std::string folder = WithTrailingSlash(root);

  std::string decoded = DecodeString(url);
  // The search runs from the end, and everything from the last marker on is dropped, so the
  // marker's value never becomes part of the file name.
  size_t cache_buster = decoded.rfind(kCacheBusterQuery);
  if (cache_buster != std::string::npos) {
    decoded.erase(cache_buster);
  }
  // Canonical URLs never hold ".." segments, so refusing them costs no real
  // request, while a decoded one would lead anywhere on the disk.
  if (CouldEscapeFolder(decoded)) {
    return false;
  }

  std::string path;
  if (decoded.compare(0, base.size(), base) == 0) {
    path = folder + decoded.substr(base.size());
  } else {
    if (!URLsAreFromSameDomain(prefix, url)) {
      return false;
    }
    // A URL of the same host outside the prefix maps beside the root: as
    // many levels up as the prefix goes deeper than the shared part.
    size_t shared = 0;
    // The comparison ignores case, unlike the prefix test above. A URL that differs from the
    // prefix only in case shares all of it, gets no "../" and still maps below the root. The casts
    // are needed because tolower is undefined for negative char values.
    while (shared < decoded.size() && shared < base.size() &&
           tolower(static_cast<unsigned char>(decoded[shared])) ==
               tolower(static_cast<unsigned char>(base[shared]))) {
      ++shared;
    }
    size_t last_separator = std::string::npos;
    for (size_t i = 0; i < shared; ++i) {
      if (IsPathSeparator(decoded[i])) {
        last_separator = i;
      }
    }
    const size_t tail =
        last_separator == std::string::npos ? 0 : last_separator + 1;
    // The "../" steps added here are intended, which is why CouldEscapeFolder has to look at the
    // decoded URL and not at the finished path.
    path = folder;
    for (size_t i = tail; i < base.size(); ++i) {
      if (IsPathSeparator(base[i])) {
        path += "../";
      }
    }
    path += decoded.substr(tail);
  }

  FormatPathForPlatform(&path);
  if (!ResolvePath(&path)) {
    return false;
  }
  // The size test keeps a lone "/" from becoming empty. The caller's string is written only after
  // every check has passed.
  if (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  *out = path;
  return true;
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
  // snprintf returns the full length without the NUL, so a result equal to size is already cut:
  // "/a/logs" has 7 characters and needs a size of 8.
  int written = snprintf(buffer, size, "%s%c%s", base, '/', sub);
  // A result cut short is no path at all: report it rather than hand it out.
  if (written < 0 || static_cast<unsigned>(written) >= size) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace tsq_shell::core
