/*
 * Tests the launcher at three levels. Most cases run its functions against FakeSystemCalls, whose
 * fields set the answers and errors and which records the calls made and the process that would
 * have been spawned. The tree tests add a real signed updater in a temporary folder, so file
 * modes, links and signatures are checked on disk; they need root and are skipped without it. The
 * spawn tests run a built launcher as a child process and look at what the started program reports
 * about itself. Expected statuses are written as numbers, so a change of a sysexits constant in
 * the launcher shows up here.
 */
#include "launcher/launcher.h"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "launcher/posix_acl.h"
#include "launcher/test/fake_system_calls.h"
#include "launcher/test/signed_bundle.h"
#include "testing/file_contents.h"
#include "testing/run_program.h"
#include "testing/temporary_folder.h"
#include "testing/wait_until.h"

namespace tsq_launcher {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr char kTeam[] = "AB12CD34EF";

// Matching is exact, so "--TEST" and "-test" count as no flag, and a flag in second place is
// ignored whatever stands before it.
TEST(LauncherTest, OnlyTheFirstArgumentChoosesTheUpdatersArguments) {
  struct Case {
    std::vector<const char*> argv;
    std::vector<std::string> user;
  } cases[] = {
      {{"launcher"}, {"VantorUpdater", "--server", "--service=update"}},
      {{"launcher", "--test"}, {"VantorUpdater", "--test", "--service=update"}},
      {{"launcher", "--internal"},
       {"VantorUpdater", "--server", "--service=update-internal"}},
      {{"launcher", "--test", "--internal"},
       {"VantorUpdater", "--test", "--service=update"}},
      {{"launcher", "--internal", "--test"},
       {"VantorUpdater", "--server", "--service=update-internal"}},
      {{"launcher", "--TEST"}, {"VantorUpdater", "--server", "--service=update"}},
      {{"launcher", "-test"}, {"VantorUpdater", "--server", "--service=update"}},
      {{"launcher", "x", "--test"},
       {"VantorUpdater", "--server", "--service=update"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    // The vectors have no null pointer at their end, so the count passed here is what keeps
    // ParseArguments within bounds.
    const LauncherFlags flags = ParseArguments(
        static_cast<int>(cases[i].argv.size()), cases[i].argv.data());
    EXPECT_EQ(UpdaterArguments(false, flags), cases[i].user);
    // System mode must differ by one last argument and nothing else, so its expectation is derived
    // from the user mode one.
    std::vector<std::string> system = cases[i].user;
    system.push_back("--system");
    EXPECT_EQ(UpdaterArguments(true, flags), system);
  }
}

// Tests both sides of each limit: 1023 characters in total fit beside the terminating zero and
// 1024 do not. A home folder of 1023 still passes the first check and fails just on the sum, while
// 1024 fails by itself.
TEST(LauncherTest, TheUsersPathFitsIn1024Bytes) {
  const std::string suffix = kUpdaterExecutablePath;
  struct Case {
    size_t home_size;
    const char* failure;  // null: fits
  } cases[] = {
      {0, nullptr},
      {1023 - suffix.size(), nullptr},
      {1024 - suffix.size(), "path to updater executable is too long"},
      {1023, "path to updater executable is too long"},
      {1024, "path to homedir is too long"},
      {5000, "path to homedir is too long"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    // The leading slash counts towards the size. Size 0 needs its own branch, because 0 - 1 would
    // wrap around to a huge count.
    const std::string home =
        cases[i].home_size ? "/" + std::string(cases[i].home_size - 1, 'h')
                           : std::string();
    std::string path;
    auto failure = BuildUserExecutablePath(home, suffix, &path);
    if (cases[i].failure == nullptr) {
      ASSERT_FALSE(failure);
      EXPECT_EQ(path, home + suffix);
      EXPECT_LE(path.size(), 1023u);
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->status, 71);
      EXPECT_EQ(failure->message, cases[i].failure);
    }
  }
}

// Goes through RunLauncher with the fake's effective user left as it is, which has to be other
// than root for these results. The log shows the umask in decimal, so "umask 18" is octal 022.
TEST(LauncherTest, UserModeStartsTheUpdaterBelowTheHomeFolder) {
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> password_home;
    std::optional<std::string> spawned;  // none: ends with 71
  } cases[] = {
      {"/home/u", "/elsewhere", "/home/u" + std::string(kUpdaterExecutablePath)},
      // An empty HOME is used as it is.
      {"", "/elsewhere", std::string(kUpdaterExecutablePath)},
      {std::nullopt, "/pw", "/pw" + std::string(kUpdaterExecutablePath)},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    FakeSystemCalls calls;
    // An unset HOME and an empty one take different ways in the launcher, so the entry must not be
    // created at all for a case without a value.
    if (cases[i].home)
      calls.environment["HOME"] = *cases[i].home;
    calls.password_home = cases[i].password_home;
    const char* argv[] = {"launcher", "--internal"};
    auto failure = RunLauncher(2, argv, &calls, LauncherConfig());
    if (!cases[i].spawned) {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->status, 71);
      EXPECT_EQ(failure->message, "unable to find user homedir");
      EXPECT_FALSE(calls.spawned);
      // With no spawn recorded, the checks below would have nothing to look at.
      continue;
    }
    ASSERT_FALSE(failure) << failure->message;
    ASSERT_TRUE(calls.spawned);
    EXPECT_EQ(calls.spawned->path, *cases[i].spawned);
    EXPECT_THAT(calls.spawned->argv,
                ElementsAre("VantorUpdater", "--server",
                            "--service=update-internal"));
    EXPECT_THAT(calls.spawned->env,
                ElementsAre("PWD=/", "PATH=/usr/bin:/bin:/usr/sbin:/sbin"));
    // No checks of any kind in user mode.
    EXPECT_THAT(calls.log, ElementsAre("chdir /", "umask 18", "alarm 0",
                                       "spawn " + *cases[i].spawned));
  }
}

// Covers the two ways SpawnUpdater can fail. A failed chdir has to stop it before the spawn, and a
// failure from the spawn itself has to come back unchanged. HOME is set in both, so the uid of
// 1000 is never looked up.
TEST(LauncherTest, SpawnFailuresEndTheLauncher) {
  FakeSystemCalls calls;
  calls.environment["HOME"] = "/home/u";
  calls.chdir_error = EACCES;
  auto failure = LaunchUserUpdater(1000, {}, &calls, LauncherConfig());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status, 72);
  EXPECT_EQ(failure->message, "can't chdir to /: Permission denied");
  EXPECT_FALSE(calls.spawned);

