#include "shell/core/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/log.h"
#include "shell/core/string_utils.h"
#include "shell/core/time_utils.h"

namespace tsq_shell::core {
namespace {

// The prefix of a line logged from source "f", line 1: "I0314 09:05:07 f:1] ".
constexpr size_t kShortPrefixLength = 20;

// A file that can't be opened gives an empty string, so a missing log looks the same as an empty
// one here; tests that care check existence or size instead.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The newline is dropped, and a final newline adds no empty entry: "a\nb\n" gives two lines. An
// empty line in the middle is kept.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Whether line starts with a severity letter of letters and the time stamp,
// "I0314 09:05:07 ", 15 characters.
bool HasTimeStamp(const std::string& line, const char* letters) {
  // In the shape a '0' stands for any digit, and the other characters must match exactly. Index 0
  // is skipped by the loop because the severity letter was checked against letters. sizeof counts
  // the closing NUL, hence 16 - 1 = 15.
  const char kShape[] = "L0000 00:00:00 ";
  if (line.size() < sizeof(kShape) - 1 || !strchr(letters, line[0]))
    return false;
  for (size_t i = 1; i < sizeof(kShape) - 1; ++i) {
    if (kShape[i] == '0' ? !IsDigit(line[i]) : line[i] != kShape[i])
      return false;
  }
  return true;
}

// Returns -1 when stat fails, which keeps a missing file apart from an empty one of size 0.
int64_t FileSize(const std::string& path) {
  struct stat info = {};
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// Gives each test its own log folder and leaves no logger behind.
class LoggingTest : public testing::Test {
 protected:
  void SetUp() override {
    // InitLogging refuses to run while a logger is installed, so one left over from elsewhere in
    // the process must go first.
    ShutdownLogging();
    std::string pattern = testing::TempDir() + "/tsq_logging_XXXXXX";
    // mkdtemp replaces the X characters inside pattern itself, so afterwards pattern holds the
    // name of the real folder.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    log_path_ = folder_ + "/browser.log";
  }

  void TearDown() override {
    // Shutting down comes before the removal, since the logger may still have buffered lines and
    // an end marker to write into the folder.
    ShutdownLogging();
    std::filesystem::remove_all(folder_);
  }

  // Reads browser.log only, so it suits tests that start the logger with type "browser". The flush
  // brings buffered lines to the file first.
  std::vector<std::string> FlushAndReadLines() {
    FlushLog();
    return SplitLines(ReadWholeFile(log_path_));
  }

  std::string folder_;
  std::string log_path_;
};

// The expected prefix depends on the clock, so the test takes the time before and after logging
// and accepts a line stamped with any second in that range.
TEST_F(LoggingTest, LinePrefixIsExact) {
  ASSERT_TRUE(
      InitLogging("browser", INFO, DefaultLogSizeLimit(), folder_.c_str()));
  const struct tm before = GetCurrentTimeStruct();
  LogMessage("some/dir/source.cc", 42, ERROR)
      << "text " << 7 << ' ' << 2.5 << " " << std::string("end");
  // __LINE__ + 1 is the line of the macro call just below; the two must stay adjacent.
  const int macro_line = __LINE__ + 1;
  TSQ_LOG(WARNING) << "from the macro";
  LogMessage("f", 1) << "default severity";
  const struct tm after = GetCurrentTimeStruct();

  const std::vector<std::string> lines = FlushAndReadLines();
  // The session start marker comes first, followed by the three lines logged above.
  ASSERT_EQ(lines.size(), 4u);

  auto prefix_at = [](const struct tm& t, char letter, const char* file,
                      int line) {
    char buffer[256];
    // tm_mon counts from 0, so March is 2 and needs the + 1 to print as 03.
    snprintf(buffer, sizeof(buffer), "%c%02d%02d %02d:%02d:%02d %s:%d] ",
             letter, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
             file, line);
    return std::string(buffer);
  };
  // Every second from before to after: a loaded machine may take more than
  // one between them.
  std::vector<struct tm> seconds;
  // mktime may rewrite the struct it is given. Working on copies keeps before intact for the
  // failure message further down.
  struct tm first_copy = before;
  struct tm last_copy = after;
  const time_t last = mktime(&last_copy);
  // Steps through the range one second at a time, both ends included: from 09:05:07 to 09:05:09
  // gives three candidates, and equal times give one.
  for (time_t t = mktime(&first_copy); t <= last; ++t) {
    struct tm local = {};
    localtime_r(&t, &local);
    seconds.push_back(local);
  }
  ASSERT_FALSE(seconds.empty());
  auto expect_line = [&](const std::string& actual, char letter,
                         const char* file, int line, const std::string& text) {
    // The whole line has to equal one candidate, so a wrong letter, file, line number or text
    // fails for every second tried.
    bool matched = false;
    for (const struct tm& t : seconds)
      matched = matched || actual == prefix_at(t, letter, file, line) + text;
    EXPECT_TRUE(matched) << "line: " << actual << "\nexpected: "
                         << prefix_at(before, letter, file, line) + text;
  };
  EXPECT_TRUE(HasTimeStamp(lines[0], "I")) << lines[0];
  // Skips the 15 characters of the stamp. The line number after the colon is left open, so edits
  // to logging.cc don't break the test.
  EXPECT_TRUE(lines[0].substr(15).starts_with("shell/core/logging.cc:"))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with("] Session start Mac")) << lines[0];
  expect_line(lines[1], 'E', "some/dir/source.cc", 42, "text 7 2.5 end");
  expect_line(lines[2], 'W', "shell/core/logging_unittest.cc", macro_line,
              "from the macro");
  expect_line(lines[3], 'I', "f", 1, "default severity");
}

// Pins the exact texts and the default limit, so that a change to any of them shows up here and
// not only in whatever reads the log.
TEST_F(LoggingTest, MarkersAndConstants) {
  EXPECT_STREQ(GetSessionStartMarker(), "Session start Mac");
  EXPECT_STREQ(GetSessionEndMarker(), "Session end");
  EXPECT_STREQ(GetLogLineStartFormat(), "%c%02d%02d %02d:%02d:%02d %s:%d] ");
  EXPECT_EQ(DefaultLogSizeLimit(), 4096000);
  EXPECT_STREQ(LogSeverityNames[INFO], "INFO");
  EXPECT_STREQ(LogSeverityNames[WARNING], "WARNING");
  EXPECT_STREQ(LogSeverityNames[ERROR], "ERROR");
  EXPECT_STREQ(LogSeverityNames[FATAL], "FATAL");
}

// Starts a new logger for each minimum severity and compares the counters, the file before
// shutdown and the file after it with one table.
TEST_F(LoggingTest, SeverityFilteringAndMarkers) {
  struct Case {
    LogSeverity minimum;
    // Which of INFO, WARNING, ERROR, FATAL reach the file.
    bool written[4];
  };
  const Case kCases[] = {
      {INFO, {true, true, true, true}},
      {WARNING, {false, true, true, true}},
      {ERROR, {false, false, true, true}},
      {FATAL, {false, false, false, true}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "minimum " << c.minimum);
    // A kept file is appended to, so lines of the previous case would otherwise be found again in
    // this one.
    std::filesystem::remove(log_path_);
    ASSERT_TRUE(InitLogging("browser", c.minimum, DefaultLogSizeLimit(),
                            folder_.c_str()));
    for (int severity = INFO; severity <= FATAL; ++severity) {
      LogMessage("f", 1, static_cast<LogSeverity>(severity))
          << "line of " << LogSeverityNames[severity];
    }
    for (int severity = INFO; severity <= FATAL; ++severity) {
      // The start marker counts as an INFO line. With the minimum at INFO the INFO count is
      // therefore 1 + 1 = 2; with WARNING it is 0 + 0.
      const uint32_t expected =
          c.written[severity] + (severity == INFO && c.minimum == INFO);
      EXPECT_EQ(GetLogSeverityCount(static_cast<LogSeverity>(severity)),
                expected);
    }
    // ERROR and FATAL reach the disk at once, without a flush.
    const std::string unflushed = ReadWholeFile(log_path_);
    EXPECT_EQ(unflushed.find("line of ERROR") != std::string::npos,
              c.written[ERROR]);
    EXPECT_EQ(unflushed.find("line of FATAL") != std::string::npos,
              c.written[FATAL]);
    // Closing the logger brings the buffered INFO and WARNING lines to the file and adds the end
    // marker, both of which the checks below rely on.
    ShutdownLogging();

    const std::string text = ReadWholeFile(log_path_);
    for (int severity = INFO; severity <= FATAL; ++severity) {
      // The "] " in front and the newline behind pin the text as a complete message that directly
      // follows its prefix.
      const std::string needle =
          std::string("] line of ") + LogSeverityNames[severity] + "\n";
      EXPECT_EQ(text.find(needle) != std::string::npos, c.written[severity])
          << needle;
    }
    // Both markers are INFO lines, so a higher minimum filters them out like other INFO lines.
    const bool markers = c.minimum == INFO;
    EXPECT_EQ(text.find("] Session start Mac\n") != std::string::npos, markers);
    EXPECT_EQ(text.find("] Session end\n") != std::string::npos, markers);
  }
}

// The type is matched as a whole and with its case: "browser" gets a file while "Browser" gets
// none. A limit of 0 refuses even a type that logs.
TEST_F(LoggingTest, OnlyLoggingProcessTypesGetAFile) {
  struct Case {
    const char* type;
    int limit;
    bool opened;
  };
  const Case kCases[] = {
      {"browser", 100, true},
      {"tsq-browser", 100, true},
      {"tsq-renderer", 100, true},
      {"renderer", 100, true},
      {"zygote", 100, true},
      {"gpu-process", 100, false},
      {"utility", 100, false},
      {"Browser", 100, false},
      {"", 100, false},
      {nullptr, 100, false},
      {"browser", 0, false},
  };
  for (const Case& c : kCases) {
    // A std::string can't be built from a null pointer, so the null case gets a printable name for
    // the trace.
    const std::string type = c.type ? c.type : "(null)";
    SCOPED_TRACE(type);
    EXPECT_EQ(InitLogging(c.type, INFO, c.limit, folder_.c_str()), c.opened);
    // The named file and nothing else.
    const std::vector<std::string> expected = {type + ".log"};
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      files.push_back(entry.path().filename());
    // Comparing the complete listing catches a stray file as well as a missing one. A refused type
    // must leave the folder empty.
    EXPECT_EQ(files, c.opened ? expected : std::vector<std::string>());
    // Needed after refused cases too, because a failed init can leave a logger without a file that
    // would block the next case.
    ShutdownLogging();
    for (const std::string& file : files)
      std::filesystem::remove(folder_ + "/" + file);
  }
}

// The second call differs in type, minimum, limit and folder, so taking over any one of them would
// show in the checks below.
TEST_F(LoggingTest, SecondInitLeavesTheFirstLoggerAlone) {
  ASSERT_TRUE(
      InitLogging("browser", INFO, DefaultLogSizeLimit(), folder_.c_str()));
  const std::string other = folder_ + "/other";
  std::filesystem::create_directory(other);
  EXPECT_FALSE(InitLogging("renderer", ERROR, 10, other.c_str()));
  // Had the minimum moved to ERROR, this INFO line would be dropped; had the limit become 10, the
  // file would have been emptied and the reset count raised.
  LogMessage("f", 1, INFO) << "still verbose";
  EXPECT_EQ(GetLogResetCount(), 0u);
  const std::vector<std::string> lines = FlushAndReadLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(kShortPrefixLength), "still verbose");
  EXPECT_FALSE(std::filesystem::exists(other + "/renderer.log"));
}

// A failed open still occupies the logger slot. Only ShutdownLogging frees it, after which an init
// with a good folder works again.
TEST_F(LoggingTest, FailedOpenBlocksLaterInitsUntilShutdown) {
  const std::string missing = folder_ + "/does/not/exist";
  const char* kBadFolders[] = {"", nullptr, missing.c_str()};
  for (const char* bad : kBadFolders) {
    SCOPED_TRACE(bad ? bad : "(null)");
    EXPECT_FALSE(InitLogging("browser", INFO, 1000, bad));
    // A logger without a file is installed: further inits fail.
    EXPECT_FALSE(InitLogging("browser", INFO, 1000, folder_.c_str()));
    LogMessage("f", 1, ERROR) << "dropped";
    // A line that reaches no file isn't counted either.
    EXPECT_EQ(GetLogSeverityCount(ERROR), 0u);
    ShutdownLogging();
    EXPECT_FALSE(std::filesystem::exists(log_path_));
  }
  EXPECT_TRUE(InitLogging("browser", INFO, 1000, folder_.c_str()));
}

// Covers both times without a logger, before the first init and after shutdown. Such lines are
// dropped for good and not held back for the next logger.
TEST_F(LoggingTest, LinesWithoutALoggerAreDropped) {
  ShutdownLogging();  // No logger: nothing happens.
  LogMessage("f", 1, FATAL) << "before init";
  EXPECT_EQ(GetLogResetCount(), 0u);
  EXPECT_EQ(GetLogSeverityCount(FATAL), 0u);
  ASSERT_TRUE(InitLogging("browser", INFO, 1000, folder_.c_str()));
  ShutdownLogging();
  LogMessage("f", 1, FATAL) << "after shutdown";
  const std::string text = ReadWholeFile(log_path_);
  EXPECT_EQ(text.find("before init"), std::string::npos);
  EXPECT_EQ(text.find("after shutdown"), std::string::npos);
  EXPECT_EQ(SplitLines(text).size(), 2u);  // the two markers
}

// The platform layer's lines reach the file while a logger exists, each
// with its severity and source; without one they go to stderr.
TEST_F(LoggingTest, PlatformLinesJoinTheLogWhileItExists) {
  ASSERT_TRUE(
      InitLogging("browser", INFO, DefaultLogSizeLimit(), folder_.c_str()));
  // Holds the line number of the kError call just below, which the logged source must show; keep
  // the two adjacent.
  const int logged_at = __LINE__ + 1;
  TSQ_PLATFORM_LOG(kError, "The browser was lost: a test");
  TSQ_PLATFORM_LOG(kWarning, "a warning");
  TSQ_PLATFORM_LOG(kInfo, "an info line");
  const std::vector<std::string> lines = FlushAndReadLines();
  ASSERT_EQ(lines.size(), 4u);
  // Begins with the space that ends the time stamp, so the check covers everything after the stamp
  // without depending on the clock.
  const std::string source_and_text =
      " shell/core/logging_unittest.cc:" + std::to_string(logged_at) +
      "] The browser was lost: a test";
  EXPECT_EQ(lines[1].substr(0, 1), "E");
  EXPECT_TRUE(lines[1].ends_with(source_and_text)) << lines[1];
  EXPECT_EQ(lines[2].substr(0, 1), "W") << lines[2];
  EXPECT_EQ(lines[3].substr(0, 1), "I") << lines[3];
  ShutdownLogging();
  // The capture starts after shutdown, so it holds just the line that no longer has a logger to go
  // to. That line arrives without prefix or stamp.
  testing::internal::CaptureStderr();
  TSQ_PLATFORM_LOG(kError, "after shutdown");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "after shutdown\n");
  EXPECT_EQ(ReadWholeFile(log_path_).find("after shutdown"), std::string::npos);
}

