// The outside browsers in which the web app previews documents.
#ifndef TSQ_SHELL_CORE_PREVIEW_MANAGER_BASE_H_
#define TSQ_SHELL_CORE_PREVIEW_MANAGER_BASE_H_

#include <string>
#include <utility>
#include <vector>

namespace tsq_shell {

// PreviewManagerBase knows a fixed set of outside browsers by key, tells
// which of them are installed and opens URLs in them or in the user's
// default application. It holds the browser table and the fallback rules;
// a platform class finds and starts the programs.
//
// Ownership: the application delegate creates the one manager and hands it
// to the CEF client, which owns and deletes it and lends it to the handlers.
// Threads: any (the engine's IO thread for "/api/browser", the UI thread for
// the client's own links). The table is fixed at construction, so the base
// needs no lock.
class PreviewManagerBase {
 public:
  // The browser table: each browser key with the programs that provide that
  // browser, in order of preference. The order of the keys is kept as given:
  // it is the order of the list answer and decides the first-key fallback.
  using BrowserEntry = std::pair<std::string, std::vector<std::string>>;
  using BrowserMap = std::vector<BrowserEntry>;

  // The result of every open operation.
  enum OpenResult {
    kOpened = 0,
    // The key is not in the table, none of its programs is installed, or the
    // table is empty.
    kBrowserNotAvailable = 1,
    // Anything else: an empty or refused URL, a launch that failed or was
    // not confirmed in time.
    kOpenFailed = 2,
  };

  static constexpr char kOrvane[] = "orvane";
  static constexpr char kFirefox[] = "firefox";
  static constexpr char kOpera[] = "opera";
  static constexpr char kSafari[] = "safari";

  // Copies |browsers|. A key given twice counts once, with its first entry.
  explicit PreviewManagerBase(const BrowserMap& browsers);
  PreviewManagerBase(const PreviewManagerBase&) = delete;
  PreviewManagerBase& operator=(const PreviewManagerBase&) = delete;
  virtual ~PreviewManagerBase();

  // The installed browsers as the inside of a JSON array: each key in table
  // order, in double quotes, joined by "," without spaces; "" when none is
  // installed.
  virtual std::string GetBrowsers() = 0;
  // Opens |url| in the browser |browser_key|. May block while the browser
  // starts.
  virtual int OpenUrlWithBrowser(const std::string& url,
                                 const std::string& browser_key) = 0;
  // Opens |url| with the user's default application; when that fails, with
  // |fallback_browser_key| if it is in the table (it may be empty), else
  // with the table's first browser. May block.
  virtual int OpenUrlWithDefaultApp(const std::string& url,
                                    const std::string& fallback_browser_key);
  // Opens |url| with the user's default application only. May block.
  virtual int OpenUrlWithDefaultAppInternal(const std::string& url) = 0;

  // Whether |url| may be handed to a browser: only "http" and "https" URLs,
  // since an opener hands a "file:" URL of a program, or a URL of another
  // scheme, to whatever runs it.
  static bool IsWebUrl(const std::string& url);

  const BrowserMap& browsers() const { return browsers_; }
  // The programs of |browser_key|, or null when the key is not in the table.
  const std::vector<std::string>* FindBrowser(
      const std::string& browser_key) const;

 private:
  BrowserMap browsers_;
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CORE_PREVIEW_MANAGER_BASE_H_
