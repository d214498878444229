/*
 * Checks the shared file operations (whole-file reads, comparisons, deadlines, separators and
 * unique names) and a stream reader against real files on disk. The fixture gives its tests a new
 * temporary folder and a manager, and they write their input files there before calling the method
 * under test. Cases that differ only in input and result sit in local tables walked by a loop,
 * whose failure text names the row.
 */
#include "shell/core/file_io_manager_base.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/core/test/fake_file_io_manager.h"
#include "shell/core/test/log_capture.h"
#include "shell/core/tsq_stream_reader.h"

namespace tsq_shell::file_io {
namespace {

using test::StatOnlyFileIOManager;
using ::testing::HasSubstr;

// GoogleTest builds a new fixture object for each test, so neither files nor manager state carry
// over from one test to the next.
class FileIOManagerBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/tsq_fio_base_XXXXXX";
    // mkdtemp replaces the six X characters in place, so the string must be writable. folder_ is
    // set only after it succeeds: when it fails, the test body is skipped but TearDown still runs,
    // and then gets an empty path that removes nothing.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, so leftover files cannot
    // fail a test.
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string Write(const std::string& name, const std::string& content) {
    std::string path = folder_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller gets its path.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string folder_;
  // The manager starts with a reference count of 0; this holder takes the first reference and
  // releases it with the fixture.
  scoped_refptr<FileIOManagerBase> manager_ = new StatOnlyFileIOManager();
};

TEST_F(FileIOManagerBaseTest, ReadFileReturnsWholeFileWithTerminator) {
  // The explicit length keeps the zero byte inside the content; without it the string would end
  // after "ab".
  std::string content("ab\0cd", 5);
  std::string path = Write("a.bin", content);
  char* data = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(manager_->ReadFile(path.c_str(), &data, &length));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(std::string(data, length), content);
  EXPECT_EQ(data[5], '\0');
  delete[] data;
}

TEST_F(FileIOManagerBaseTest, ReadFileOfEmptyFileGivesNoData) {
  std::string path = Write("empty", "");
  // Both outs start with junk values, so the test passes only if ReadFile overwrites them for an
  // empty file.
  char* data = reinterpret_cast<char*>(1);
  uint32_t length = 7;
  ASSERT_TRUE(manager_->ReadFile(path.c_str(), &data, &length));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
}

TEST_F(FileIOManagerBaseTest, ReadFileFailures) {
  std::string file = Write("f", "x");
  char* data = nullptr;
  uint32_t length = 0;
  struct Case {
    const char* what;
    const char* path;
    char** data;
    uint32_t* length;
  } cases[] = {
      {"directory", folder_.c_str(), &data, &length},
      {"missing", "/nonexistent/tsq/file", &data, &length},
      {"empty path", "", &data, &length},
      {"null path", nullptr, &data, &length},
      {"no data out", file.c_str(), nullptr, &length},
      {"no length out", file.c_str(), &data, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(manager_->ReadFile(c.path, c.data, c.length)) << c.what;
    EXPECT_EQ(data, nullptr) << c.what;
  }
}

TEST_F(FileIOManagerBaseTest, ReadFileRefusesFilesOf4GiBOrMore) {
  // Sparse, so it costs no disk space.
  std::string path = Write("huge", "");
  // 0x100000000 is 4294967296 bytes, one more than a uint32_t length can hold, and so the smallest
  // size that must be refused.
  ASSERT_EQ(truncate(path.c_str(), 0x100000000LL), 0);
  core::test::LogCapture log;
  char* data = nullptr;
  uint32_t length = 0;
  EXPECT_FALSE(manager_->ReadFile(path.c_str(), &data, &length));
  EXPECT_EQ(data, nullptr);
  EXPECT_THAT(log.Text(),
              HasSubstr("ReadFile refused a file of 4 GiB or more: " + path));
}

TEST_F(FileIOManagerBaseTest, CompareFiles) {
  std::string chunk(65536, 'q');
  std::string other_chunk = chunk;
  // With chunks of 32768 bytes, offset 40000 is byte 7232 of the second chunk, so a comparison
  // that stopped after one pass would miss it.
  other_chunk[40000] = 'r';
  std::string empty1 = Write("e1", "");
  std::string empty2 = Write("e2", "");
  std::string big1 = Write("b1", chunk);
  std::string big2 = Write("b2", chunk);
  std::string big3 = Write("b3", other_chunk);
  std::string prefix = Write("p", "hello");
  std::string longer = Write("l", "hello world");
  // No file exists here, so a true result for this path against itself shows that nothing had to
  // be opened.
  std::string same_path = folder_ + "/missing";
  struct Case {
    const char* what;
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {"same missing path", same_path, same_path, true},
      {"two empty files", empty1, empty2, true},
      {"equal files of two whole chunks", big1, big2, true},
      {"one byte differs in the second chunk", big1, big3, false},
      {"prefix of a longer file", prefix, longer, false},
      {"longer against prefix", longer, prefix, false},
      {"empty against non-empty", empty1, prefix, false},
      {"one path empty", "", prefix, false},
      {"one file missing", prefix, folder_ + "/nope", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manager_->CompareFiles(c.a.c_str(), c.b.c_str()), c.same)
        << c.what;
  }
}

TEST_F(FileIOManagerBaseTest, DeadlineHasExpired) {
  clock_t now = clock();
  // A start far in the past: more processor time than any limit below.
  clock_t long_ago = now - 10 * CLOCKS_PER_SEC;
  struct Case {
    int32_t limit;
    clock_t start;
    bool expired;
  } cases[] = {
      {0, long_ago, false},   {-5, long_ago, false},    {1, long_ago, true},
      {9999, long_ago, true}, {20000, long_ago, false}, {60000, now, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manager_->DeadlineHasExpired(c.limit, c.start), c.expired)
        << "limit " << c.limit;
  }
}

// GoogleTest does not allow TEST and TEST_F in one suite, hence the separate suite name for this
// static method, which needs no fixture.
TEST(FileIOManagerBaseStaticTest, EnsureTrailingPathSeparator) {
  struct Case {
    const char* input;
    uint32_t size;
    bool result;
    const char* output;
  } cases[] = {
      {"/a/b", 8, true, "/a/b/"}, {"/a/b/", 6, true, "/a/b/"},
      {"/a/b", 6, true, "/a/b/"},  // exactly room for "/" and NUL
      {"/a/b", 5, false, "/a/b"},  // no room for the "/"
      {"", 8, false, ""},
  };
  for (const Case& c : cases) {
    // The real buffer is larger than each size passed in, so a write past the stated size would
    // show up in the string comparison instead of damaging the stack.
    char buffer[16] = {};
    snprintf(buffer, sizeof(buffer), "%s", c.input);
    EXPECT_EQ(FileIOManagerBase::EnsureTrailingPathSeparator(buffer, c.size),
              c.result)
        << c.input << " in " << c.size;
    EXPECT_STREQ(buffer, c.output) << c.input << " in " << c.size;
  }
  EXPECT_FALSE(FileIOManagerBase::EnsureTrailingPathSeparator(nullptr, 8));
}

TEST_F(FileIOManagerBaseTest, UniquePathNamesDifferAndRespectTheBuffer) {
  char first[kFilePathBufferSize];
  char second[kFilePathBufferSize];
  ASSERT_TRUE(manager_->GetUniquePathName(first, sizeof(first)));
  ASSERT_TRUE(manager_->GetUniquePathName(second, sizeof(second)));
  EXPECT_STRNE(first, second);
  EXPECT_THAT(first, ::testing::MatchesRegex("[0-9]+_[0-9]+"));
  // A name holds a random number, "_" and a microsecond count that alone has 16 digits today, so
  // four bytes cannot hold it.
  char tiny[4] = "abc";
  EXPECT_FALSE(manager_->GetUniquePathName(tiny, sizeof(tiny)));
  EXPECT_FALSE(manager_->GetUniquePathName(nullptr, 100));
}

TEST_F(FileIOManagerBaseTest, StreamReaderFollowsTheStdioContract) {
  std::string path = Write("r.txt", "0123456789");
  scoped_refptr<TsqStreamReader> reader = new TsqStreamReader();
  char buffer[16] = {};
  EXPECT_EQ(reader->Read(buffer, 1, 4), 0u);  // no file yet
  EXPECT_EQ(reader->Seek(0, SEEK_SET), -1);
  EXPECT_EQ(reader->Tell(), -1);
  EXPECT_EQ(reader->Eof(), -1);
  EXPECT_FALSE(reader->Open(""));
  EXPECT_FALSE(reader->Open((folder_ + "/missing").c_str()));
  ASSERT_TRUE(reader->Open(path.c_str()));
  EXPECT_TRUE(reader->MayBlock());
  EXPECT_EQ(reader->Read(buffer, 1, 0), 0u);
  EXPECT_EQ(reader->Read(nullptr, 1, 4), 0u);
  EXPECT_EQ(reader->Seek(3, SEEK_SET), 0);
  // Read counts items, not bytes: two items of two bytes move the position from 3 to 7.
  EXPECT_EQ(reader->Read(buffer, 2, 2), 2u);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  EXPECT_EQ(reader->Tell(), 7);
  EXPECT_EQ(reader->Eof(), 0);
  // The end is reported only after a read has met it.
  EXPECT_EQ(reader->Read(buffer, 1, 3), 3u);
  // The last read took exactly the three bytes left, 7 to 10, without trying to go past the end.
  EXPECT_EQ(reader->Eof(), 0);
  EXPECT_EQ(reader->Read(buffer, 1, 3), 0u);
  EXPECT_NE(reader->Eof(), 0);
}

}  // namespace
}  // namespace tsq_shell::file_io
