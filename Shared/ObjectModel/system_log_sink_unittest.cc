/*
 * Checks the syslog backend at three depths: the pure mapping and line format, the process log
 * mask, and a full trip through syslog(3) into a socket the test can read. A probe program makes
 * that trip, started with the folder of the private socket, a type, a subsystem, a category and a
 * text. The test then drains the socket and compares what arrived. Replacing the default sink is
 * tested on its own with a recording sink.
 */
#include "Shared/ObjectModel/system_log_sink.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Shared/ObjectModel/test/recording_system_log_sink.h"
#include "testing/temporary_folder.h"

// Passed to posix_spawn so that the probe inherits this process's environment.
extern char** environ;

namespace tsq_shared {
namespace {

TEST(SyslogSinkTest, TypesMapToPrioritiesAndLinesCarrySubsystemAndCategory) {
  EXPECT_EQ(LOG_DEBUG, SyslogSink::PriorityForType(SystemLogType::kDebug));
  EXPECT_EQ(LOG_INFO, SyslogSink::PriorityForType(SystemLogType::kInfo));
  EXPECT_EQ(LOG_ERR, SyslogSink::PriorityForType(SystemLogType::kError));
  EXPECT_EQ(LOG_CRIT, SyslogSink::PriorityForType(SystemLogType::kFault));

  EXPECT_EQ("[com.vantor.app.net/http] x",
            SyslogSink::LineFor("com.vantor.app.net", "http", "x"));
  EXPECT_EQ("[app/] x", SyslogSink::LineFor("app", "", "x"));
  // With both names empty there is no prefix, and percent sequences must come through untouched.
  EXPECT_EQ("x %s %n", SyslogSink::LineFor("", "", "x %s %n"));
}

TEST(SyslogSinkTest, TypeIsEnabledByTheProcessLogMask) {
  SyslogSink sink;
  // LOG_UPTO(LOG_ERR) admits LOG_ERR and the more severe priorities with lower numbers, LOG_CRIT
  // among them. The mask belongs to the whole process, so the old one is put back at the end to
  // keep later tests unaffected.
  int old_mask = setlogmask(LOG_UPTO(LOG_ERR));
  EXPECT_FALSE(sink.IsTypeEnabled("", "", SystemLogType::kDebug));
  EXPECT_FALSE(sink.IsTypeEnabled("", "", SystemLogType::kInfo));
  EXPECT_TRUE(sink.IsTypeEnabled("", "", SystemLogType::kError));
  EXPECT_TRUE(sink.IsTypeEnabled("", "", SystemLogType::kFault));
  setlogmask(old_mask);
}

TEST(SyslogSinkTest, DefaultSinkCanBeReplacedForATest) {
  // Taken before the override, so the last check can show that leaving the scope restored it.
  SystemLogSink* real = DefaultSystemLogSink();
  {
    test::ScopedRecordingSystemLog log;
    EXPECT_EQ(&log.sink(), DefaultSystemLogSink());
    DefaultSystemLogSink()->Write("s", "c", SystemLogType::kError, "t");
    ASSERT_EQ(1u, log.sink().lines().size());
    EXPECT_EQ("t", log.sink().lines()[0].text);
  }
  EXPECT_EQ(real, DefaultSystemLogSink());
}

// A datagram socket at FOLDER/log that stands in for the machine's /dev/log
// in the probe's own mount namespace.
class PrivateLogSocket {
 public:
  PrivateLogSocket() : folder_("tsq_syslog") {
    // Datagrams keep message boundaries, so one log line arrives as one receive. Close-on-exec
    // keeps the probe from inheriting the descriptor.
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string path = folder_.Path("log");
    // The path must fit with its terminator, hence >= and not >. On an early return bound_ stays
    // false, which the test sees through ok().
    if (fd_ < 0 || folder_.path().empty() ||
        path.size() >= sizeof(address.sun_path)) {
      return;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    bound_ =
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~PrivateLogSocket() {
    if (fd_ >= 0)
      close(fd_);
  }

  bool ok() const { return bound_; }
  const std::string& folder() const { return folder_.path(); }

  // The datagrams that have arrived, without waiting for more.
  std::vector<std::string> Received() {
    std::vector<std::string> datagrams;
    char buffer[8192];
    for (;;) {
      // MSG_DONTWAIT makes an empty socket an error instead of a wait, and that error ends the
      // loop.
      ssize_t size = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (size < 0)
        break;
      datagrams.emplace_back(buffer, static_cast<size_t>(size));
    }
    return datagrams;
  }

 private:
  // Destroyed after the destructor body has run, so the socket is closed before the folder object
  // goes away.
  tsq_testing::TemporaryFolder folder_;
  int fd_ = -1;
  bool bound_ = false;
};

// Runs the probe and answers its exit status, or -1 when it did not exit.
int RunProbe(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = TSQ_SYSLOG_PROBE_PATH;
  argv.push_back(program.data());
  // posix_spawn wants writable char pointers, and argv points straight into these strings. They
  // must stay alive and must not be resized until the spawn call returns.
  std::vector<std::string> copies = args;
  for (auto& arg : copies)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(),
                  environ) != 0) {
    return -1;
  }
  int status = 0;
  // Waiting also reaps the child. A probe ended by a signal gives -1, which no real exit status
  // can equal.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

TEST(SyslogSinkTest, WritesThroughSyslogToTheLogSocket) {
  PrivateLogSocket socket;
  ASSERT_TRUE(socket.ok()) << strerror(errno);
  struct Case {
    SystemLogType type;
    int priority;
  } const kCases[] = {
      {SystemLogType::kDebug, LOG_DEBUG},
      {SystemLogType::kInfo, LOG_INFO},
      {SystemLogType::kError, LOG_ERR},
      {SystemLogType::kFault, LOG_CRIT},
  };
  for (const Case& c : kCases) {
    int type = static_cast<int>(c.type);
    // The trailing "%s" would be altered if the text were read as a format anywhere on the way.
    std::string text = "probe line of type " + std::to_string(type) + " %s";
    int status = RunProbe({socket.folder(), std::to_string(type),
                           "com.vantor.test", "cat", text});
    // The probe exits with 77 when it cannot get a mount namespace, which skips the test instead
    // of failing it.
    if (status == 77) {
      GTEST_SKIP() << "this machine lets no process make a mount namespace, "
                      "so syslog cannot be pointed at a private socket";
    }
    ASSERT_EQ(0, status) << "type " << type;
    // The probe has exited, so its datagram is already in the socket.
    std::vector<std::string> datagrams = socket.Received();
    ASSERT_EQ(1u, datagrams.size()) << "type " << type;
    const std::string& datagram = datagrams[0];
    // A syslog datagram starts with facility and priority joined in angle brackets: LOG_USER is 8
    // and LOG_ERR is 3, so an error line begins "<11>". Other header text may follow, so the
    // message itself is searched for at any position.
    std::string priority = "<" + std::to_string(LOG_USER | c.priority) + ">";
    EXPECT_EQ(0u, datagram.find(priority)) << datagram;
    EXPECT_NE(std::string::npos, datagram.find("[com.vantor.test/cat] " + text))
        << datagram;
  }
}

}  // namespace
}  // namespace tsq_shared
