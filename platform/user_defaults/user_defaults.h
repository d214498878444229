// The per-user settings store of the desktop: one flat key space of typed
// values (booleans, 64-bit integers, strings), kept in a JSON file.
#ifndef TSQ_PLATFORM_USER_DEFAULTS_USER_DEFAULTS_H_
#define TSQ_PLATFORM_USER_DEFAULTS_USER_DEFAULTS_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tsq_platform::user_defaults {

enum class LogLevel { kWarning, kError };

// Receives the store's failure reports. Installed by the code above this
// layer so that reports reach its log; without one they go to stderr.
using LogHandler = void (*)(LogLevel level, const std::string& message);

// A thread-safe key-value store backed by one JSON object in a file.
//
// Values are read once, when the store is made; every change is written
// through at once to the file, atomically (a temporary file in the same
// folder, synced, then renamed over the old one), with mode 0600. A file that
// cannot be parsed is moved aside (renamed, never deleted) with an ERROR
// report, and the store starts empty. A file that exists but cannot be read
// is left alone: the store then keeps changes for this process only.
//
// Reading a value of one type through the getter of another follows the
// desktop user-defaults rules: numbers read as strings give their decimal
// text and booleans "1" or "0"; strings read as numbers give their leading
// integer; "true" and "yes" in any letter case read as true.
//
// Ownership: Standard() is the process-wide store, made on first use and
// never destroyed. Other instances belong to whoever made them.
//
// Threads: every method may be called from any thread. Readers never wait
// for the disk: values sit behind one lock and file writes behind another,
// and the value lock is never held while writing.
class UserDefaults {
 public:
  // The process-wide store at DefaultStorePath(), as that path was on the
  // first call.
  static UserDefaults* Standard();
  // Makes Standard() give `store` (not owned; must outlive its use) instead,
  // so that a test sees the store it made whatever ran before it; null gives
  // the process-wide store back. Call it while no other thread uses
  // Standard().
  static void SetStandardForTesting(UserDefaults* store);

  // $XDG_CONFIG_HOME (or $HOME/.config when unset or not absolute) +
  // "/Vantor/Tessary/settings.json"; empty when neither gives a folder.
  static std::string DefaultStorePath();

  // Replaces the report handler; null restores stderr. Set it before other
  // threads use any store.
  static void SetLogHandler(LogHandler handler);

  // A store over the file at `path` (an empty path keeps values in memory
  // only). Loads the file now; a missing file is an empty store.
  explicit UserDefaults(std::string path);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;
  ~UserDefaults();

  // Whether any value is stored for the key.
  bool HasValue(const std::string& key) const;
  // The value as a boolean; false when nothing usable is stored.
  bool GetBool(const std::string& key) const;
  // The value as an integer; 0 when nothing usable is stored.
  int64_t GetInteger(const std::string& key) const;
  // The value as a string: strings as stored, numbers and booleans as text;
  // nothing for a missing key or a value of another kind.
  std::optional<std::string> GetString(const std::string& key) const;

  // Store the value, replacing any value of any type. True when it is stored
  // and on disk; false (with an ERROR report) when the file could not be
  // written, in which case the value still holds in this store.
  bool SetBool(const std::string& key, bool value);
  bool SetInteger(const std::string& key, int64_t value);
  bool SetString(const std::string& key, const std::string& value);

  const std::string& path() const { return path_; }

 private:
  struct Values;
  struct Value;

  // Stores the value and writes the file; see the setters.
  bool Store(const std::string& key, Value value);
  // Writes `text`, a snapshot of generation `generation`, unless a newer
  // snapshot has been written already.
  bool Persist(const std::string& text, uint64_t generation);
  void Load();

  const std::string path_;

  mutable std::mutex values_lock_;
  // Guarded by values_lock_.
  std::unique_ptr<Values> values_;
  uint64_t generation_ = 0;
  bool persist_disabled_ = false;

  std::mutex write_lock_;
  // Guarded by write_lock_.
  uint64_t written_generation_ = 0;
};

}  // namespace tsq_platform::user_defaults

#endif  // TSQ_PLATFORM_USER_DEFAULTS_USER_DEFAULTS_H_
