/*
 * Names temporary items after the process that made them, so that a later run can tell which ones
 * a dead process left behind. OwnedTempName writes the pid, a counter and clock digits into the
 * name, ProcessOfOwnedTempName reads the pid back, and RemoveStaleOwnedTemps deletes by it. The
 * first two must agree on the mark and on the three numbers.
 */
#include "platform/temp_files/owned_temp_names.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace tsq_temp_files {

namespace {

constexpr std::string_view kMark = ".tsq-";
constexpr time_t kQuietSeconds = 60;

}  // namespace

std::string OwnedTempName(std::string_view base, std::string_view extension) {
  static std::atomic<uint64_t> counter{0};
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char suffix[96];
  snprintf(suffix, sizeof(suffix), ".tsq-%d-%llu-%ld",
           static_cast<int>(getpid()),
           static_cast<unsigned long long>(counter.fetch_add(1)),
           static_cast<long>(now.tv_nsec));
  // The cuts keep the name within the usual limit of 255 bytes: 1 + 120 + at most 46 for the
  // suffix + 16 = 183.
  std::string name = ".";
  name.append(base.substr(0, 120));
  name.append(suffix);
  name.append(extension.substr(0, 16));
  return name;
}

bool ProcessOfOwnedTempName(std::string_view name,
                            pid_t* pid,
                            std::string_view extension) {
  if (!name.ends_with(extension))
    return false;
  name.remove_suffix(extension.size());
  // The last mark counts, because the base may contain one itself.
  const size_t mark = name.rfind(kMark);
  if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos ||
      mark < 1) {
    return false;
  }
  std::string_view numbers = name.substr(mark + kMark.size());
  unsigned long long process = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (numbers.empty() || numbers[0] != '-')
        return false;
      numbers.remove_prefix(1);
    }
    size_t digits = 0;
    unsigned long long value = 0;
    // Nineteen digits cannot overflow 64 bits. A twentieth is left over and makes the name fail.
    while (digits < numbers.size() && digits < 19 && numbers[digits] >= '0' &&
           numbers[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(numbers[digits] - '0');
      ++digits;
    }
    if (digits == 0)
      return false;
    numbers.remove_prefix(digits);
    if (part == 0)
      process = value;
  }
  // Pid 0 is refused because kill would take it for the caller's whole process group.
  if (!numbers.empty() || process == 0 || process > INT_MAX)
    return false;
  *pid = static_cast<pid_t>(process);
  return true;
}

void RemoveStaleOwnedTemps(const std::string& folder,
                           StaleItems kind,
                           std::string_view extension) {
  int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0)
    return;
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    close(dir_fd);
    return;
  }
  const pid_t self = getpid();
  const uid_t user = geteuid();
  const time_t now = time(nullptr);
  while (struct dirent* entry = readdir(dir)) {
    pid_t owner = 0;
    if (!ProcessOfOwnedTempName(entry->d_name, &owner, extension) ||
        owner == self) {
      continue;
    }
    struct stat info;
    if (fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    const bool wanted_type = kind == StaleItems::kFolders
                                 ? S_ISDIR(info.st_mode)
                                 : S_ISREG(info.st_mode);
    // An item changed within the last 60 seconds stays, whoever owns it.
    if (!wanted_type || info.st_uid != user ||
        info.st_mtime > now - kQuietSeconds) {
      continue;
    }
    // Signal 0 only probes. EPERM means the process exists under another user, so ESRCH alone
    // counts as gone.
    if (kill(owner, 0) == 0 || errno != ESRCH)
      continue;
    if (kind == StaleItems::kFiles) {
      unlinkat(dir_fd, entry->d_name, 0);
    } else {
      // The folder is this user's and was checked to be no link; nothing
      // below it is followed.
      std::error_code ignored;
      std::filesystem::remove_all(folder + "/" + entry->d_name, ignored);
    }
  }
  // Closes dir_fd too, which the stream took over in fdopendir.
  closedir(dir);
}

}  // namespace tsq_temp_files
