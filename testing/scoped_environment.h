#ifndef TSQ_TESTING_SCOPED_ENVIRONMENT_H_
#define TSQ_TESTING_SCOPED_ENVIRONMENT_H_

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tsq_testing {

// Sets or unsets environment variables for the life of the object and then
// puts every one back as it was, unset included, so a test leaves the
// process's environment as it found it. Used on the test's own thread while
// no other thread reads the environment.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const char* name, const char* value) { Set(name, value); }
  ScopedEnvironment(const char* name, const std::string& value) {
    Set(name, value.c_str());
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

  // A null value unsets the variable.
  void Set(const char* name, const char* value) {
    const char* old = getenv(name);
    saved_.emplace_back(name,
                        old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tsq_testing

#endif  // TSQ_TESTING_SCOPED_ENVIRONMENT_H_