// The file must end up at the same place as without the slash. The single line is the ERROR line,
// read without a flush because ERROR is written at once.
TEST_F(LoggingTest, FolderWithTrailingSlash) {
  const std::string with_slash = folder_ + "/";
  ASSERT_TRUE(InitLogging("zygote", ERROR, 1000, with_slash.c_str()));
  LogMessage("f", 1, ERROR) << "x";
  EXPECT_EQ(SplitLines(ReadWholeFile(folder_ + "/zygote.log")).size(), 1u);
}

// The limit itself still counts as fitting: 1000 existing bytes stay and 1001 are emptied. This
// start-up check looks at the old size alone.
TEST_F(LoggingTest, ExistingFileIsEmptiedOnlyWhenLargerThanTheLimit) {
  constexpr int kLimit = 1000;
  struct Case {
    int existing_size;
    bool kept;
  };
  const Case kCases[] = {
      {0, true},
      {kLimit - 1, true},
      {kLimit, true},
      {kLimit + 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "existing size " << c.existing_size);
    {
      // The enclosing block closes the stream, and so writes its bytes out, before InitLogging
      // looks at the size.
      std::ofstream out(log_path_, std::ios::binary | std::ios::trunc);
      out << std::string(c.existing_size, 'o');
    }
    // With the minimum at ERROR no marker is written, so the file shows what
    // the start-up did to it.
    ASSERT_TRUE(InitLogging("browser", ERROR, kLimit, folder_.c_str()));
    EXPECT_EQ(FileSize(log_path_), c.kept ? c.existing_size : 0);
    // Emptying the file at start-up is not counted as a reset; the counter covers restarts caused
    // by logged lines.
    EXPECT_EQ(GetLogResetCount(), 0u);
    ShutdownLogging();
  }

  // A kept file is appended to.
  {
    std::ofstream out(log_path_, std::ios::binary | std::ios::trunc);
    out << "old\n";
  }
  ASSERT_TRUE(InitLogging("browser", ERROR, kLimit, folder_.c_str()));
  LogMessage("f", 1, ERROR) << "new";
  const std::vector<std::string> lines = FlushAndReadLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "old");
  EXPECT_EQ(lines[1].substr(kShortPrefixLength), "new");
}

