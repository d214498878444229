// Test support: a preview manager whose installed browsers and launch
// results a test sets, recording every open it is asked for.
#ifndef TSQ_SHELL_CORE_TEST_FAKE_PREVIEW_MANAGER_H_
#define TSQ_SHELL_CORE_TEST_FAKE_PREVIEW_MANAGER_H_

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/core/preview_manager_base.h"

namespace tsq_shell::test {

// The base's fallback rules run for real; only finding and starting
// programs are scripted. Opens are recorded as "browser <key> <url>" and
// "default <url>". Tests set the public fields before the request; the
// lock orders the recorded calls, which may come from the IO thread.
class FakePreviewManager : public PreviewManagerBase {
 public:
  // The table of the shell on the desktop, one program per key.
  static BrowserMap DefaultTable() {
    return {{kOrvane, {"orvane"}},
            {kFirefox, {"firefox"}},
            {kOpera, {"opera"}},
            {kSafari, {"safari"}}};
  }

  explicit FakePreviewManager(const BrowserMap& browsers = DefaultTable())
      : PreviewManagerBase(browsers) {}

  // Keys whose browser is installed.
  std::set<std::string> installed;
  // What a launch of an installed browser answers.
  int browser_result = kOpened;
  // What the default application answers.
  int default_result = kOpened;

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  std::string GetBrowsers() override {
    std::string list;
    for (const BrowserEntry& entry : browsers()) {
      if (installed.count(entry.first))
        list += (list.empty() ? "\"" : ",\"") + entry.first + "\"";
    }
    return list;
  }

  int OpenUrlWithBrowser(const std::string& url,
                         const std::string& browser_key) override {
    Record("browser " + browser_key + " " + url);
    if (!FindBrowser(browser_key) || !installed.count(browser_key))
      return kBrowserNotAvailable;
    return url.empty() ? kOpenFailed : browser_result;
  }

  int OpenUrlWithDefaultAppInternal(const std::string& url) override {
    Record("default " + url);
    return url.empty() ? kOpenFailed : default_result;
  }

 private:
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace tsq_shell::test

#endif  // TSQ_SHELL_CORE_TEST_FAKE_PREVIEW_MANAGER_H_
