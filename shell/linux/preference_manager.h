// The shell's settings on Linux, kept in the desktop user-defaults store.
#ifndef TSQ_SHELL_LINUX_PREFERENCE_MANAGER_H_
#define TSQ_SHELL_LINUX_PREFERENCE_MANAGER_H_

#include "shell/core/preference_manager_base.h"

namespace tsq_platform::user_defaults {
class UserDefaults;
}

namespace tsq_shell::preferences {

// Reads and writes the shell's settings in one flat key space: the section
// argument is accepted and not used, so a key names the same value under any
// section. Keeps no values of its own: every call goes to the store, so two
// managers over the same store see each other's changes at once, and values
// persist as they are set.
//
// Ownership: made with `new` by its owner and deleted through the base. The
// store is borrowed and must outlive the manager (the process-wide store
// always does).
//
// Threads: any thread; the store serialises concurrent calls.
class PreferenceManager : public PreferenceManagerBase {
 public:
  // Over the process-wide store. The first manager made routes the store's
  // failure reports into the shell log.
  PreferenceManager();
  // Over `store`, not owned.
  explicit PreferenceManager(tsq_platform::user_defaults::UserDefaults* store);
  PreferenceManager(const PreferenceManager&) = delete;
  PreferenceManager& operator=(const PreferenceManager&) = delete;
  ~PreferenceManager() override;

  bool GetBoolean(const char* section,
                  const char* key,
                  bool* value,
                  bool default_value) override;
  bool GetInteger(const char* section,
                  const char* key,
                  int* value,
                  int default_value) override;
  bool GetString(const char* section,
                 const char* key,
                 char** value,
                 const char* default_value) override;
  // The setters return false also when the value could not be written to
  // disk; it then still holds for this session.
  bool SetBoolean(const char* section, const char* key, bool value) override;
  bool SetInteger(const char* section, const char* key, int value) override;
  bool SetString(const char* section,
                 const char* key,
                 const char* value) override;
  bool SavePreferences() override;

 private:
  tsq_platform::user_defaults::UserDefaults* const store_;
};

}  // namespace tsq_shell::preferences

#endif  // TSQ_SHELL_LINUX_PREFERENCE_MANAGER_H_