// Fills the file to the last byte and then logs one more line, to show on which side of the limit
// the restart happens.
TEST_F(LoggingTest, LineReachingTheLimitExactlyIsKept) {
  constexpr int kLimit = 300;
  ASSERT_TRUE(InitLogging("browser", INFO, kLimit, folder_.c_str()));
  LogMessage("f", 1, WARNING) << "first";
  FlushLog();
  // The size of the marker line depends on a line number in logging.cc, so it is measured instead
  // of assumed.
  const int64_t used = FileSize(log_path_);
  ASSERT_GT(used, 0);
  // Leaves more than 40 bytes free, of which the next line needs 21 for prefix and newline.
  // Without that room the unsigned fill below would wrap to a huge value.
  ASSERT_LT(used + 40, kLimit);

  // Prefix, text and newline fill the file to the limit exactly.
  const size_t fill = kLimit - used - kShortPrefixLength - 1;
  LogMessage("f", 1, ERROR) << std::string(fill, 'x');
  EXPECT_EQ(FileSize(log_path_), kLimit);
  EXPECT_EQ(GetLogResetCount(), 0u);
  EXPECT_EQ(GetLogSeverityCount(INFO), 1u);
  EXPECT_EQ(GetLogSeverityCount(WARNING), 1u);
  EXPECT_EQ(GetLogSeverityCount(ERROR), 1u);

  // One byte more than the room left: the file is emptied first.
  LogMessage("f", 1, FATAL) << "";
  EXPECT_EQ(GetLogResetCount(), 1u);
  // A restart clears the severity counters along with the file, so they describe what the file
  // holds now. The FATAL line that caused it is counted afterwards.
  EXPECT_EQ(GetLogSeverityCount(INFO), 0u);
  EXPECT_EQ(GetLogSeverityCount(WARNING), 0u);
  EXPECT_EQ(GetLogSeverityCount(ERROR), 0u);
  EXPECT_EQ(GetLogSeverityCount(FATAL), 1u);
  const std::vector<std::string> lines = FlushAndReadLines();
  // The start marker isn't written again after a restart; the line that caused it stands alone.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), kShortPrefixLength);
  EXPECT_EQ(lines[0][0], 'F');
}

