/*
 * These tests run PreviewManager against real child processes: small shell scripts in a temporary
 * folder play the browsers and xdg-open, and only the environment lookup is replaced, by a map. A
 * typical test writes programs and application entries, builds a manager, opens a URL, then waits
 * for the file in which the script recorded its arguments and compares them. The fixture owns the
 * OSAccess until MakeManager hands it to a manager; os_ still points at it afterwards, but is
 * valid only as long as that manager lives. The last test drives the same manager from a page in
 * an in-process browser engine.
 */
#include "shell/linux/preview_manager.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/cef_objects/test/preview_test_support.h"
#include "shell/http_server/server_manager.h"
#include "shell/linux/file_io_manager.h"
#include "testing/temporary_folder.h"
#include "testing/wait_until.h"

namespace tsq_shell {
namespace {

using tsq_platform::cef_engine::FetchResponse;
using tsq_platform::cef_engine::InProcessEngine;
using tsq_platform::cef_engine::TestPage;
using Args = std::vector<std::string>;

constexpr char kAppUrl[] = "https://app.example/index.html";

// Real launches end when the stand-in program has written its arguments;
// this bounds the wait for that, not the speed of anything.
constexpr auto kLaunchLimit = std::chrono::seconds(20);

// The system calls for real, with the environment of a test: its own
// search path and application folders. Remembers the children it started.
class TestOSAccess : public PreviewManager::OSAccess {
 public:
  // Steers only the lookups made through GetEnv. Started programs get the environment of the test
  // process, which is why the scripts can call mv and sleep although the PATH given here does not
  // contain them.
  std::map<std::string, std::string> env;

  // Never falls back to the real environment, so a browser installed on the test machine's own
  // PATH cannot change a result. A name missing from the map reads as "", the same as an unset
  // variable.
  std::string GetEnv(const char* name) override {
    auto found = env.find(name);
    return found == env.end() ? std::string() : found->second;
  }
  // Records the arguments before the attempt and the pid only after success. An empty spawned()
  // therefore means that no start was even tried, while an empty pids() means that none succeeded.
  // The lock is released during the launch itself.
  bool SpawnProcess(const Args& argv, pid_t* pid) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      spawned_.push_back(argv);
    }
    bool started = PreviewManager::OSAccess::SpawnProcess(argv, pid);
    if (started) {
      std::lock_guard<std::mutex> lock(mutex_);
      pids_.push_back(*pid);
    }
    return started;
  }

  // Returns a copy made under the lock, so the caller can inspect it while other starts are
  // recorded.
  std::vector<Args> spawned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return spawned_;
  }
  std::vector<pid_t> pids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pids_;
  }

 private:
  // Guards both lists below, since OSAccess may be used from any thread.
  std::mutex mutex_;
  std::vector<Args> spawned_;
  std::vector<pid_t> pids_;
};