  FakeSystemCalls refusing;
  refusing.environment["HOME"] = "/home/u";
  refusing.spawn_failure = SystemFailure(69, "posix_spawn failed", ENOENT);
  failure = LaunchUserUpdater(1000, {}, &refusing, LauncherConfig());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status, 69);
  EXPECT_EQ(failure->message,
            "posix_spawn failed: No such file or directory");
  // The second number goes into the text, not into the exit status.
  EXPECT_EQ(ExitWithStatus(78, 8, "bundle verification failed").message,
            "bundle verification failed: 8");
}

// ---- System mode -----------------------------------------------------------

TEST(LauncherSystemModeTest, EachCheckEndsTheLauncherWithItsStatus) {
  // `change` spoils one thing in a setup that otherwise passes, so the status and message name the
  // step that noticed it. The rows follow the order in which LaunchSystemUpdater takes its steps.
  struct Case {
    const char* what;
    std::function<void(FakeSystemCalls*)> change;
    int status;
    std::string message;
  } cases[] = {
      {"chrooted",
       [](FakeSystemCalls* c) { c->stats["/proc/1/root/"].st_ino = 99; }, 78,
       "chrooted"},
      {"no /proc",
       [](FakeSystemCalls* c) { c->stats.erase("/proc/1/root/"); }, 71,
       "can't stat /proc/1/root: No such file or directory"},
      {"setuid", [](FakeSystemCalls* c) { c->setuid_error = EPERM; }, 77,
       "can't setuid 0: Operation not permitted"},
      {"setgid", [](FakeSystemCalls* c) { c->setgid_error = EPERM; }, 77,
       "can't setgid 0: Operation not permitted"},
      {"uname fails", [](FakeSystemCalls* c) { c->uname_error = EFAULT; }, 71,
       "can't get uname: Bad address"},
      {"old kernel", [](FakeSystemCalls* c) { c->kernel_release = "3.10.0"; },
       69, kKernelFloorMessage},
      {"release without digits",
       [](FakeSystemCalls* c) { c->kernel_release = "abc"; }, 71,
       "empty uname.release"},
      {"release without a dot",
       [](FakeSystemCalls* c) { c->kernel_release = "6"; }, 76,
       "malformed uname.release (6)"},
      {"release with another separator",
       [](FakeSystemCalls* c) { c->kernel_release = "6-rc1"; }, 76,
       "malformed uname.release (6-rc1)"},
      {"no task limit",
       [](FakeSystemCalls* c) {
         // Without the file the read fails with ENOENT, and that error is passed on.
         c->files.erase("/proc/sys/kernel/threads-max");
       },
       69, "can't get kernel.threads-max: No such file or directory"},
      {"garbled task limit",
       [](FakeSystemCalls* c) {
         // The read succeeds here but yields no digits, so the EINVAL comes from the launcher's
         // own parsing.
         c->files["/proc/sys/kernel/threads-max"] = "lots";
       },
       69, "can't get kernel.threads-max: Invalid argument"},
      {"process limit",
       [](FakeSystemCalls* c) { c->set_limit_errors[RLIMIT_NPROC] = EPERM; },
       71, "can't set rlimit 6: Operation not permitted"},
      {"stack limit",
       [](FakeSystemCalls* c) { c->set_limit_errors[RLIMIT_STACK] = EINVAL; },
       71, "can't set rlimit 3: Invalid argument"},
      {"groups", [](FakeSystemCalls* c) { c->initgroups_error = ENOMEM; }, 71,
       "can't initgroups: Cannot allocate memory"},
      {"missing folder",
       [](FakeSystemCalls* c) { c->lstat_errors["/opt/vantor"] = ENOENT; }, 77,
       "can't stat /opt/vantor: No such file or directory"},
      {"ACL unreadable",
       [](FakeSystemCalls* c) { c->acl_errors["/opt"] = EIO; }, 71,
       "couldn't get acl on /opt: Input/output error"},
      {"ACL malformed", [](FakeSystemCalls* c) { c->acls["/"] = "junk"; }, 71,
       "getting ACL tag for /"},
      {"ACL lets another user write",
       [](FakeSystemCalls* c) {
         // The length is given because the text contains zero bytes; without it the string would
         // end at the first of them.
         std::string acl("\x02\0\0\0\x02\0\x02\0\xe8\x03\0\0", 12);
         c->acls["/opt/vantor/VantorUpdater"] = acl;
       },
       78, "loose permissions (extended ACL) on /opt/vantor/VantorUpdater"},
      // The installed updater is not there in the test, so the signature
      // check cannot even open it.
      {"everything else in order", [](FakeSystemCalls*) {}, 69,
       "can't get code signing info for subprocess: 1"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].what);
    FakeSystemCalls calls;
    calls.euid = 0;
    // Both roots get the same device and inode, which is what an unchrooted process sees. The
    // "chrooted" case then changes the inode of one from 2 to 99.
    struct stat root = {};
    root.st_dev = 1;
    root.st_ino = 2;
    calls.stats["/"] = root;
    calls.stats["/proc/1/root/"] = root;
    // Has to follow the setup above, which would otherwise overwrite what the case changed.
    cases[i].change(&calls);
    const char* argv[] = {"launcher"};
    // The key plays no part in these results: the last case ends because the executable cannot be
    // opened, which is reported before the key setting is looked at, and the others end earlier.
    auto failure =
        RunLauncher(1, argv, &calls, MakeLauncherConfig(std::string(64, 'a'),
                                                        kTeam));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, cases[i].status);
    EXPECT_EQ(failure->message, cases[i].message);
    EXPECT_FALSE(calls.spawned);
  }
}