// Checks the restart at the real default limit, using lines of a round size so that the number
// that fits can be worked out.
TEST_F(LoggingTest, DefaultLimitRestartsTheFile) {
  ASSERT_TRUE(
      InitLogging("browser", INFO, DefaultLogSizeLimit(), folder_.c_str()));
  FlushLog();
  const int64_t start = FileSize(log_path_);
  // Every line takes 1000 bytes with its prefix and newline.
  const std::string text(1000 - kShortPrefixLength - 1, 'z');
  // The division rounds down. With a marker of 70 bytes, (4096000 - 70) / 1000 gives 4095 lines
  // and a file of 4095070 bytes, so the next line no longer fits.
  const int64_t fitting = (DefaultLogSizeLimit() - start) / 1000;
  for (int64_t i = 0; i < fitting; ++i)
    LogMessage("f", 1, INFO) << text;
  FlushLog();
  EXPECT_EQ(FileSize(log_path_), start + fitting * 1000);
  EXPECT_LE(FileSize(log_path_), DefaultLogSizeLimit());
  EXPECT_EQ(GetLogResetCount(), 0u);
  // The extra one is the start marker.
  EXPECT_EQ(GetLogSeverityCount(INFO), static_cast<uint32_t>(fitting + 1));

  LogMessage("f", 1, INFO) << text;
  FlushLog();
  EXPECT_EQ(GetLogResetCount(), 1u);
  EXPECT_EQ(FileSize(log_path_), 1000);
  EXPECT_EQ(GetLogSeverityCount(INFO), 1u);
}

