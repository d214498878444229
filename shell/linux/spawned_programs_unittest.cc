// Every program the shell starts (openers, clipboard tools, dialogs,
// browsers, a successor) gets the standard input, output and error and
// nothing else: no file, socket or pipe of the shell, whether or not the
// code that opened it asked for close-on-exec.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/core/logging.h"
#include "shell/linux/file_dialog_manager.h"
#include "shell/linux/platform_utils.h"
#include "shell/linux/preview_manager.h"
#include "shell/linux/shell_utils_linux.h"
#include "shell/linux/test/file_io_test_support.h"
#include "testing/scoped_environment.h"
#include "testing/wait_until.h"

namespace tsq_shell {
namespace {

using file_io::test::FileIOTestFolder;
using file_io::test::ReadText;
using tsq_testing::ScopedEnvironment;

// Opens the dialog program directly, with a display assumed.
class DialogRunner : public FileDialogManager {
 public:
  bool Run(const std::string& program) {
    std::string output;
    return RunDialog({program}, &output);
  }

 protected:
  bool HasDisplay() override { return true; }
};

TEST(SpawnedProgramsTest, GetOnlyTheStandardDescriptors) {
  FileIOTestFolder folder;
  const std::string bin = folder.Path("bin");
  std::filesystem::create_directories(bin);
  // The stand-in answers to every name the shell starts programs by.
  for (const char* name : {"xdg-open", "xclip", "zenity"}) {
    std::filesystem::create_symlink(TSQ_DESCRIPTOR_REPORT, bin + "/" + name);
  }
  const std::string report = folder.Path("report");
  ScopedEnvironment environment("PATH", bin);
  environment.Set("TSQ_DESCRIPTOR_REPORT", report.c_str());
  environment.Set("DISPLAY", ":0");
  environment.Set("WAYLAND_DISPLAY", nullptr);

  // What the shell holds while it runs: its log, and descriptors that
  // libraries opened without close-on-exec.
  const std::string logs = folder.Path("logs");
  std::filesystem::create_directories(logs);
  ASSERT_TRUE(core::InitLogging("browser", core::INFO, 100000, logs.c_str()));
  const int plain_file = open("/dev/null", O_RDONLY);
  const int plain_socket = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(plain_file, 0);
  ASSERT_GE(plain_socket, 0);
  const std::string document = folder.Path("document.txt");
  file_io::test::WriteText(document, "x");

  core::PlatformUtils platform;
  PreviewManager::OSAccess os;
  shell_utils::PosixSpawnLauncher launcher;
  DialogRunner dialogs;
  // Each way in starts the stand-in once; those that hand back the child's
  // id leave the reaping to the test.
  struct Path {
    const char* name;
    std::function<pid_t()> start;
  } paths[] = {
      {"opener",
       [&] { return platform.OpenFileWithDefaultApp(document.c_str()) ? 0 : -1; }},
      {"clipboard",
       [&] {
         platform.CopyStringToClipboard("copied");
         return 0;
       }},
      {"dialog", [&] { dialogs.Run("zenity"); return 0; }},
      {"browser",
       [&] {
         pid_t pid = -1;
         return os.SpawnProcess({TSQ_DESCRIPTOR_REPORT}, &pid) ? pid : -1;
       }},
      {"successor",
       [&] {
         return launcher.Launch(TSQ_DESCRIPTOR_REPORT, {"successor"});
       }},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    std::filesystem::remove(report);
    const pid_t pid = path.start();
    ASSERT_GE(pid, 0);
    ASSERT_TRUE(tsq_testing::WaitUntil(
        [&] { return std::filesystem::exists(report); }));
    EXPECT_EQ("0\n1\n2\n", ReadText(report));
    if (pid > 0) {
      int status = 0;
      EXPECT_EQ(pid, waitpid(pid, &status, 0));
    }
  }
  close(plain_file);
  close(plain_socket);
  core::ShutdownLogging();
}

}  // namespace
}  // namespace tsq_shell
