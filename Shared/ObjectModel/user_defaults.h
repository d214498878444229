// The user's settings as the shared libraries read and observe them.
#ifndef TSQ_SHARED_OBJECTMODEL_USER_DEFAULTS_H_
#define TSQ_SHARED_OBJECTMODEL_USER_DEFAULTS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tsq_shared {

// A readable, observable settings store. Any thread.
class UserDefaults {
 public:
  using Observer = std::function<void(const std::string& key)>;

  virtual ~UserDefaults() = default;

  // The key's value as a boolean; false when it has none.
  virtual bool GetBool(const std::string& key) const = 0;
  // Calls the observer after every change of the key, on the thread that made
  // the change, and with `initial` once before returning. Answers a token for
  // RemoveObserver.
  virtual uint64_t AddObserver(const std::string& key,
                               Observer observer,
                               bool initial) = 0;
  // Stops the observer. When it is being called on another thread, waits
  // for that call to end, so that whatever the observer uses may go away
  // once this returns. An unknown token is ignored.
  virtual void RemoveObserver(uint64_t token) = 0;
};

// A store kept in memory for the life of the process. Observers hear of the
// changes made through this object only: nothing outside the process reaches
// it.
class InProcessUserDefaults : public UserDefaults {
 public:
  InProcessUserDefaults();
  InProcessUserDefaults(const InProcessUserDefaults&) = delete;
  InProcessUserDefaults& operator=(const InProcessUserDefaults&) = delete;
  ~InProcessUserDefaults() override;

  void SetBool(const std::string& key, bool value);
  void RemoveValue(const std::string& key);

  bool GetBool(const std::string& key) const override;
  uint64_t AddObserver(const std::string& key,
                       Observer observer,
                       bool initial) override;
  void RemoveObserver(uint64_t token) override;

 private:
  struct Registration;

  void Notify(const std::string& key);

  mutable std::mutex lock_;
  // Guarded by lock_.
  std::map<std::string, bool> values_;
  std::map<uint64_t, std::shared_ptr<Registration>> observers_;
  uint64_t next_token_ = 1;
};

// The process's standard store, made on first use and never destroyed.
InProcessUserDefaults* StandardUserDefaults();

}  // namespace tsq_shared

#endif  // TSQ_SHARED_OBJECTMODEL_USER_DEFAULTS_H_