// The descriptor of this process that has the file at `path` open, or -1.
int DescriptorOf(const std::string& path) {
  // Files are matched by device and inode, which stay the same whatever path a descriptor was
  // opened with.
  struct stat file = {};
  if (stat(path.c_str(), &file) != 0)
    return -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat open_file = {};
    // fstat can fail for a listed descriptor that has been closed since; such an entry is passed
    // over.
    if (fstat(fd, &open_file) == 0 && open_file.st_dev == file.st_dev &&
        open_file.st_ino == file.st_ino) {
      return fd;
    }
  }
  return -1;
}

int ModeOf(const std::string& path) {
  // The mask removes the file type and keeps the permission and special bits: 0100600 becomes
  // 0600. A failed stat gives -1, which equals no mode.
  struct stat info = {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777)
                                        : -1;
}

// In verbose mode the log holds every URL the user visits: only the user may
// read it, whatever modes an older version left, and no program the shell
// starts inherits its descriptor, also after the file was emptied.
TEST_F(LoggingTest, LogIsPrivateAndNotInherited) {
  constexpr int kLimit = 1000;
  struct Case {
    const char* name;
    int existing_size;  // -1: no file yet
  };
  const Case kCases[] = {
      {"new file", -1},
      {"kept file", 10},
      {"emptied file", kLimit + 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // mkdtemp creates the folder with mode 0700, so it is opened up first; otherwise the check for
    // 0700 would pass without the logger doing anything.
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    unlink(log_path_.c_str());
    if (c.existing_size >= 0) {
      // The temporary stream is closed at the end of the statement, so the file is complete before
      // its mode changes and the logger opens it.
      std::ofstream(log_path_) << std::string(c.existing_size, 'o');
      ASSERT_EQ(chmod(log_path_.c_str(), 0644), 0);
    }
    ASSERT_TRUE(InitLogging("browser", INFO, kLimit, folder_.c_str()));
    EXPECT_EQ(ModeOf(folder_), 0700);
    EXPECT_EQ(ModeOf(log_path_), 0600);
    int fd = DescriptorOf(log_path_);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);

    // Past the limit the file is emptied and opened again.
    LogMessage("f", 1, INFO) << std::string(kLimit, 'x');
    ASSERT_EQ(GetLogResetCount(), 1u);
    EXPECT_EQ(ModeOf(log_path_), 0600);
    // Looked up again because the restarted file may have a different descriptor, which needs its
    // own close-on-exec flag.
    fd = DescriptorOf(log_path_);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ShutdownLogging();
  }
}

