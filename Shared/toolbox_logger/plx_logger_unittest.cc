/*
 * Runs loggers end to end and checks what comes out: in temporary files, in captured standard
 * streams, or in a sink that records each line with its level. The verbose switch is set through
 * the environment or through user defaults, since the level filter's choice depends on it. Other
 * tests swap parts and follow what the filters are told, use parts that throw, replace the shared
 * logger and write from several threads at once.
 */
#include "Shared/toolbox_logger/plx_logger.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "Shared/ObjectModel/user_defaults.h"
#include "Shared/toolbox_logger/plx_log_filters.h"
#include "Shared/toolbox_logger/plx_log_formatters.h"
#include "Shared/toolbox_logger/plx_log_writers.h"
#include "Shared/toolbox_logger/test/recording_log_parts.h"
#include "testing/scoped_environment.h"
#include "testing/temporary_folder.h"

namespace tsq_shared {
namespace {

using test::AttachRecordingFilter;
using test::RecordingLogWriter;
using tsq_testing::ScopedEnvironment;
using Lines = std::vector<std::pair<std::string, int32_t>>;

// A temporary folder with one log file path, removed with what it holds.
class TemporaryLogFile {
 public:
  std::string path() const { return folder_.Path("log.txt"); }
  // The file is read afresh on each call. The file writer keeps no buffer, so lines show up here
  // while the logger is still alive.
  std::string Text() const {
    std::ifstream file(path());
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // The lines without their date, process and thread prefix.
  std::vector<std::string> Tails() const {
    std::vector<std::string> tails;
    std::istringstream lines(Text());
    std::string line;
    while (std::getline(lines, line)) {
      // A line such as "<prefix> [lvl=3] (unknown) error 3" is cut to start at "[lvl=". One
      // without that mark is kept whole, so it shows up in a failed comparison.
      size_t level = line.find("[lvl=");
      tails.push_back(level == std::string::npos ? line : line.substr(level));
    }
    return tails;
  }

 private:
  tsq_testing::TemporaryFolder folder_{"tsq_plx"};
};

TEST(PLXLoggerTest, StandardLoggerKeepsLevelsByTheVerboseSwitch) {
  struct Case {
    const char* verbose;
    std::vector<std::string> tails;
  } const kCases[] = {
      {"0", {"[lvl=3] (unknown) error 3", "[lvl=4] Check() assert 4"}},
      {"yes",
       {"[lvl=2] (unknown) info 2", "[lvl=3] (unknown) error 3",
        "[lvl=4] Check() assert 4"}},
  };
  for (const Case& c : kCases) {
    // The switch is set before the logger exists and outlasts it. Level 1 is dropped in both
    // cases; "yes" lets level 2 through, "0" does not.
    ScopedEnvironment environment(kPLXVerboseLoggingKey, c.verbose);
    TemporaryLogFile file;
    {
      std::shared_ptr<PLXLogger> logger =
          PLXLogger::StandardLoggerWithPath(file.path());
      ASSERT_TRUE(logger);
      logger->LogDebug("debug %d", 1);
      logger->LogInfo("info %d", 2);
      logger->LogError("error %d", 3);
      logger->LogFuncAssert("Check", "assert %d", 4);
    }
    EXPECT_EQ(c.tails, file.Tails()) << c.verbose;
    std::string text = file.Text();
    EXPECT_TRUE(text.ends_with("\n")) << c.verbose;
  }
}

TEST(PLXLoggerTest, PathLoggerAppendsWithMode0644AndFailsOnABadPath) {
  TemporaryLogFile file;
  {
    std::ofstream existing(file.path());
    existing << "kept\n";
  }
  // A mode other than 0644 must not hinder appending: the mode given to open counts only for a
  // file it creates.
  chmod(file.path().c_str(), 0600);
  ScopedEnvironment environment(kPLXVerboseLoggingKey, nullptr);
  std::shared_ptr<PLXLogger> logger =
      PLXLogger::StandardLoggerWithPath(file.path());
  ASSERT_TRUE(logger);
  logger->LogError("appended");
  EXPECT_TRUE(file.Text().starts_with("kept\n"));
  EXPECT_TRUE(file.Text().ends_with("appended\n"));

  TemporaryLogFile fresh;
  // The umask clears bits from the mode of a new file, so it is fixed here: 022 leaves 0644 as it
  // is, whereas 077 would make it 0600. The old mask is put back afterwards, as it holds for the
  // whole process.
  mode_t old_mask = umask(022);
  ASSERT_TRUE(PLXLogger::StandardLoggerWithPath(fresh.path()));
  umask(old_mask);
  struct stat info;
  ASSERT_EQ(0, stat(fresh.path().c_str(), &info));
  EXPECT_EQ(0644u, info.st_mode & 0777);

  // An empty path is refused before open is tried; the path after it fails in open, because its
  // folder does not exist.
  EXPECT_EQ(nullptr, PLXLogger::StandardLoggerWithPath(""));
  EXPECT_EQ(nullptr,
            PLXLogger::StandardLoggerWithPath("/nonexistent-folder/x.log"));
}

TEST(PLXLoggerTest, StdoutAndStderrLoggerSplitsByLevel) {
  ScopedEnvironment environment(kPLXVerboseLoggingKey, "1");
  std::shared_ptr<PLXLogger> logger =
      PLXLogger::StandardLoggerWithStdoutAndStderr();
  ASSERT_TRUE(logger);
  // Capturing after the logger is made works because its writers hold the descriptor numbers of
  // the two streams, which the capture redirects.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  logger->LogDebug("dropped");
  logger->LogInfo("to stdout");
  logger->LogError("to stderr");
  logger->LogAssert("also stderr");
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // Each stream gets whole standard lines, formatted once.
  EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n')) << out;
  EXPECT_TRUE(out.ends_with("[lvl=2] (unknown) to stdout\n")) << out;
  EXPECT_EQ(2, std::count(err.begin(), err.end(), '\n')) << err;
  EXPECT_NE(std::string::npos, err.find("[lvl=3] (unknown) to stderr\n"));
  EXPECT_NE(std::string::npos, err.find("[lvl=4] (unknown) also stderr\n"));
  EXPECT_EQ(std::string::npos, out.find("dropped"));
  EXPECT_EQ(std::string::npos, err.find("dropped"));
}

TEST(PLXLoggerTest, LoggerWithDefaultsWritesPlainTextToStdout) {
  std::shared_ptr<PLXLogger> logger = PLXLogger::Logger();
  testing::internal::CaptureStdout();
  logger->LogDebug("plain %s", "debug");
  logger->LogFuncError("F", "error");
  EXPECT_EQ("plain debug\nerror\n", testing::internal::GetCapturedStdout());
  EXPECT_TRUE(dynamic_cast<PLXLogBasicFormatter*>(logger->Formatter().get()));
  EXPECT_TRUE(dynamic_cast<PLXLogNoFilter*>(logger->Filter().get()));
  EXPECT_EQ(PLXFileHandleLogWriter::StandardOutput(), logger->Writer());
}

TEST(PLXLoggerTest, ALoggerAsWriterRelogsAtTheSameLevel) {
  auto sink = std::make_shared<RecordingLogWriter>();
  auto inner = PLXLogger::LoggerWithWriter(
      sink, std::make_shared<PLXLogBasicFormatter>(),
      PLXLogMininumLevelFilter::Create(2));
  auto outer = PLXLogger::LoggerWithWriter(inner, nullptr, nullptr);
  // The outer logger's default filter keeps everything, so this level 1 line is stopped by the
  // inner one, whose minimum is 2.
  outer->LogDebug("debug");
  outer->LogInfo("info");
  // The outer logger turns this into "100%". The inner one passes that text as an argument, so its
  // bare percent sign is not read as a format.
  outer->LogAssert("%d%%", 100);
  // Level 0 and unknown levels are not passed on.
  inner->LogMessage("level zero", 0);
  inner->LogMessage("level five", 5);
  EXPECT_EQ((Lines{{"info", 2}, {"100%", 4}}), sink->lines());
}

TEST(PLXLoggerTest, SettersInstallDefaultsAndTellTheFilters) {
  auto first = std::make_shared<AttachRecordingFilter>();
  auto second = std::make_shared<AttachRecordingFilter>();
  {
    auto logger = PLXLogger::LoggerWithWriter(nullptr, nullptr, first);
    EXPECT_EQ((std::vector<std::string>{"attach"}), first->events());
    logger->SetFilter(second);
    EXPECT_EQ((std::vector<std::string>{"attach", "detach"}), first->events());
    EXPECT_EQ((std::vector<std::string>{"attach"}), second->events());
    logger->SetWriter(nullptr);
    EXPECT_EQ(PLXFileHandleLogWriter::StandardOutput(), logger->Writer());
    logger->SetFormatter(nullptr);
    EXPECT_TRUE(dynamic_cast<PLXLogBasicFormatter*>(logger->Formatter().get()));
  }
  // Releasing the logger lets its filter go.
  EXPECT_EQ((std::vector<std::string>{"attach", "detach"}), second->events());
}

TEST(PLXLoggerTest, ALevelFilterObservesOnlyWhileItsLoggerHasIt) {
  ScopedEnvironment environment(kPLXVerboseLoggingKey, nullptr);
  InProcessUserDefaults defaults;
  auto filter = std::make_shared<PLXLogLevelFilter>(&defaults);
  auto sink = std::make_shared<RecordingLogWriter>();
  {
    auto logger = PLXLogger::LoggerWithWriter(sink, nullptr, filter);
    EXPECT_TRUE(filter->IsObservingUserDefaults());
    logger->LogInfo("quiet");
    // The change reaches the filter while its logger is in use: the info line before it is
    // dropped, the one after it kept.
    defaults.SetBool(kPLXVerboseLoggingKey, true);
    logger->LogInfo("verbose");
  }
  // The test still holds the filter, so it was the logger's destructor, by way of
  // WillDetachFromLogger, that ended the observing.
  EXPECT_FALSE(filter->IsObservingUserDefaults());
  EXPECT_EQ((Lines{{"verbose", 2}}), sink->lines());
}

// Parts that throw, to see the logger drop their exceptions.
class ThrowingWriter : public PLXLogWriter {
 public:
  void LogMessage(const std::string&, int32_t) override {
    throw std::runtime_error("writer failed");
  }
};
class ThrowingFilter : public PLXLogFilter {
 public:
  bool FilterAllowsMessage(const std::string&, int32_t) override {
    throw std::runtime_error("filter failed");
  }
  void DidAttachToLogger() override { throw std::runtime_error("attach"); }
  void WillDetachFromLogger() override { throw std::runtime_error("detach"); }
};

TEST(PLXLoggerTest, ExceptionsOfThePartsAreDropped) {
  auto logger = PLXLogger::LoggerWithWriter(std::make_shared<ThrowingWriter>(),
                                            nullptr, nullptr);
  EXPECT_NO_THROW(logger->LogError("x"));
  // Attaching throws, yet the filter stays installed, so the next line fails in the filter and
  // does not reach the writer.
  EXPECT_NO_THROW(logger->SetFilter(std::make_shared<ThrowingFilter>()));
  EXPECT_NO_THROW(logger->LogError("x"));
  // This was the last reference, so the destructor runs and the filter throws on detaching.
  EXPECT_NO_THROW(logger.reset());
}

TEST(PLXLoggerTest, SharedLoggerIsStandardUntilReplaced) {
  // Kept so that the last step can put it back; the shared logger belongs to the whole process and
  // other tests may use it.
  std::shared_ptr<PLXLogger> original = PLXLogger::SharedLogger();
  ASSERT_TRUE(original);
  EXPECT_EQ(original, PLXLogger::SharedLogger());
  EXPECT_TRUE(
      dynamic_cast<PLXLogStandardFormatter*>(original->Formatter().get()));
  EXPECT_TRUE(dynamic_cast<PLXLogLevelFilter*>(original->Filter().get()));

  auto sink = std::make_shared<RecordingLogWriter>();
  auto replacement = PLXLogger::LoggerWithWriter(sink, nullptr, nullptr);
  PLXLogger::SetSharedLogger(replacement);
  PLXLogger::SharedLogger()->LogError("to the replacement");
  EXPECT_EQ((Lines{{"to the replacement", 3}}), sink->lines());

  PLXLogger::SetSharedLogger(nullptr);
  std::shared_ptr<PLXLogger> fresh = PLXLogger::SharedLogger();
  ASSERT_TRUE(fresh);
  // The test still holds the replacement, so a new logger cannot have the same address by chance.
  EXPECT_NE(replacement, fresh);
  PLXLogger::SetSharedLogger(original);
}

TEST(PLXLoggerTest, LinesFromManyThreadsStayWhole) {
  TemporaryLogFile file;
  auto writer =
      PLXFileHandleLogWriter::FileHandleForLoggingAtPath(file.path(), 0600);
  ASSERT_TRUE(writer);
  // The null formatter becomes a basic one, so lines have no prefix and a known length: one digit,
  // a colon and 300 letters make 302.
  auto logger = PLXLogger::LoggerWithWriter(writer, nullptr, nullptr);
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread's number is copied, as the loop changes it while the threads run; the rest is
    // shared by reference and outlives them through the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i)
        logger->LogError("%d:%@", t, payload);
    });
  }
  for (auto& thread : threads)
    thread.join();
  std::istringstream lines(file.Text());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_EQ(302u, line.size());
    EXPECT_TRUE(line.ends_with(payload));
  }
  EXPECT_EQ(400, count);
}

TEST(PLXArrayCompositeLogWriterTest, PassesEachLineToEveryWriterInOrder) {
  auto a = std::make_shared<RecordingLogWriter>();
  auto b = std::make_shared<RecordingLogWriter>();
  // The null entry sits in the middle to show that skipping it does not stop the writer after it.
  PLXArrayCompositeLogWriter both({a, nullptr, b});
  both.LogMessage("line", 3);
  EXPECT_EQ((Lines{{"line", 3}}), a->lines());
  EXPECT_EQ((Lines{{"line", 3}}), b->lines());
}

}  // namespace
}  // namespace tsq_shared
