/*
 * Keeps settings as a JSON object in memory and writes changes through to a file. Construction
 * loads the file once and either fills the object, starts empty, or turns writing off when there
 * is no path or the existing file could be neither read nor moved aside. Getters look the key up
 * under the value lock and convert by the stored JSON type. Setters go through Store, which
 * changes the object and takes a numbered snapshot under that lock, then Persist, which writes the
 * snapshot under the write lock unless a newer one is already on disk.
 */
#include "platform/user_defaults/user_defaults.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace tsq_platform::user_defaults {

namespace {

using nlohmann::json;

constexpr char kStoreSubpath[] = "/Vantor/Tessary/settings.json";
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
// Names tried for a file that is moved aside: "<file>.corrupt", then
// "<file>.corrupt-1" and on up to this number.
constexpr int kMaxAsideNames = 100;

std::atomic<LogHandler> g_log_handler{nullptr};
std::atomic<UserDefaults*> g_standard_for_testing{nullptr};

// Persist can reach this with write_lock_ held, so a handler must not call a setter of the same
// store: it would wait for a lock its own thread holds.
void Report(LogLevel level, const std::string& message) {
  LogHandler handler = g_log_handler.load(std::memory_order_acquire);
  if (handler != nullptr) {
    handler(level, message);
    return;
  }
  fprintf(stderr, "%s: %s\n", level == LogLevel::kError ? "ERROR" : "WARNING",
          message.c_str());
}

std::string ErrnoText(int error) {
  char buffer[256];
  // The GNU form returns the text, which may or may not be `buffer`.
  return strerror_r(error, buffer, sizeof(buffer));
}

bool IsAbsolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

std::string HomeFolder() {
  const char* home = getenv("HOME");
  // A relative HOME is passed over like a missing one, because a path built on it would depend on
  // the current folder.
  if (IsAbsolute(home)) {
    return home;
  }
  struct passwd entry;
  struct passwd* result = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &result) == 0 &&
      result != nullptr && IsAbsolute(result->pw_dir)) {
    return result->pw_dir;
  }
  return std::string();
}

// Creates every missing folder of `folder` (absolute) with kFolderMode.
bool MakeFolders(const std::string& folder) {
  // Starting at 1 skips the root slash. For "/a/b" the parts are "/a" and then, when no slash is
  // left, the whole "/a/b". Folders that exist answer EEXIST and keep their mode.
  for (size_t slash = folder.find('/', 1);;
       slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), kFolderMode) != 0 &&
        errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) {
      return true;
    }
  }
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces the file at `path` with `text` so that a crash at any point leaves
// either the old file or the new one, never a mix.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::string folder = path.substr(0, path.rfind('/'));
  if (!folder.empty() && !MakeFolders(folder)) {
    Report(LogLevel::kError, "Cannot create the settings folder " + folder +
                                 ": " + ErrnoText(errno));
    return false;
  }
  // The temporary file sits beside the target, since rename cannot work across file systems.
  // mkostemp fills in the X's in place, so `temporary` then holds the real name.
  std::string temporary = path + ".tmp-XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    Report(LogLevel::kError, "Cannot create a temporary settings file in " +
                                 folder + ": " + ErrnoText(errno));
    return false;
  }
  // The data is synced before the rename; otherwise a crash could leave the settings name on a
  // file whose content never reached the disk.
  bool ok = fchmod(fd, kFileMode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  // Saved at once, because close and unlink can change errno before the report is made.
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    Report(LogLevel::kError,
           "Cannot write the settings file " + path + ": " + ErrnoText(error));
    return false;
  }
  // The rename is durable only once the folder itself is on disk.
  int folder_fd = open(folder.empty() ? "/" : folder.c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    fsync(folder_fd);
    close(folder_fd);
  }
  return true;
}

// Renames `from` to `to` unless `to` exists.
bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0) {
    return true;
  }
  // EINVAL and ENOSYS are the answers when the file system or kernel lacks the flag. Other errors,
  // EEXIST among them, go back to the caller through errno.
  if (errno != EINVAL && errno != ENOSYS) {
    return false;
  }
  // File systems without the flag: a hard link cannot replace either.
  if (link(from.c_str(), to.c_str()) != 0) {
    return false;
  }
  return unlink(from.c_str()) == 0;
}

// Moves the file out of the way under a name not yet taken; returns that
// name, or "" when no name worked.
std::string MoveAside(const std::string& path) {
  for (int i = 0; i <= kMaxAsideNames; ++i) {
    std::string aside = path + ".corrupt";
    if (i > 0) {
      aside += "-" + std::to_string(i);
    }
    if (RenameWithoutReplacing(path, aside)) {
      return aside;
    }
    // Just a taken name leads to another try; any other error ends the search, with errno left for
    // Load to report.
    if (errno != EEXIST) {
      return std::string();
    }
  }
  return std::string();
}

