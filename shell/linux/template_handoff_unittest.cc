#include "shell/linux/template_handoff.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "shell/linux/test/file_io_test_support.h"
#include "testing/scoped_environment.h"

namespace tsq_shell::template_handoff {
namespace {

// A private folder of the test's own, and the URLs a listener received.
class TemplateHandoffTest : public ::testing::Test {
 protected:
  TemplateHandoffTest() {
    char pattern[] = "/tmp/tsq_handoff_XXXXXX";
    folder_ = mkdtemp(pattern);
    path_ = folder_ + "/templates";
  }
  ~TemplateHandoffTest() override {
    unlink(path_.c_str());
    const std::string command = "rm -rf '" + folder_ + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }

  Listener::UrlCallback Collect() {
    return [this](const std::string& url) {
      std::lock_guard<std::mutex> lock(mu_);
      urls_.push_back(url);
      cv_.notify_all();
    };
  }

  std::vector<std::string> WaitForUrls(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20),
                 [&] { return urls_.size() >= count; });
    return urls_;
  }

  std::string folder_;
  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> urls_;
};

TEST_F(TemplateHandoffTest, UrlsReachTheRunningShellOneALine) {
  Listener listener;
  ASSERT_TRUE(listener.Start(path_, Collect()));
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_TRUE(SendToRunningShell(
      path_, {"tsq-template://basic/a", "tsq-template://b c"}));
  // A URL with a line break would become two; it is not sent.
  EXPECT_TRUE(SendToRunningShell(path_, {"tsq-template://x\nevil", "last"}));
  EXPECT_EQ(WaitForUrls(3),
            (std::vector<std::string>{"tsq-template://basic/a",
                                      "tsq-template://b c", "last"}));
  // A second shell does not take the socket over.
  Listener second;
  EXPECT_FALSE(second.Start(path_, Collect()));
  listener.Stop();
  EXPECT_NE(access(path_.c_str(), F_OK), 0) << "the socket is removed";
  EXPECT_FALSE(SendToRunningShell(path_, {"tsq-template://late"}));
}

// Writes |text| to the listening socket as it is, then closes.
bool WriteRaw(const std::string& path, const std::string& text) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  bool written = fd >= 0 &&
                 connect(fd, reinterpret_cast<sockaddr*>(&address),
                         sizeof(address)) == 0 &&
                 send(fd, text.data(), text.size(), MSG_NOSIGNAL) ==
                     static_cast<ssize_t>(text.size());
  if (fd >= 0)
    close(fd);
  return written;
}

TEST_F(TemplateHandoffTest, ALineCutShortIsNotTakenForAUrl) {
  Listener listener;
  ASSERT_TRUE(listener.Start(path_, Collect()));
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"no line break at the end", "tsq-template://whole\ntsq-template://cu"},
      // The listener reads 64 KiB of one message at most.
      {"over the size limit", "tsq-template://first\ntsq-template://" +
                                  std::string(70000, 'x') + "\n"},
  };
  size_t expected_count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteRaw(path_, c.text));
    // A complete hand-over afterwards marks the end of the one before: the
    // listener takes its connections one after another.
    ASSERT_TRUE(SendToRunningShell(path_, {"tsq-template://next"}));
    expected_count += 2;
    std::vector<std::string> urls = WaitForUrls(expected_count);
    ASSERT_EQ(urls.size(), expected_count);
    EXPECT_EQ(urls[expected_count - 1], "tsq-template://next");
  }
  EXPECT_EQ(WaitForUrls(4),
            (std::vector<std::string>{
                "tsq-template://whole", "tsq-template://next",
                "tsq-template://first", "tsq-template://next"}));
}

TEST_F(TemplateHandoffTest, OtherUsersAreNeitherHeardNorAnswered) {
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  Listener listener;
  ASSERT_TRUE(listener.Start(path_, Collect()));
  // Open the way for the other user, so only the peer check stands.
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another user's process: the shell it reaches is not its own.
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(2);
    if (SendToRunningShell(path_, {"tsq-template://from-nobody"}))
      _exit(3);
    // Written straight to the socket, without the sender's own check.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s",
                  path_.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)))
      _exit(4);
    // The listener may refuse and close the connection before or while this
    // is written, so the write may fail; what counts is that nothing of it
    // is heard (below).
    const char kMessage[] = "tsq-template://from-nobody\n";
    ssize_t ignored = send(fd, kMessage, sizeof(kMessage) - 1, MSG_NOSIGNAL);
    (void)ignored;
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // This user's own hand-over still gets through, and alone.
  EXPECT_TRUE(SendToRunningShell(path_, {"tsq-template://mine"}));
  EXPECT_EQ(WaitForUrls(1), std::vector<std::string>{"tsq-template://mine"});
}

TEST_F(TemplateHandoffTest, ALeftOverSocketIsReplaced) {
  // A socket file nobody listens on, as a shell that was killed leaves it.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s",
                path_.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
            0);
  close(fd);
  EXPECT_FALSE(SendToRunningShell(path_, {"tsq-template://a"}));
  Listener listener;
  ASSERT_TRUE(listener.Start(path_, Collect()));
  EXPECT_TRUE(SendToRunningShell(path_, {"tsq-template://a"}));
  EXPECT_EQ(WaitForUrls(1), std::vector<std::string>{"tsq-template://a"});
}

TEST_F(TemplateHandoffTest, TheSocketLivesInAPrivateFolder) {
  const std::string runtime = folder_ + "/runtime";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  tsq_testing::ScopedEnvironment runtime_variable("XDG_RUNTIME_DIR", runtime);
  EXPECT_EQ(SocketPath(), runtime + "/com.vantor.Tessary.templates");

  // A runtime folder others may enter is not used; the private folder under
  // TMPDIR is made instead.
  ASSERT_EQ(chmod(runtime.c_str(), 0777), 0);
  tsq_testing::ScopedEnvironment tmp_variable("TMPDIR", folder_);
  const std::string private_folder =
      folder_ + "/tessary-" + std::to_string(getuid());
  EXPECT_EQ(SocketPath(), private_folder + "/com.vantor.Tessary.templates");
  struct stat info;
  ASSERT_EQ(lstat(private_folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Someone else's (here: a link) private folder is refused.
  ASSERT_EQ(rmdir(private_folder.c_str()), 0);
  ASSERT_EQ(symlink(runtime.c_str(), private_folder.c_str()), 0);
  EXPECT_EQ(SocketPath(), "");
}

}  // namespace
}  // namespace tsq_shell::template_handoff