// The limit decides when to restart, not how long a line may be. An oversized line is neither cut
// nor dropped.
TEST_F(LoggingTest, LineLongerThanTheLimitIsWrittenWhole) {
  constexpr int kLimit = 100;
  ASSERT_TRUE(InitLogging("browser", ERROR, kLimit, folder_.c_str()));
  const std::string huge(250, 'h');
  LogMessage("f", 1, ERROR) << huge;
  // The reset is counted even though the file was still empty, because 271 bytes exceed the limit
  // of 100 on their own.
  EXPECT_EQ(GetLogResetCount(), 1u);
  EXPECT_EQ(FileSize(log_path_),
            static_cast<int64_t>(kShortPrefixLength + huge.size() + 1));
  LogMessage("f", 1, ERROR) << "small";
  // The 271 bytes already there are over the limit, so even a 26-byte line starts the file afresh.
  EXPECT_EQ(GetLogResetCount(), 2u);
  const std::vector<std::string> lines = FlushAndReadLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(kShortPrefixLength), "small");
}

TEST_F(LoggingTest, LineEndsAtItsFirstNul) {
  ASSERT_TRUE(InitLogging("browser", ERROR, 1000, folder_.c_str()));
  // The length 14 is 7 + 1 + 6 and carries the NUL into the string; without it the constructor
  // would stop at "visible". The " more" streamed later is lost too, since it lies behind the NUL.
  LogMessage("f", 1, ERROR) << std::string("visible\0hidden", 14) << " more";
  const std::vector<std::string> lines = FlushAndReadLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(kShortPrefixLength), "visible");
}

// The limit is far above the line length, so what shortens the line is the cut in the prefix and
// not a restart.
TEST_F(LoggingTest, OverlongSourcePathIsCutInThePrefix) {
  ASSERT_TRUE(InitLogging("browser", ERROR, 100000, folder_.c_str()));
  const std::string path(2000, 'p');
  LogMessage(path.c_str(), 1, ERROR) << "tail";
  const std::vector<std::string> lines = FlushAndReadLines();
  ASSERT_EQ(lines.size(), 1u);
  // The prefix stops at 1073 characters: 15 of time stamp and 1058 of path. The ":1] " is cut
  // away, so the 4 characters of "tail" follow the path directly.
  ASSERT_EQ(lines[0].size(), 1073u + 4u);
  EXPECT_EQ(lines[0].substr(15, 1058), std::string(1058, 'p'));
  EXPECT_TRUE(lines[0].ends_with("ptail"));
}