// The leading decimal integer of `text` (blanks, then an optional sign and
// digits), saturated at the limits; 0 when there is none.
int64_t LeadingInteger(const std::string& text) {
  // strtoll does the saturating: "99999999999999999999" gives the largest 64-bit value, while
  // "12abc" gives 12 and "no" gives 0.
  long long value = strtoll(text.c_str(), nullptr, 10);
  return static_cast<int64_t>(value);
}

bool EqualsNoCase(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

int64_t DoubleToInteger(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  // Out-of-range conversions are undefined; saturate instead.
  if (value >= 9223372036854775807.0) {
    return std::numeric_limits<int64_t>::max();
  }
  if (value <= -9223372036854775808.0) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(value);
}

// to_chars gives the shortest text that reads back as the same double, whatever the locale: 1e300
// gives "1e+300". It adds no ending zero byte, so the length comes from result.ptr.
std::string DoubleToText(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

}  // namespace

// The pointer from Find leads into `object`, so it may be used only while values_lock_ is held.
// `object` has to stay a JSON object, since the keyed operator[] in Store throws on an array or a
// number; Load moves nothing else into it.
struct UserDefaults::Values {
  json object = json::object();

  // The stored value for `key`, or null when there is none. A JSON null in
  // the file counts as nothing stored.
  const json* Find(const std::string& key) const {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
      return nullptr;
    }
    return &*it;
  }
};

struct UserDefaults::Value {
  json value;
};

UserDefaults* UserDefaults::Standard() {
  // The test store is looked up on each call, so it takes effect even when the real store already
  // exists. The language makes sure that two threads racing on first use still build one static
  // store.
  if (UserDefaults* store =
          g_standard_for_testing.load(std::memory_order_acquire)) {
    return store;
  }
  // Never destroyed: other threads may still read it while the process ends.
  static UserDefaults* const store = new UserDefaults(DefaultStorePath());
  return store;
}

void UserDefaults::SetStandardForTesting(UserDefaults* store) {
  g_standard_for_testing.store(store, std::memory_order_release);
}

std::string UserDefaults::DefaultStorePath() {
  const char* config_home = getenv("XDG_CONFIG_HOME");
  std::string base;
  if (IsAbsolute(config_home)) {
    base = config_home;
  } else {
    std::string home = HomeFolder();
    if (home.empty()) {
      return std::string();
    }
    base = home + "/.config";
  }
  // kStoreSubpath starts with a slash, so slashes at the end are cut first: "/x/config/" becomes
  // "/x/config".
  while (base.size() > 1 && base.back() == '/') {
    base.pop_back();
  }
  return base + kStoreSubpath;
}

void UserDefaults::SetLogHandler(LogHandler handler) {
  g_log_handler.store(handler, std::memory_order_release);
}

UserDefaults::UserDefaults(std::string path)
    : path_(std::move(path)), values_(std::make_unique<Values>()) {
  Load();
}

// Defined here, where Values is complete: unique_ptr cannot delete a type that is merely declared,
// as it is in the header.
UserDefaults::~UserDefaults() = default;

// Runs from the constructor, before another thread can know the store, so it touches the guarded
// fields without a lock. The paths that set persist_disabled_ leave the object empty and make
// later setters return false.
void UserDefaults::Load() {
  if (path_.empty()) {
    Report(LogLevel::kError,
           "No folder for the settings file; settings are kept for this "
           "session only");
    persist_disabled_ = true;
    return;
  }
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) {
      // Writing over a file we could not read would lose what it holds.
      Report(LogLevel::kError, "Cannot read the settings file " + path_ + ": " +
                                   ErrnoText(errno) +
                                   "; settings are kept for this session only");
      persist_disabled_ = true;
    }
    return;
  }
  std::string text;
  char buffer[16384];
  bool read_ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      read_ok = false;
      break;
    }
    if (n == 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  int error = errno;
  close(fd);
  if (!read_ok) {
    Report(LogLevel::kError, "Cannot read the settings file " + path_ + ": " +
                                 ErrnoText(error) +
                                 "; settings are kept for this session only");
    persist_disabled_ = true;
    return;
  }

  // With exceptions off, bad text gives a discarded value. An empty file ends that way too, and a
  // valid array fails the object test; both are then moved aside.
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false,
                            /*ignore_comments=*/false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    values_->object = std::move(parsed);
    return;
  }
  std::string aside = MoveAside(path_);
  if (aside.empty()) {
    Report(LogLevel::kError,
           "The settings file " + path_ +
               " cannot be parsed and cannot be moved aside (" +
               ErrnoText(errno) +
               "); defaults apply and settings are kept for "
               "this session only");
    persist_disabled_ = true;
    return;
  }
  // persist_disabled_ stays false on this path: the old content is kept under its new name, so the
  // next setter may write a fresh file.
  Report(LogLevel::kError, "The settings file " + path_ +
                               " cannot be parsed; moved it to " + aside +
                               " and using defaults");
}