TEST(LauncherSystemModeTest, LimitsAreOnlyEverRaised) {
  FakeSystemCalls calls;
  // Both values are below their floors: 4194304 goes up to 8388608 and 16777216 to 67092480.
  calls.limits[RLIMIT_STACK] = {4 << 20, 16 << 20};
  // Both values are above the floors of 256 and 10240, so neither may change.
  calls.limits[RLIMIT_NOFILE] = {1024, 524288};
  calls.limits[RLIMIT_CORE] = {0, 0};
  calls.limits[RLIMIT_CPU] = {10, 20};
  // The floor for this one is not in the table. The 63429 expected below is the number the fake
  // gives for threads-max, and it applies to the soft and the hard limit alike.
  calls.limits[RLIMIT_NPROC] = {100, 200};
  calls.limits[RLIMIT_AS] = {RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_FALSE(RaiseResourceLimits(&calls));
  struct Expected {
    int resource;
    rlim_t soft;
    rlim_t hard;
  } expected[] = {
      {RLIMIT_STACK, 8388608, 67092480},
      {RLIMIT_NOFILE, 1024, 524288},
      // The core soft limit stays as it was.
      {RLIMIT_CORE, 0, RLIM_INFINITY},
      {RLIMIT_CPU, RLIM_INFINITY, RLIM_INFINITY},
      {RLIMIT_NPROC, 63429, 63429},
      {RLIMIT_AS, RLIM_INFINITY, RLIM_INFINITY},
      {RLIMIT_MEMLOCK, RLIM_INFINITY, RLIM_INFINITY},
  };
  // RLIMIT_MEMLOCK was not set above, so its row shows that the floor also applies to whatever the
  // fake starts with.
  for (const Expected& limit : expected) {
    SCOPED_TRACE(testing::Message() << "resource " << limit.resource);
    EXPECT_EQ(calls.limits[limit.resource].rlim_cur, limit.soft);
    EXPECT_EQ(calls.limits[limit.resource].rlim_max, limit.hard);
  }
}

// A real updater tree below a temporary folder, with the folders above it
// answered as root's by the fake.
class LauncherSystemModeTreeTest : public testing::Test {
 public:
  // Builds a fresh tree, key and configuration. It is also called between the cases of one test,
  // so it must undo whatever a case did to them.
  void SetUp() override {
    // Files made here belong to the user running the test, and the launcher refuses a path that
    // root does not own.
    if (geteuid() != 0)
      GTEST_SKIP() << "the tree must belong to root";
    // Mode 0755 has no write bit for group or others, which the path check would refuse, and still
    // lets an ordinary user walk through, which the test with uid 65534 relies on.
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    key_ = SigningKey::Generate();
    bundle_ = root_.Path("opt/VantorUpdater");
    std::filesystem::create_directories(bundle_);
    // Set explicitly, since the mode of a newly created folder depends on the umask of the test
    // process.
    chmod(root_.Path("opt").c_str(), 0755);
    WriteSignedUpdater(bundle_, key_, kUpdaterIdentifier, kTeam);
    config_ = MakeLauncherConfig(key_.PublicKeyHex(), kTeam);
    // The signature checks read real files, so both paths have to point into the temporary tree
    // and not at the installed updater.
    config_.bundle_path = bundle_;
    config_.executable_path = bundle_ + "/VantorUpdater";
    calls_.euid = 0;
    // Two zeroed entries have equal device and inode numbers, so the chroot check passes.
    calls_.stats["/"] = {};
    calls_.stats["/proc/1/root/"] = {};
  }

  // Starts system mode directly with the test flag set. The earlier spawn is cleared first, or a
  // case that is refused would still show the one before it.
  std::optional<Failure> Run() {
    calls_.spawned.reset();
    return LaunchSystemUpdater({true, false}, &calls_, config_);
  }

  // Must stay declared before `calls_`, whose initializer uses its path: members are initialized
  // in the order of their declaration.
  tsq_testing::TemporaryFolder root_;
  FakeSystemCalls calls_{root_.path()};
  SigningKey key_;
  std::string bundle_;
  LauncherConfig config_;
};

TEST_F(LauncherSystemModeTreeTest, TheVerifiedUpdaterStartsAsRoot) {
  auto failure = Run();
  ASSERT_FALSE(failure) << failure->message;
  ASSERT_TRUE(calls_.spawned);
  EXPECT_EQ(calls_.spawned->path, config_.executable_path);
  EXPECT_THAT(calls_.spawned->argv,
              ElementsAre("VantorUpdater", "--test", "--service=update",
                          "--system"));
  // Fixes the order of the calls that change the process: the user and group first, then root's
  // groups, and the spawn at the very end. The path and signature checks fall between "initgroups"
  // and "chdir" and leave no entry of their own.
  EXPECT_THAT(calls_.log,
              ElementsAre("setuid 0", "setgid 0", "initgroups root 0",
                          "chdir /", "umask 18", "alarm 0",
                          "spawn " + config_.executable_path));
}

// Each case changes one thing in the signed tree, the fake or the configuration. The number at the
// end of a signature message is the status of the check that failed, so it tells apart failures
// that share exit status 78.
TEST_F(LauncherSystemModeTreeTest, ThePathAndTheSignatureAreChecked) {
  const std::string opt = root_.Path("opt");
  struct Case {
    const char* what;
    std::function<void(LauncherSystemModeTreeTest*)> change;
    int status;
    std::string message;
  } cases[] = {
      {"group-writable folder",
       [&](LauncherSystemModeTreeTest*) { chmod(opt.c_str(), 0775); }, 72,
       "loose permissions (0775) on " + opt},
      {"sticky world-writable folder",
       [&](LauncherSystemModeTreeTest*) { chmod(opt.c_str(), 01777); }, 72,
       "loose permissions (01777) on " + opt},
      {"folder of another user",
       [&](LauncherSystemModeTreeTest*) { chown(opt.c_str(), 65534, 0); }, 78,
       "non-root user 65534 owns " + opt},
      {"link on the way",
       [&](LauncherSystemModeTreeTest* t) {
         // The folder is moved and linked from its old place, so the same files are still reached
         // through the same path and the link is the one difference.
         rename(opt.c_str(), t->root_.Path("real").c_str());
         symlink(t->root_.Path("real").c_str(), opt.c_str());
       },
       72, opt + " is a symlink"},
      {"ACL granting another user read",
       [&](LauncherSystemModeTreeTest* t) {
         // Differs from the refused ACL in the earlier test in that it is accepted, so an entry
         // for another user is not refused merely for being there. The length is needed because of
         // the zero bytes.
         t->calls_.acls[opt] =
             std::string("\x02\0\0\0\x02\0\x04\0\xe8\x03\0\0", 12);
       },
       0, ""},
      {"executable tampered",
       [](LauncherSystemModeTreeTest* t) {
         // Changes the content of the executable alone, so the first of the two signature checks
         // has to notice it and the bundle is not reached.
         tsq_testing::WriteFile(t->config_.executable_path, "#!/bin/sh\n");
       },
       78, "subprocess verification failed: 8"},
      {"extra file",
       [](LauncherSystemModeTreeTest* t) {
         // The executable is untouched and passes, so this case shows that the second check, over
         // the whole bundle, also runs.
         tsq_testing::WriteFile(t->bundle_ + "/lib/extra", "x");
         chmod((t->bundle_ + "/lib/extra").c_str(), 0644);
       },
       78, "bundle verification failed: 9"},
      {"other identifier",
       [](LauncherSystemModeTreeTest* t) {
         // Signed again with the same key, so the key matches and the identifier is what fails.
         WriteSignedUpdater(t->bundle_, t->key_, "com.example.Updater", kTeam);
       },
       78, "subprocess verification failed: 6"},
      {"other key",
       [](LauncherSystemModeTreeTest* t) {
         // The configuration keeps the key from SetUp while the tree is now signed with a new one.
         WriteSignedUpdater(t->bundle_, SigningKey::Generate(),
                            kUpdaterIdentifier, kTeam);
       },
       78, "subprocess verification failed: 4"},
      // Without a configured key, system mode never starts anything.
      {"no key",
       [](LauncherSystemModeTreeTest* t) {
         // An empty key does not set `bad_key_setting`, so this ends as a failed verification with
         // 78, unlike the next case, which ends with 69 and EINVAL, 22 on Linux.
         t->config_.requirement.public_key.clear();
       },
       78, "subprocess verification failed: 2"},
      {"key setting that is no key",
       [](LauncherSystemModeTreeTest* t) {
         // Takes over just the two fields that depend on the key; assigning the whole
         // configuration would also bring back the paths of the installed updater.
         const LauncherConfig bad = MakeLauncherConfig("xyz", kTeam);
         t->config_.requirement = bad.requirement;
         t->config_.bad_key_setting = bad.bad_key_setting;
       },
       69, "can't create requirement: 22"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].what);
    cases[i].change(this);
    auto failure = Run();
    if (cases[i].status == 0) {
      EXPECT_FALSE(failure) << failure->message;
      EXPECT_TRUE(calls_.spawned);
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->status, cases[i].status);
      EXPECT_EQ(failure->message, cases[i].message);
      EXPECT_FALSE(calls_.spawned);
    }
    // Back to the signed tree for the next case.
    std::error_code ignored;
    // When `opt` is still a folder with content, this call fails and the error is dropped;
    // remove_all below then deals with it.
    std::filesystem::remove(opt, ignored);  // the link, when it is one
    std::filesystem::remove_all(opt);
    std::filesystem::remove_all(root_.Path("real"));
    // SetUp does not touch the ACLs, so they would carry over into the next case.
    calls_.acls.clear();
    // Makes a new key and signs a new tree, and replaces `config_` as a whole, which takes back
    // changes to the key and its flag.
    SetUp();
  }
}