// Uses INFO because ERROR would reach the disk without the flush and prove nothing about it.
TEST_F(LoggingTest, FlushLogWritesBufferedLines) {
  ASSERT_TRUE(InitLogging("browser", INFO, 100000, folder_.c_str()));
  LogMessage("f", 1, INFO) << "buffered";
  FlushLog();
  EXPECT_NE(ReadWholeFile(log_path_).find("] buffered\n"), std::string::npos);
}

// Eight threads log at once, and each line carries its thread and running number, so the file
// shows whether a line was lost, torn or moved. The total stays well below the default limit, so
// no restart removes lines.
TEST_F(LoggingTest, ConcurrentWritersNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 400;
  ASSERT_TRUE(
      InitLogging("browser", INFO, DefaultLogSizeLimit(), folder_.c_str()));
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      // Length and letter both depend on the thread: thread 0 writes 100 times 'a', thread 7
      // writes 149 times 'h'. A piece of another thread's line is thus noticed.
      const std::string body(100 + t * 7, static_cast<char>('a' + t));
      for (int i = 0; i < kLinesPerThread; ++i) {
        LogMessage("f", 1, t % 2 ? WARNING : INFO)
            << "t" << t << " n" << i << " " << body;
      }
    });
  }
  // Flushing and reading the counters from another thread at the same time
  // must neither block the writers for good nor tear a line.
  for (int i = 0; i < 50; ++i) {
    FlushLog();
    GetLogSeverityCount(INFO);
  }
  for (std::thread& writer : writers)
    writer.join();
  // Even threads log INFO and odd ones WARNING, so the sum covers them all: 8 * 400 = 3200, plus
  // the start marker.
  EXPECT_EQ(GetLogSeverityCount(INFO) + GetLogSeverityCount(WARNING),
            1u + kThreads * kLinesPerThread);

  const std::vector<std::string> lines = FlushAndReadLines();
  ASSERT_EQ(lines.size(), 1u + kThreads * kLinesPerThread);
  int next[kThreads] = {};
  // Starts at 1 to pass over the start marker, which has another source and text.
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    ASSERT_TRUE(HasTimeStamp(line, "IW")) << line;
    int t = -1;
    int n = -1;
    int consumed = 0;
    // %n stores how many characters were read and doesn't count as a conversion, so success is 2.
    // The count starts after the 15-character stamp, hence the 15 + consumed below.
    ASSERT_EQ(sscanf(line.c_str() + 15, "f:1] t%d n%d %n", &t, &n, &consumed),
              2)
        << line;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    // Lines of different threads may mix in any order, but each thread's own numbers must rise by
    // one without a gap.
    EXPECT_EQ(n, next[t]++) << "lines of one thread reordered";
    EXPECT_EQ(line.substr(15 + consumed),
              std::string(100 + t * 7, static_cast<char>('a' + t)));
  }
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(next[t], kLinesPerThread);
}

TEST_F(LoggingTest, ConcurrentWritersAcrossRestarts) {
  // A small limit makes the writers restart the file many times while they
  // race; every surviving line must still be whole.
  ASSERT_TRUE(InitLogging("browser", INFO, 4096, folder_.c_str()));
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 300; ++i)
        LogMessage("f", 1, ERROR)
            << std::string(60, static_cast<char>('k' + t));
    });
  }
  for (std::thread& writer : writers)
    writer.join();
  EXPECT_GT(GetLogResetCount(), 10u);
  const std::vector<std::string> lines = FlushAndReadLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_LE(FileSize(log_path_), 4096);
  for (const std::string& line : lines) {
    // The start marker has a different length, but it went with the first restart, so what is left
    // must be lines of the writers.
    ASSERT_EQ(line.size(), kShortPrefixLength + 60) << line;
    // Compares the text with 60 copies of its own first letter, so a mix of two threads fails
    // without knowing which thread wrote the line.
    EXPECT_EQ(line.substr(kShortPrefixLength),
              std::string(60, line[kShortPrefixLength]));
  }
}

}  // namespace
}  // namespace tsq_shell::core