bool UserDefaults::HasValue(const std::string& key) const {
  std::lock_guard<std::mutex> lock(values_lock_);
  return values_->Find(key) != nullptr;
}

bool UserDefaults::GetBool(const std::string& key) const {
  std::lock_guard<std::mutex> lock(values_lock_);
  const json* value = values_->Find(key);
  if (value == nullptr) {
    return false;
  }
  switch (value->type()) {
    case json::value_t::boolean:
      return value->get<bool>();
    case json::value_t::number_integer:
      return value->get<int64_t>() != 0;
    // The parser stores non-negative integers as unsigned while SetInteger stores signed ones, so
    // 42 is signed until the file is loaded again and unsigned afterwards. The getters need both
    // cases.
    case json::value_t::number_unsigned:
      return value->get<uint64_t>() != 0;
    case json::value_t::number_float:
      return value->get<double>() != 0.0;
    case json::value_t::string: {
      const std::string& text = value->get_ref<const std::string&>();
      return EqualsNoCase(text, "true") || EqualsNoCase(text, "yes") ||
             LeadingInteger(text) != 0;
    }
    default:
      return false;
  }
}

int64_t UserDefaults::GetInteger(const std::string& key) const {
  std::lock_guard<std::mutex> lock(values_lock_);
  const json* value = values_->Find(key);
  if (value == nullptr) {
    return 0;
  }
  switch (value->type()) {
    case json::value_t::boolean:
      return value->get<bool>() ? 1 : 0;
    case json::value_t::number_integer:
      return value->get<int64_t>();
    case json::value_t::number_unsigned:
      return static_cast<int64_t>(value->get<uint64_t>());
    case json::value_t::number_float:
      return DoubleToInteger(value->get<double>());
    case json::value_t::string:
      return LeadingInteger(value->get_ref<const std::string&>());
    default:
      return 0;
  }
}

std::optional<std::string> UserDefaults::GetString(
    const std::string& key) const {
  std::lock_guard<std::mutex> lock(values_lock_);
  const json* value = values_->Find(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  switch (value->type()) {
    case json::value_t::string:
      return value->get<std::string>();
    case json::value_t::boolean:
      return std::string(value->get<bool>() ? "1" : "0");
    case json::value_t::number_integer:
      return std::to_string(value->get<int64_t>());
    case json::value_t::number_unsigned:
      return std::to_string(value->get<uint64_t>());
    case json::value_t::number_float:
      return DoubleToText(value->get<double>());
    default:
      return std::nullopt;
  }
}

bool UserDefaults::SetBool(const std::string& key, bool value) {
  return Store(key, Value{json(value)});
}

bool UserDefaults::SetInteger(const std::string& key, int64_t value) {
  return Store(key, Value{json(value)});
}

bool UserDefaults::SetString(const std::string& key, const std::string& value) {
  return Store(key, Value{json(value)});
}

bool UserDefaults::Store(const std::string& key, Value value) {
  std::string text;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(values_lock_);
    // The value goes into memory before the file is tried, so readers see it even when this call
    // returns false.
    values_->object[key] = std::move(value.value);
    if (persist_disabled_) {
      return false;
    }
    // The number and the snapshot are taken under one hold of the lock, so a snapshot with a
    // higher number contains the changes of the lower ones.
    generation = ++generation_;
    // Text that is not UTF-8 cannot go into JSON as it is; the file gets the
    // replacement character while this session keeps the bytes.
    text = values_->object.dump(2, ' ', false, json::error_handler_t::replace);
  }
  text.push_back('\n');
  return Persist(text, generation);
}

bool UserDefaults::Persist(const std::string& text, uint64_t generation) {
  std::lock_guard<std::mutex> lock(write_lock_);
  // A later snapshot already on disk holds this change too.
  if (generation <= written_generation_) {
    // Say snapshots 5 and 6 are taken and 6 is written first: 5 then finds 5 <= 6 and returns
    // without putting older text over newer.
    return true;
  }
  if (!WriteFileAtomically(path_, text)) {
    // written_generation_ is not advanced, so a later setter still writes, and its snapshot
    // carries this change too.
    return false;
  }
  written_generation_ = generation;
  return true;
}

}  // namespace tsq_platform::user_defaults
