#include "shell/linux/update_agent.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "gtest/gtest.h"
#include "testing/file_contents.h"
#include "testing/scoped_environment.h"
#include "testing/temporary_folder.h"
#include "testing/wait_until.h"

namespace tsq_shell::update_agent {
namespace {

constexpr uid_t kOrdinaryUser = 65534;

// The start-up registration of an ordinary user's shell needs no rights
// beyond the user's own: it leaves the empty activity ticket in the user's
// data folder and returns at once, whatever becomes of the updater's
// installation. Run in a child as uid 65534 when the test runs as root.
TEST(UpdateAgentTest, StartUpRegistrationWorksForAnOrdinaryUser) {
  tsq_testing::TemporaryFolder home;
  ASSERT_FALSE(home.path().empty());
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(home.path().c_str(), kOrdinaryUser, kOrdinaryUser), 0);
  }
  const std::string data = home.Path("data");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (root && (setgid(kOrdinaryUser) != 0 || setuid(kOrdinaryUser) != 0))
      _exit(100);
    if (geteuid() == 0)
      _exit(101);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    TSQRegisterWithLumaro();
    const std::string ticket = ActivityTicketPath();
    const bool written = tsq_testing::WaitUntil(
        [&] { return access(ticket.c_str(), F_OK) == 0; });
    _exit(written ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0) << "100: no ordinary user; 1: no ticket";

  std::string ticket;
  {
    tsq_testing::ScopedEnvironment data_home("XDG_DATA_HOME", data.c_str());
    ticket = ActivityTicketPath();
  }
  ASSERT_EQ(ticket.rfind(data + "/", 0), 0u) << ticket;
  EXPECT_EQ(tsq_testing::ReadFile(ticket), "");
  struct stat info = {};
  ASSERT_EQ(stat(ticket.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, root ? kOrdinaryUser : geteuid());
}

}  // namespace
}  // namespace tsq_shell::update_agent
