// The outside browsers of a Linux desktop.
#ifndef TSQ_SHELL_LINUX_PREVIEW_MANAGER_H_
#define TSQ_SHELL_LINUX_PREVIEW_MANAGER_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/core/preview_manager_base.h"
#include "shell/core/synchronization.h"

namespace tsq_shell {

// PreviewManager finds the browsers of its table among the programs on the
// search path and the application entries of the XDG application folders,
// and starts them with an argument vector, never through a shell. Only
// "http" and "https" URLs are ever handed to a program, so a URL cannot make
// a browser or the default-application opener run a local file or another
// scheme's handler.
//
// A browser program, once started, is left to run; a default-application
// opener ("xdg-open") is waited for, up to five seconds, for its verdict.
//
// Ownership: see PreviewManagerBase; owns its OSAccess. Threads: any; the
// only mutable state is the OSAccess's list of started children, under its
// own lock.
class PreviewManager : public PreviewManagerBase {
 public:
  // The system calls of the manager, replaceable for tests.
  //
  // Ownership: owned by its PreviewManager. Threads: any; the children lock
  // guards the list of started programs and is never held while a program
  // starts or while waiting for one.
  class OSAccess {
   public:
    OSAccess();
    OSAccess(const OSAccess&) = delete;
    OSAccess& operator=(const OSAccess&) = delete;
    // Collects the started programs that have ended; never waits.
    virtual ~OSAccess();

    // The absolute path of what provides |app_id|: a program of that name
    // on the search path, or, for an id ending in ".desktop", the first
    // application entry of that name in the application folders, when it
    // is an application, not hidden, and its programs (TryExec and the
    // first word of Exec) exist. An entry found first masks later ones of
    // the same name. "" for an empty id or nothing installed.
    virtual std::string FindApp(const std::string& app_id);

    // Opens |url| with |app| (a path that FindApp gave), or with the
    // default application ("xdg-open" from the search path) when |app| is
    // empty. Returns kOpened or kOpenFailed; a URL that is not http or
    // https fails without starting anything. May block up to the opener's
    // wait.
    virtual int OpenUrl(const std::string& url, const std::string& app);

    // The value of an environment variable; "" when unset.
    virtual std::string GetEnv(const char* name);
    // Starts argv[0] (an absolute path) with |argv| and the process's
    // environment, in a session of its own, with standard input and output
    // on /dev/null and no other descriptor of this process. False when it
    // could not start.
    virtual bool SpawnProcess(const std::vector<std::string>& argv, pid_t* pid);

    void set_opener_wait_ms_for_testing(int ms) { opener_wait_ms_ = ms; }

   private:
    // Starts |argv| and remembers the child for collection.
    bool Launch(const std::vector<std::string>& argv, pid_t* pid);
    // Waits for the opener |pid| for up to the opener wait: kOpened when it
    // exits with status 0 or is still running then, else kOpenFailed.
    int WaitForOpener(pid_t pid);
    // waitpid without blocking on every remembered child.
    void CollectEndedChildren();
    std::vector<std::string> ApplicationFolders();
    // PATH, or the usual folders when it is unset or empty.
    std::string SearchPath();
    // The argument vector of the application entry |path| for |url|.
    bool EntryArguments(const std::string& path,
                        const std::string& url,
                        std::vector<std::string>* argv);

    int opener_wait_ms_ = 5000;

    core::Mutex children_lock_;
    // Children started and not yet collected.
    std::vector<pid_t> children_;
  };

  // Takes a default OSAccess.
  explicit PreviewManager(const BrowserMap& browsers);
  // Takes ownership of |os_access|; null gives the default one.
  PreviewManager(const BrowserMap& browsers, OSAccess* os_access);
  ~PreviewManager() override;

  // The browser table of a Linux desktop, in the order of the list answer:
  // per key its programs and application entries in order of preference.
  static BrowserMap LinuxBrowsers();

  std::string GetBrowsers() override;
  int OpenUrlWithBrowser(const std::string& url,
                         const std::string& browser_key) override;
  int OpenUrlWithDefaultAppInternal(const std::string& url) override;

  // Sets |app_url| to what provides the first installed id of |app_ids|.
  // False when none is installed or |app_url| is null.
  bool GetBrowserUrl(const std::vector<std::string>& app_ids,
                     std::string* app_url);

  OSAccess* os_access() { return os_access_.get(); }

 private:
  std::unique_ptr<OSAccess> os_access_;
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_LINUX_PREVIEW_MANAGER_H_
