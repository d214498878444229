/*
 * Creates real files, links, a FIFO and a socket in a temporary folder and checks which of them
 * open, with which errno and in which descriptor mode. A second test replaces the path of an open
 * file and reads the old content through its descriptor's name.
 */
#include "shell/core/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/temporary_folder.h"
#include "testing/unix_socket.h"

namespace tsq_shell::core {
namespace {

// Each item answers at once (a FIFO without a writer never holds the open),
// and only a regular file opens, in blocking mode.
TEST(RegularFileTest, OnlyARegularFileOpens) {
  tsq_testing::TemporaryFolder folder;
  const std::string regular = folder.Write("regular.txt", "content");
  const std::string fifo = folder.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = folder.Path("socket");
  // The socket is bound for the whole test, and the descriptor is closed at the end.
  const int listener = tsq_testing::BindUnixSocket(socket_path);
  ASSERT_GE(listener, 0);
  const std::string regular_link = folder.Path("regular-link");
  const std::string fifo_link = folder.Path("fifo-link");
  std::filesystem::create_symlink(regular, regular_link);
  std::filesystem::create_symlink(fifo, fifo_link);
  struct Case {
    std::string path;
    FinalLink link;
    int error;  // 0 when the file opens
  };
  // The errors come from different steps: ELOOP and ENXIO from open() itself, EINVAL from the type
  // check after an open that worked, and ENOENT for the empty path before any open.
  const Case cases[] = {
      {regular, FinalLink::kFollow, 0},
      {regular, FinalLink::kRefuse, 0},
      {regular_link, FinalLink::kFollow, 0},
      {regular_link, FinalLink::kRefuse, ELOOP},
      {fifo, FinalLink::kFollow, EINVAL},
      {fifo_link, FinalLink::kFollow, EINVAL},
      {socket_path, FinalLink::kFollow, ENXIO},
      {"/dev/null", FinalLink::kFollow, EINVAL},
      {"/dev/zero", FinalLink::kRefuse, EINVAL},
      {folder.path(), FinalLink::kFollow, EINVAL},
      {folder.Path("missing"), FinalLink::kFollow, ENOENT},
      {"", FinalLink::kFollow, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Clearing errno keeps a value left by the previous case from passing for this one's.
    errno = 0;
    const int fd = OpenRegularFile(c.path.c_str(), c.link);
    if (c.error != 0) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
      continue;
    }
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    // The zeroed buffer is longer than the 7 bytes of content, so the text stays terminated for
    // the string comparison.
    char buffer[16] = {};
    EXPECT_EQ(read(fd, buffer, sizeof(buffer)), 7);
    EXPECT_STREQ(buffer, "content");
    close(fd);
  }
  EXPECT_EQ(OpenRegularFileStream(fifo.c_str(), FinalLink::kFollow), nullptr);
  close(listener);
}

TEST(RegularFileTest, TheOpenFilesPathNamesThatFileWhateverThePathNamesNow) {
  tsq_testing::TemporaryFolder folder;
  const std::string path = folder.Write("doc.txt", "first");
  const int fd = OpenRegularFile(path.c_str(), FinalLink::kFollow);
  ASSERT_GE(fd, 0);
  // Unlinking removes just the name; the open descriptor keeps the file alive. The FIFO then takes
  // the name, so opening the path again could not give the old text.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  FILE* again = fopen(OpenFilePath(fd).c_str(), "rbe");
  ASSERT_NE(again, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(fread(buffer, 1, sizeof(buffer), again), 5u);
  EXPECT_STREQ(buffer, "first");
  fclose(again);
  close(fd);
}

}  // namespace
}  // namespace tsq_shell::core