// The fail-closed answers to a missing or malformed key do not rest on the
// checking process being root: an ordinary user (uid 65534) checking the
// same root-owned tree gets the same statuses.
TEST_F(LauncherSystemModeTreeTest, KeyAnswersHoldForAnOrdinaryUser) {
  constexpr uid_t kOrdinaryUser = 65534;
  const struct {
    const char* what;
    std::function<void(LauncherConfig*)> change;
    int status;
  } kCases[] = {
      {"no key",
       [](LauncherConfig* config) { config->requirement.public_key.clear(); },
       78},
      {"key setting that is no key",
       [](LauncherConfig* config) {
         const LauncherConfig bad = MakeLauncherConfig("xyz", kTeam);
         config->requirement = bad.requirement;
         config->bad_key_setting = bad.bad_key_setting;
       },
       69},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // A copy, so that a change to the key does not reach the next case.
    LauncherConfig config = config_;
    c.change(&config);
    // Giving up root cannot be taken back within a process, so each case does it in a child and
    // the test itself stays root.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group has to change first: after setuid the process no longer has the right to change
      // it.
      if (setgid(kOrdinaryUser) != 0 || setuid(kOrdinaryUser) != 0 ||
          geteuid() == 0) {
        // _exit leaves without running destructors or exit handlers, so the child does not remove
        // the temporary folder that the parent still uses. The value 100 lies outside the statuses
        // the launcher gives.
        _exit(100);
      }
      // The setuid and setgid steps go to the fake and so do not make the child root again, while
      // the signature checks read the real files as the ordinary user. What the fake records stays
      // in the child's memory.
      const auto failure = LaunchSystemUpdater({true, false}, &calls_, config);
      _exit(failure ? failure->status : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this must hold before the comparison below
    // means anything.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << "100: no ordinary user";
  }
}

// The path is refused before the first Lstat, so the fake needs no setup. Status 70 marks a
// mistake in the configuration, not in the installation.
TEST(LauncherSystemModeTest, APathThatIsNotAbsoluteIsAnInternalError) {
  FakeSystemCalls calls;
  auto failure = CheckPathToUpdater("opt/VantorUpdater", &calls);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status, 70);
  EXPECT_EQ(failure->message, "path not absolute: opt/VantorUpdater");
}