// Gives each test its own folder tree and environment. Files and env are read at each lookup, not
// when the manager is built, so a test may change them at any time before the call that depends on
// them.
class PreviewManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path bin_ would become "/bin", and the tests would write into the system's
    // folders. A fatal failure here keeps the test body from running.
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path();
    bin_ = root_ + "/bin";
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(root_ + "/home/applications");
    std::filesystem::create_directories(root_ + "/system/applications");
    os_holder_ = std::make_unique<TestOSAccess>();
    os_ = os_holder_.get();
    // HOME names a folder that is not created here, so entries come only from the two XDG folders
    // unless a test fills "nohome" itself.
    os_->env = {{"PATH", bin_},
                {"HOME", root_ + "/nohome"},
                {"XDG_DATA_HOME", root_ + "/home"},
                {"XDG_DATA_DIRS", root_ + "/system"}};
    // A stand-in opener that ends by itself must be waited for to the end,
    // however slowly a loaded machine starts it; only the test of the wait
    // itself shortens it.
    os_->set_opener_wait_ms_for_testing(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kLaunchLimit)
            .count()));
  }

  // A manager that takes the test's system calls.
  PreviewManager MakeManager(const PreviewManagerBase::BrowserMap& table) {
    // May be called once per test: a second release() would yield null, and the manager would then
    // create a default OSAccess that reads the real environment. PreviewManager can be neither
    // copied nor moved, so this relies on the returned object being built directly in the caller's
    // variable.
    return PreviewManager(table, os_holder_.release());
  }
  // Further system calls with the test's environment, for a manager of
  // their own.
  TestOSAccess* NewOSAccess() {
    // The caller must pass the result to a PreviewManager, which takes ownership. The environment
    // is copied from os_, so this works only while os_ is alive, and later changes to its env do
    // not carry over.
    auto* os = new TestOSAccess();
    os->env = os_->env;
    os->set_opener_wait_ms_for_testing(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kLaunchLimit)
            .count()));
    return os;
  }

  // A program that writes its arguments, NUL-terminated, to |output| and
  // exits with |exit_code|. The file appears whole or not at all.
  std::string StandIn(const std::string& name,
                      const std::string& output,
                      int exit_code = 0) {
    // For a script started through its "#!" line, $0 is the path that was executed, so the first
    // recorded argument can be compared with the path returned here. The mv stays within one
    // folder and is thus a rename, which is what makes the file appear whole. The output path
    // stands in single quotes in the script and must not contain one.
    return WriteFile(
        "bin/" + name,
        "#!/bin/sh\n"
        "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
            output + ".part'\nmv '" + output + ".part' '" + output +
            "'\nexit " + std::to_string(exit_code) + "\n",
        0755);
  }
  // |where| is a data folder relative to the root, such as "home" or "system", and gets
  // "/applications/" appended as the XDG layout requires. The group header is supplied here, so
  // |body| holds only the keys.
  std::string Entry(const std::string& where,
                    const std::string& id,
                    const std::string& body) {
    return WriteFile(where + "/applications/" + id, "[Desktop Entry]\n" + body,
                     0644);
  }
  std::string WriteFile(const std::string& relative,
                        const std::string& content,
                        mode_t mode) {
    std::string path = root_ + "/" + relative;
    std::filesystem::create_directories(
        std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the content is complete
    // before anyone reads it, and no write handle is left that would make Linux refuse to execute
    // the script.
    std::ofstream(path, std::ios::binary) << content;
    // The mode is set explicitly because a stream creates files without execute permission, and
    // the program lookup depends on it.
    chmod(path.c_str(), mode);
    return path;
  }

  // The arguments the stand-in wrote to |output|, once it has.
  static Args ReadArguments(const std::string& output) {
    // On a timeout the file is simply absent, the read yields nothing, and the caller gets an
    // empty list that fails its comparison.
    tsq_testing::WaitUntil([&] { return access(output.c_str(), F_OK) == 0; },
                           kLaunchLimit);
    std::ifstream file(output, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    Args args;
    std::string all = text.str();
    size_t start = 0;
    // Each NUL ends one argument, so empty arguments survive: "x", NUL, NUL, "y", NUL is cut at
    // positions 1, 2 and 4 into "x", "" and "y". Bytes after the last NUL are dropped.
    for (size_t nul; (nul = all.find('\0', start)) != std::string::npos;
         start = nul + 1) {
      args.push_back(all.substr(start, nul - start));
    }
    return args;
  }

  tsq_testing::TemporaryFolder temp_;
  std::string root_;
  std::string bin_;
  std::unique_ptr<TestOSAccess> os_holder_;
  TestOSAccess* os_ = nullptr;  // Owned by os_holder_ or by a manager.
};

TEST_F(PreviewManagerTest, BrowsersAreFoundOnThePathAndInApplicationFolders) {
  std::string firefox = WriteFile("bin/firefox-esr", "#!/bin/sh\n", 0755);
  // Without execute permission this does not count as a program, so the search for opera must go
  // on to its application entry.
  WriteFile("bin/opera", "not executable", 0644);
  // The entry below counts only if the first word of its Exec line can be found on the search
  // path.
  WriteFile("bin/launcher", "#!/bin/sh\n", 0755);
  std::string opera_entry =
      Entry("system", "opera.desktop", "Type=Application\nExec=launcher %u\n");
  PreviewManager manager = MakeManager(PreviewManager::LinuxBrowsers());

  EXPECT_EQ(manager.GetBrowsers(), "\"firefox\",\"opera\"");
  std::string app;
  EXPECT_TRUE(manager.GetBrowserUrl({"firefox", "firefox-esr"}, &app));
  EXPECT_EQ(app, firefox);
  EXPECT_TRUE(manager.GetBrowserUrl({"opera", "opera.desktop"}, &app));
  // For an entry the answer is the path of the .desktop file, not of the program it starts; the
  // Exec line is read again when a URL is opened.
  EXPECT_EQ(app, opera_entry);
  EXPECT_FALSE(manager.GetBrowserUrl({"opera", "missing.desktop"}, &app));
  EXPECT_FALSE(manager.GetBrowserUrl({}, &app));
  // The id is installed, so the null output pointer alone makes this false.
  EXPECT_FALSE(manager.GetBrowserUrl({"firefox-esr"}, nullptr));
}

TEST_F(PreviewManagerTest, NothingInstalledListsNothing) {
  PreviewManager manager = MakeManager(PreviewManager::LinuxBrowsers());
  EXPECT_EQ(manager.GetBrowsers(), "");
  EXPECT_EQ(manager.OpenUrlWithBrowser("https://example.com/", "firefox"),
            PreviewManagerBase::kBrowserNotAvailable);
  // The table lists "safari" with no ids at all, so the lookup loop ends without a hit, just as
  // for the known but absent firefox above.
  EXPECT_EQ(manager.OpenUrlWithBrowser("https://example.com/", "safari"),
            PreviewManagerBase::kBrowserNotAvailable);
  EXPECT_TRUE(os_->spawned().empty());
}

TEST_F(PreviewManagerTest, ApplicationEntriesAreCheckedBeforeTheyCount) {
  WriteFile("bin/launcher", "#!/bin/sh\n", 0755);
  const struct {
    const char* name;
    const char* home_entry;    // null: none
    const char* system_entry;  // null: none
    // Whether FindApp should return a path for the entry.
    bool installed;
  } cases[] = {
      {"system entry", nullptr, "Type=Application\nExec=launcher %u\n", true},
      {"user entry", "Type=Application\nExec=\"launcher\" --x\n", nullptr,
       true},
      {"absolute program", nullptr, "Type=Application\nExec=/bin/sh -c true\n",
       true},
      {"program missing", nullptr, "Type=Application\nExec=nothere %u\n",
       false},
      {"try-exec missing", nullptr,
       "Type=Application\nTryExec=nothere\nExec=launcher %u\n", false},
      {"try-exec present", nullptr,
       "Type=Application\nTryExec=launcher\nExec=launcher %u\n", true},
      {"not an application", nullptr, "Type=Link\nExec=launcher %u\n", false},
      {"no exec", nullptr, "Type=Application\n", false},
      {"unterminated quote", nullptr, "Type=Application\nExec=\"launcher\n",
       false},
      // The user's entry of the same name masks the system's, also when it
      // hides the application.
      {"hidden by the user", "Type=Application\nHidden=true\n",
       "Type=Application\nExec=launcher %u\n", false},
      {"broken user entry masks", "Type=Application\nExec=nothere\n",
       "Type=Application\nExec=launcher %u\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // The previous case's entries must go first: a leftover user entry would mask the system entry
    // under test. The error code overload keeps an absent file from throwing.
    std::filesystem::remove(root_ + "/home/applications/b.desktop", ignored);
    std::filesystem::remove(root_ + "/system/applications/b.desktop", ignored);
    if (c.home_entry)
      Entry("home", "b.desktop", c.home_entry);
    if (c.system_entry)
      Entry("system", "b.desktop", c.system_entry);
    PreviewManager::OSAccess& os = *os_;
    EXPECT_EQ(!os.FindApp("b.desktop").empty(), c.installed);
  }
  // Entries are named by id only.
  EXPECT_EQ(os_->FindApp(root_ + "/system/applications/b.desktop"), "");
  // The slash alone rules this out, before any folder is searched.
  EXPECT_EQ(os_->FindApp("../system/applications/b.desktop"), "");
  EXPECT_EQ(os_->FindApp(""), "");
}

TEST_F(PreviewManagerTest, UserDataFolderDefaultsToHome) {
  WriteFile("bin/launcher", "#!/bin/sh\n", 0755);
  std::string entry = Entry("nohome/.local/share", "c.desktop",
                            "Type=Application\nExec=launcher\n");
  // GetEnv now returns "" for it, so the user's data folder falls back to .local/share under HOME,
  // which is where the entry was written.
  os_->env.erase("XDG_DATA_HOME");
  PreviewManager manager = MakeManager({{"c", {"c.desktop"}}});
  EXPECT_EQ(manager.GetBrowsers(), "\"c\"");
}

TEST_F(PreviewManagerTest, UrlReachesTheBrowserByteForByte) {
  const std::string output = root_ + "/args";
  const std::string marker = root_ + "/ran";
  std::string firefox = StandIn("firefox", output);
  // The URL is full of shell syntax that would create the marker file if a shell ever evaluated
  // it. ${IFS} would expand to blanks there, so the command needs no literal space in the URL.
  const std::string url = "http://localhost:8080/a.html?q=$(touch${IFS}" +
                          marker + ")&x=`touch${IFS}" + marker +
                          "`;touch${IFS}" + marker + "|'\"\\*>out<in";
  PreviewManager manager = MakeManager(PreviewManager::LinuxBrowsers());

  EXPECT_EQ(manager.OpenUrlWithBrowser(url, "firefox"),
            PreviewManagerBase::kOpened);
  // This also waits until the program has run. Checking for the marker earlier could pass merely
  // because nothing had happened yet.
  EXPECT_EQ(ReadArguments(output), (Args{firefox, url}));
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the URL ran as a command";
}

TEST_F(PreviewManagerTest, ApplicationEntriesStartTheirExecLine) {
  const std::string output = root_ + "/args";
  std::string launcher = StandIn("launcher", output);
  const std::string url = "https://example.com/a%20b.html?q=1&r=$x";
  // The cases cover a field code as a word of its own, none at all (the URL is then appended), a
  // quoted argument with a space that stays one argument, and a code embedded in a word. In the
  // last one %i contributes no argument. |tail| is what must follow the program's path.
  const struct {
    const char* exec;
    Args tail;
  } cases[] = {
      {"launcher --new-window %u --flag", {"--new-window", url, "--flag"}},
      {"launcher", {url}},
      {"\"launcher\" \"--name=a b\" %U", {"--name=a b", url}},
      {"launcher --url=%u %i", {"--url=" + url}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    // Otherwise ReadArguments would find the previous case's file at once and compare stale
    // arguments.
    std::filesystem::remove(output);
    Entry("home", "opera.desktop",
          std::string("Type=Application\nExec=") + c.exec + "\n");
    // Every case needs a manager of its own, and the fixture's OSAccess can be given away only
    // once.
    PreviewManager manager(PreviewManager::LinuxBrowsers(), NewOSAccess());
    EXPECT_EQ(manager.OpenUrlWithBrowser(url, "opera"),
              PreviewManagerBase::kOpened);
    // Exec names the program by its bare word, but the process is started with the absolute path
    // found for it.
    Args expected = {launcher};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(ReadArguments(output), expected);
  }
}

TEST_F(PreviewManagerTest, DefaultApplicationIsTheOpenerAndItsExitStatus) {
  const std::string output = root_ + "/args";
  const std::string url = "https://example.com/doc.html";
  const struct {
    const char* name;
    bool opener_present;
    int exit_code;
    int expected;
  } cases[] = {
      {"opener succeeds", true, 0, PreviewManagerBase::kOpened},
      {"opener fails", true, 4, PreviewManagerBase::kOpenFailed},
      {"no opener", false, 0, PreviewManagerBase::kOpenFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove(bin_ + "/xdg-open", ignored);
    // A file left by the first case would hide that the failing opener of the second never ran.
    std::filesystem::remove(output, ignored);
    std::string opener;
    if (c.opener_present)
      opener = StandIn("xdg-open", output, c.exit_code);
    PreviewManager manager({}, NewOSAccess());
    // The call waits for the opener's exit status: 0 gives kOpened and 4 gives kOpenFailed. With
    // no opener on the search path it fails without starting anything.
    EXPECT_EQ(manager.OpenUrlWithDefaultAppInternal(url), c.expected);
    if (c.opener_present) {
      // Checked for the failing opener too, as the script writes its arguments before it exits;
      // this shows that the failure came from its status and not from the launch.
      EXPECT_EQ(ReadArguments(output), (Args{opener, url}));
    }
  }
}

TEST_F(PreviewManagerTest, OpenerStillRunningAfterTheWaitCountsAsOpened) {
  // Three seconds is far beyond the 50 ms wait set below. With exec the sleep replaces the shell,
  // so the waited-for pid is the sleeping process itself.
  WriteFile("bin/xdg-open", "#!/bin/sh\nexec sleep 3\n", 0755);
  os_->set_opener_wait_ms_for_testing(50);
  PreviewManager manager = MakeManager({});
  EXPECT_EQ(manager.OpenUrlWithDefaultAppInternal("https://example.com/"),
            PreviewManagerBase::kOpened);
}

TEST_F(PreviewManagerTest, FailedDefaultFallsBackToTheFirstInstalledKey) {
  const std::string output = root_ + "/args";
  // This opener fails and writes no file, so whatever is read below can only come from the firefox
  // script.
  WriteFile("bin/xdg-open", "#!/bin/sh\nexit 1\n", 0755);
  std::string firefox = StandIn("firefox", output);
  PreviewManager manager = MakeManager(PreviewManager::LinuxBrowsers());
  // "orvane" comes first in the table but is not installed.
  EXPECT_EQ(manager.OpenUrlWithDefaultApp("https://example.com/", "firefox"),
            PreviewManagerBase::kOpened);
  EXPECT_EQ(ReadArguments(output), (Args{firefox, "https://example.com/"}));
  // The default opener fails again, and this key is not in the table, so there is no browser to
  // fall back on.
  EXPECT_EQ(manager.OpenUrlWithDefaultApp("https://example.com/", "netscape"),
            PreviewManagerBase::kBrowserNotAvailable);
}

TEST_F(PreviewManagerTest, OnlyWebUrlsAreHandedToAProgram) {
  // Both programs are installed so that only the URL can cause the failure; without firefox the
  // first call would answer kBrowserNotAvailable before looking at the URL.
  StandIn("firefox", root_ + "/args");
  StandIn("xdg-open", root_ + "/args");
  PreviewManager manager = MakeManager(PreviewManager::LinuxBrowsers());
  for (const char* url :
       {"file:///usr/bin/xterm", "javascript:alert(1)", "smb://host/share",
        "ssh://host", "mailto:a@example.com", "--help", ""}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(manager.OpenUrlWithBrowser(url, "firefox"),
              PreviewManagerBase::kOpenFailed);
    EXPECT_EQ(manager.OpenUrlWithDefaultAppInternal(url),
              PreviewManagerBase::kOpenFailed);
    // Goes past the manager's own check, as OSAccess has to refuse such URLs by itself.
    EXPECT_EQ(manager.os_access()->OpenUrl(url, bin_ + "/firefox"),
              PreviewManagerBase::kOpenFailed);
  }
  // Attempts are recorded before the launch, so this shows that none was made, not just that none
  // succeeded.
  EXPECT_TRUE(os_->spawned().empty());
}

TEST_F(PreviewManagerTest, BrowserKeepsNoDescriptorOfTheShell) {
  const std::string output = root_ + "/fds";
  // A descriptor that a library left inheritable, like a listening socket;
  // a free number, so that nothing of the process is closed over it.
  int leaked = fcntl(STDERR_FILENO, F_DUPFD, 50);
  // F_DUPFD gives the lowest free number from 50 up, without the close-on-exec flag, or -1 on
  // failure.
  ASSERT_GE(leaked, 50);
  // The script looks in its own /proc entry for the number that the test process holds open, and
  // reports one NUL-terminated word in the format ReadArguments expects.
  WriteFile(
      "bin/firefox",
      "#!/bin/sh\nif [ -e /proc/$$/fd/" + std::to_string(leaked) +
          " ]; then r=leaked; else r=clean; fi\nprintf '%s\\0' \"$r\" > '" +
          output + ".part'\nmv '" + output + ".part' '" + output + "'\n",
      0755);
  PreviewManager manager = MakeManager(PreviewManager::LinuxBrowsers());
  EXPECT_EQ(manager.OpenUrlWithBrowser("https://example.com/", "firefox"),
            PreviewManagerBase::kOpened);
  EXPECT_EQ(ReadArguments(output), Args{"clean"});
  close(leaked);
}

TEST_F(PreviewManagerTest, ProgramThatCannotStartFails) {
  // The file exists and is executable, so the lookup accepts it; only the exec fails, because the
  // interpreter is missing. That is why the browser is listed below and still cannot be opened.
  WriteFile("bin/firefox", "#!/nonexistent/interpreter\n", 0755);
  PreviewManager manager = MakeManager(PreviewManager::LinuxBrowsers());
  EXPECT_EQ(manager.GetBrowsers(), "\"firefox\"");
  EXPECT_EQ(manager.OpenUrlWithBrowser("https://example.com/", "firefox"),
            PreviewManagerBase::kOpenFailed);
  // The attempt was made, but a pid is recorded only when SpawnProcess reports success.
  EXPECT_TRUE(os_->pids().empty());
}

TEST_F(PreviewManagerTest, EndedBrowsersAreCollected) {
  const std::string output = root_ + "/args";
  StandIn("firefox", output);
  pid_t pid = 0;
  {
    // The inner scope destroys the manager, and with it the OSAccess whose destructor collects
    // ended children. os_ dangles after that, so the pid is copied out first.
    PreviewManager manager = MakeManager(PreviewManager::LinuxBrowsers());
    ASSERT_EQ(manager.OpenUrlWithBrowser("https://example.com/", "firefox"),
              PreviewManagerBase::kOpened);
    ASSERT_EQ(os_->pids().size(), 1u);
    pid = os_->pids()[0];
    // Wait until the child has ended and waits to be collected.
    tsq_testing::WaitUntil(
        [pid] {
          // The third field of this file is the process state, and "Z" marks a child that has
          // exited but has not been waited for. Reading by words works because the program's name
          // contains no space. If the child were still running, the destructor would leave it
          // uncollected and the check below would fail.
          std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
          std::string pid_text, name, state;
          stat >> pid_text >> name >> state;
          return state == "Z";
        },
        kLaunchLimit);
  }
  // Cleared so that an old ECHILD cannot satisfy the check. waitpid then fails with ECHILD only if
  // the child has already been collected.
  errno = 0;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The whole road of a preview: the page asks the service to open a local
// document, the folder's server starts, and the installed browser program
// receives the server's address of the document, which serves it.
TEST_F(PreviewManagerTest, PageOpensALocalDocumentInTheInstalledBrowser) {
  const std::string output = root_ + "/args";
  std::string firefox = StandIn("firefox", output);
  WriteFile("docs/my doc.html", "<p>preview</p>", 0644);
  PreviewManager previews = MakeManager(PreviewManager::LinuxBrowsers());
  // Declared before the engine, as are the previews, so that both outlive it: the client keeps raw
  // pointers to them, and locals are destroyed in reverse order.
  http_server::ServerManager servers;
  InProcessEngine engine;
  engine.SetNetworkResponse(kAppUrl, 200, "text/html", "<html></html>");
  CefRefPtr<CefBrowser> browser = engine.CreateBrowser(
      new test::PreviewClient(&previews, new file_io::FileIOManager(),
                              &servers),
      kAppUrl);
  ASSERT_TRUE(browser);
  TestPage page = engine.page(browser);

  FetchResponse list =
      page.Fetch(std::string(test::kBrowserApi) + "?method=list");
  EXPECT_EQ(list.status, 204);
  // The service wraps the manager's bare, comma-separated list of quoted keys into a JSON array.
  EXPECT_EQ(list.body, "{\"browsers\":[\"firefox\"]}");

  FetchResponse open =
      page.Fetch(std::string(test::kBrowserApi) + "?method=open&url=file://" +
                 root_ + "/docs/my%20doc.html&browser=firefox");
  EXPECT_EQ(open.status, 204);
  Args args = ReadArguments(output);
  // Fatal, because a program that never reported leaves the list empty and the indexing below
  // would run past its end.
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], firefox);
  const std::string prefix = "http://localhost:";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // port is left out as it is not known in advance.
  ASSERT_EQ(args[1].rfind(prefix, 0), 0u) << args[1];
  // The part from the last slash on must still carry %20: the space stays encoded on its way from
  // the file URL to the server address.
  EXPECT_EQ(args[1].substr(args[1].rfind('/')), "/my%20doc.html");
  std::pair<int, std::string> served = test::HttpGet(args[1]);
  EXPECT_EQ(served.first, 200);
  EXPECT_EQ(served.second, "<p>preview</p>");

  FetchResponse missing =
      page.Fetch(std::string(test::kBrowserApi) + "?method=open&url=file://" +
                 root_ + "/docs/gone.html&browser=firefox");
  EXPECT_EQ(missing.status, 404);
  // The address is the one that was just served, so the 404 here comes from the browser that is
  // not installed, not from the document.
  FetchResponse opera =
      page.Fetch(std::string(test::kBrowserApi) +
                 "?method=open&url=" + args[1] + "&browser=opera");
  EXPECT_EQ(opera.status, 404);
}

}  // namespace
}  // namespace tsq_shell
