// Typed settings of the shell, addressed by a section and a key.
#ifndef TSQ_SHELL_CORE_PREFERENCE_MANAGER_BASE_H_
#define TSQ_SHELL_CORE_PREFERENCE_MANAGER_BASE_H_

namespace tsq_shell::preferences {

// The interface through which every part of the shell reads and writes its
// settings. Values are booleans, signed 32-bit integers and NUL-terminated
// UTF-8 strings. A key is valid when it is neither null nor empty.
//
// Getters return whether a value is stored for the key (for strings: stored
// and readable as a string), not the value itself, so callers can tell a key
// stored as false or 0 from one never stored. A missing key is no failure:
// the getter writes the default and returns false. No operation logs.
//
// Ownership: implementations are made with `new` by their owner and deleted
// through this class; others borrow them by pointer.
//
// Threads: implementations keep no state of their own and may be called from
// any thread; two objects used at once on different threads see the same
// values.
class PreferenceManagerBase {
 public:
  PreferenceManagerBase() = default;
  PreferenceManagerBase(const PreferenceManagerBase&) = delete;
  PreferenceManagerBase& operator=(const PreferenceManagerBase&) = delete;
  virtual ~PreferenceManagerBase() = default;

  // Invalid key or null `value`: false, `*value` untouched. Stored: `*value`
  // gets the stored value, true. Not stored: `*value` gets the default,
  // false.
  virtual bool GetBoolean(const char* section,
                          const char* key,
                          bool* value,
                          bool default_value) = 0;
  // As GetBoolean; a stored integer is cut to signed 32 bits.
  virtual bool GetInteger(const char* section,
                          const char* key,
                          int* value,
                          int default_value) = 0;
  // Invalid key or null `value`: false and no copy made. Stored and readable
  // as a string: `*value` gets a new copy, true. Otherwise false, and
  // `*value` gets a new copy of `default_value` when it is not null (else it
  // is left as it was). Every copy is a new[] array the caller releases with
  // delete[]; set `*value` to null before the call.
  virtual bool GetString(const char* section,
                         const char* key,
                         char** value,
                         const char* default_value) = 0;
  // Invalid key: false, nothing stored.
  virtual bool SetBoolean(const char* section, const char* key, bool value) = 0;
  virtual bool SetInteger(const char* section, const char* key, int value) = 0;
  // Invalid key or null value: false, nothing stored and nothing deleted.
  virtual bool SetString(const char* section,
                         const char* key,
                         const char* value) = 0;
  // Values persist as they are set; kept for callers that save explicitly.
  virtual bool SavePreferences() = 0;
};

}  // namespace tsq_shell::preferences

#endif  // TSQ_SHELL_CORE_PREFERENCE_MANAGER_BASE_H_