// ---- The real spawn ----------------------------------------------------------

// Runs `argv` with `env` to its end; stderr goes to `stderr_path`. Signal
// SIGUSR1 is blocked in the child and descriptor 7 open, to see that the
// updater inherits neither.
int RunChild(const std::vector<std::string>& argv,
             const std::vector<std::string>& env,
             const std::string& stderr_path) {
  return tsq_testing::RunProgram(argv, {.environment = env,
                                        .stderr_path = stderr_path,
                                        .blocked_signals = {SIGUSR1},
                                        .null_descriptors = {7}});
}

// Runs the launcher for real with a probe program in the updater's place. The parent leaves a
// blocked signal, an ignored signal, an extra descriptor and an extra variable behind, and the
// probe's report shows whether any of them came through.
TEST(LauncherSpawnTest, TheUpdaterStartsCleanAndDetached) {
  tsq_testing::TemporaryFolder home;
  // The updater's path is absolute, so plain concatenation puts it below the home folder, as the
  // launcher does.
  const std::string updater = home.path() + kUpdaterExecutablePath;
  std::filesystem::create_directories(
      std::filesystem::path(updater).parent_path());
  std::filesystem::copy_file(TSQ_UPDATER_PROBE, updater);
  // The shell only sets up the launcher's own start: SIGUSR2 ignored, as a
  // careless parent might leave it.
  const int status =
      RunChild({"/bin/sh", "-c", "trap '' USR2; exec \"$0\" \"$@\"",
                TSQ_USER_MODE_LAUNCHER, "--test"},
               {"HOME=" + home.path(), "SECRET=value"}, home.Path("stderr"));
  // Status 0 means that the updater was started, not that it has finished.
  EXPECT_EQ(status, 0) << tsq_testing::ReadFile(home.Path("stderr"));
  const std::string probe =
      std::filesystem::path(updater).parent_path() / "probe.txt";
  // The launcher does not wait for the updater, so the report may appear some time after the
  // launcher has ended.
  ASSERT_TRUE(tsq_testing::WaitUntil(
      [&] { return std::filesystem::exists(probe); }));
  const std::string report = tsq_testing::ReadFile(probe);
  // The whole list of open descriptors is matched up to the line's end, so descriptor 7 would show
  // up here.
  EXPECT_THAT(report, HasSubstr("fds 0 1 2 \n"));
  for (const char* line :
       {"fd0 /dev/null\n", "fd1 /dev/null\n", "fd2 /dev/null\n",
        "arg VantorUpdater\narg --test\narg --service=update\n",
        "env PWD=/\nenv PATH=/usr/bin:/bin:/usr/sbin:/sbin\ncwd /\n",
        "umask 022\n", "session_leader yes\n",
        "SigBlk:\t0000000000000000\n"}) {
    EXPECT_THAT(report, HasSubstr(line));
  }
  // No signal is ignored any more, SIGUSR2 included, but for the C
  // library's two internal ones, whose handling it keeps to itself.
  const size_t ignored = report.find("SigIgn:\t");
  ASSERT_NE(ignored, std::string::npos);
  // "SigIgn:" and the tab take 8 characters; the 16 hexadecimal digits after them cover 64
  // signals.
  const uint64_t mask =
      std::stoull(report.substr(ignored + 8, 16), nullptr, 16);
  // Bit n - 1 stands for signal n, so 3 << 31 covers signals 32 and 33, the two that the C library
  // keeps. SIGUSR2 is signal 12 on common Linux platforms, bit 11, and would make the result
  // nonzero.
  EXPECT_EQ(mask & ~(uint64_t{3} << 31), 0u) << report;
  EXPECT_THAT(report, testing::Not(HasSubstr("SECRET")));
  EXPECT_THAT(report, testing::Not(HasSubstr("--system")));
}

// The home folder exists but holds no updater. User mode does not look for the file beforehand, so
// the failure comes from the spawn, and the output also shows the program name that ReportOutcome
// puts in front.
TEST(LauncherSpawnTest, AMissingUpdaterEndsWith69) {
  tsq_testing::TemporaryFolder home;
  const int status = RunChild({TSQ_USER_MODE_LAUNCHER}, {"HOME=" + home.path()},
                              home.Path("stderr"));
  EXPECT_EQ(status, 69);
  EXPECT_EQ(tsq_testing::ReadFile(home.Path("stderr")),
            "launcher_user_mode_for_testing: posix_spawn failed: No such file "
            "or directory\n");
}

}  // namespace
}  // namespace tsq_launcher
