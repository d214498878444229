/*
 * Puts the shell's preference interface over a key-value store it does not own. Getters check
 * their arguments, ask the store whether the key exists, and return true only for a stored value;
 * a missing key gives false with the default written out. Setters pass the value on and return the
 * store's result. The default constructor also connects the store's log to the shell's.
 */
#include "shell/linux/preference_manager.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/user_defaults/user_defaults.h"
#include "shell/core/logging.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::preferences {

namespace {

using tsq_platform::user_defaults::LogLevel;
using tsq_platform::user_defaults::UserDefaults;

// Any level other than kError is logged as a warning.
void ForwardToShellLog(LogLevel level, const std::string& message) {
  if (level == LogLevel::kError) {
    TSQ_LOG(ERROR) << message;
  } else {
    TSQ_LOG(WARNING) << message;
  }
}

UserDefaults* StandardStoreWithShellLog() {
  static std::once_flag once;
  // Runs once per process, and other threads making a manager wait for it. The handler is set
  // before Standard() is called, so reports made during that call already reach the shell log.
  std::call_once(once, [] { UserDefaults::SetLogHandler(ForwardToShellLog); });
  return UserDefaults::Standard();
}

// A new[] copy of `text` with its NUL, for the caller to delete[].
char* NewCopy(const std::string& text) {
  char* copy = new char[text.size() + 1];
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

PreferenceManager::PreferenceManager() : store_(StandardStoreWithShellLog()) {}

// Leaves the log handler as it is; only the default constructor installs one.
PreferenceManager::PreferenceManager(UserDefaults* store) : store_(store) {}

PreferenceManager::~PreferenceManager() = default;

bool PreferenceManager::GetBoolean(const char* /*section*/,
                                   const char* key,
                                   bool* value,
                                   bool default_value) {
  if (!core::StringNotEmpty(key) || value == nullptr) {
    return false;
  }
  // Presence is asked for separately because a stored false and a missing key would otherwise look
  // the same.
  if (!store_->HasValue(key)) {
    *value = default_value;
    return false;
  }
  *value = store_->GetBool(key);
  return true;
}

bool PreferenceManager::GetInteger(const char* /*section*/,
                                   const char* key,
                                   int* value,
                                   int default_value) {
  if (!core::StringNotEmpty(key) || value == nullptr) {
    return false;
  }
  if (!store_->HasValue(key)) {
    *value = default_value;
    return false;
  }
  // The store keeps 64 bits; callers take the low 32.
  *value = static_cast<int>(static_cast<int32_t>(store_->GetInteger(key)));
  return true;
}

bool PreferenceManager::GetString(const char* /*section*/,
                                  const char* key,
                                  char** value,
                                  const char* default_value) {
  if (!core::StringNotEmpty(key) || value == nullptr) {
    return false;
  }
  // The optional tells a stored empty string from a missing key.
  std::optional<std::string> stored = store_->GetString(key);
  if (stored) {
    *value = NewCopy(*stored);
    return true;
  }
  // False can still come with a new string that the caller must delete[]. With a null default
  // *value stays untouched, so callers should set it to null beforehand.
  if (default_value != nullptr) {
    *value = NewCopy(default_value);
  }
  return false;
}

bool PreferenceManager::SetBoolean(const char* /*section*/,
                                   const char* key,
                                   bool value) {
  if (!core::StringNotEmpty(key)) {
    return false;
  }
  return store_->SetBool(key, value);
}

bool PreferenceManager::SetInteger(const char* /*section*/,
                                   const char* key,
                                   int value) {
  if (!core::StringNotEmpty(key)) {
    return false;
  }
  return store_->SetInteger(key, static_cast<int64_t>(value));
}

bool PreferenceManager::SetString(const char* /*section*/,
                                  const char* key,
                                  const char* value) {
  if (!core::StringNotEmpty(key) || value == nullptr) {
    return false;
  }
  return store_->SetString(key, value);
}

// Nothing is buffered here, so there is nothing to write out.
bool PreferenceManager::SavePreferences() {
  return true;
}

}  // namespace tsq_shell::preferences
