// Test support: settings kept in memory, with the same presence rule, flat
// key space and string ownership as the real store.
#ifndef TSQ_SHELL_CORE_TEST_FAKE_PREFERENCE_MANAGER_H_
#define TSQ_SHELL_CORE_TEST_FAKE_PREFERENCE_MANAGER_H_

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <variant>

#include "shell/core/preference_manager_base.h"

namespace tsq_shell::preferences::test {

// Sections are ignored, as in the real store. Booleans and integers read as
// each other; numbers read as strings give their decimal text ("1"/"0" for
// booleans). Any thread.
class FakePreferenceManager : public PreferenceManagerBase {
 public:
  using Value = std::variant<bool, int, std::string>;

  FakePreferenceManager() = default;
  FakePreferenceManager(const FakePreferenceManager&) = delete;
  FakePreferenceManager& operator=(const FakePreferenceManager&) = delete;
  ~FakePreferenceManager() override = default;

  bool GetBoolean(const char*,
                  const char* key,
                  bool* value,
                  bool default_value) override {
    return GetNumber(key, value, default_value);
  }

  bool GetInteger(const char*,
                  const char* key,
                  int* value,
                  int default_value) override {
    return GetNumber(key, value, default_value);
  }

  bool GetString(const char*,
                 const char* key,
                 char** value,
                 const char* default_value) override {
    if (!ValidKey(key) || value == nullptr)
      return false;
    std::lock_guard<std::mutex> lock(lock_);
    auto it = values_.find(key);
    if (it == values_.end()) {
      if (default_value != nullptr)
        *value = NewCopy(default_value);
      return false;
    }
    if (const auto* b = std::get_if<bool>(&it->second))
      *value = NewCopy(*b ? "1" : "0");
    else if (const auto* i = std::get_if<int>(&it->second))
      *value = NewCopy(std::to_string(*i));
    else
      *value = NewCopy(std::get<std::string>(it->second));
    return true;
  }

  bool SetBoolean(const char*, const char* key, bool value) override {
    return Set(key, value);
  }
  bool SetInteger(const char*, const char* key, int value) override {
    return Set(key, value);
  }
  bool SetString(const char*, const char* key, const char* value) override {
    if (value == nullptr)
      return false;
    return Set(key, std::string(value));
  }
  bool SavePreferences() override { return true; }

  // Direct access for test set-up and checks.
  bool Has(const std::string& key) {
    std::lock_guard<std::mutex> lock(lock_);
    return values_.count(key) != 0;
  }
  void Erase(const std::string& key) {
    std::lock_guard<std::mutex> lock(lock_);
    values_.erase(key);
  }

 private:
  static bool ValidKey(const char* key) { return key != nullptr && *key; }

  // Booleans and integers read as each other; strings give their leading
  // integer, and "true" reads as true.
  template <typename T>
  bool GetNumber(const char* key, T* value, T default_value) {
    if (!ValidKey(key) || value == nullptr)
      return false;
    std::lock_guard<std::mutex> lock(lock_);
    auto it = values_.find(key);
    if (it == values_.end()) {
      *value = default_value;
      return false;
    }
    if (const auto* b = std::get_if<bool>(&it->second)) {
      *value = static_cast<T>(*b);
    } else if (const auto* i = std::get_if<int>(&it->second)) {
      *value = static_cast<T>(*i);
    } else {
      const std::string& text = std::get<std::string>(it->second);
      *value = static_cast<T>(text == "true" ? 1 : atoi(text.c_str()));
    }
    return true;
  }

  static char* NewCopy(const std::string& text) {
    char* copy = new char[text.size() + 1];
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
  }

  bool Set(const char* key, Value value) {
    if (!ValidKey(key))
      return false;
    std::lock_guard<std::mutex> lock(lock_);
    values_[key] = std::move(value);
    return true;
  }

  std::mutex lock_;
  std::map<std::string, Value> values_;  // guarded by lock_
};

}  // namespace tsq_shell::preferences::test

#endif  // TSQ_SHELL_CORE_TEST_FAKE_PREFERENCE_MANAGER_H_
