/*
 * Checks how a single HttpAnswer is filled, from raw text, from a status with header lines and
 * body, or from a file descriptor, and what it reports afterwards. The tests pin the rules its
 * users depend on: a refused call leaves the answer as it was, the first accepted answer stays,
 * and a descriptor given to SetFile belongs to the answer until ReleaseFile hands it back.
 * Ownership is observed from outside with fcntl(F_GETFD), which gives -1 once a descriptor is
 * closed.
 */
#include "platform/mongoose/http_answer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tsq_mongoose {
namespace {

struct RawCase {
  const char* raw;
  bool accepted;
  int status;
  const char* body;
};

TEST(HttpAnswerTest, ReadsRawAnswers) {
  // Refused rows expect status 0 and an empty body, so a failed parse must not leave a half-set
  // answer. A reason phrase may be missing, but the empty line after the headers may not.
  const RawCase kCases[] = {
      {"HTTP/1.1 404 NOT_FOUND\r\nContent-Type: text/plain\r\n"
       "Content-Length: 20\r\n\r\nERROR: 404 NOT_FOUND",
       true, 404, "ERROR: 404 NOT_FOUND"},
      {"HTTP/1.1 200 OK\r\n\r\nall of it", true, 200, "all of it"},
      {"HTTP/1.0 204\r\n\r\n", true, 204, ""},
      // The body ends at the content length given.
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", true, 200, "abc"},
      {"HTTP/1.1 200 OK\nX-A: b\n\nbare newlines", true, 200, "bare newlines"},
      {"HTTP/1.1 200 OK\r\nX-A: b\r\n", false, 0, ""},
      {"HTTP/2 200 OK\r\n\r\n", false, 0, ""},
      {"HTTP/1.1 2000 OK\r\n\r\n", false, 0, ""},
      {"HTTP/1.1 099 Low\r\n\r\n", false, 0, ""},
      {"HTTP/1.1 abc OK\r\n\r\n", false, 0, ""},
      {"garbage", false, 0, ""},
      {"", false, 0, ""},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const RawCase& c = kCases[i];
    HttpAnswer answer;
    EXPECT_EQ(c.accepted, answer.SetFromRaw(c.raw)) << "case " << i;
    EXPECT_EQ(c.status, answer.status()) << "case " << i;
    EXPECT_EQ(c.body, answer.body()) << "case " << i;
  }
}

TEST(HttpAnswerTest, KeepsHeaderLinesButLeavesFramingToTheTransport) {
  HttpAnswer answer;
  ASSERT_TRUE(answer.SetText(302,
                             "Location: https://example.test/x\r\n"
                             "Content-Length: 99\r\n"
                             "transfer-encoding: chunked\r\n"
                             "not a header line\r\n"
                             "Cache-Control:  no-cache \r\n",
                             "body"));
  // The framing headers are dropped whatever their case, the line without a colon is skipped, and
  // spaces around a value are trimmed.
  std::vector<HttpAnswer::Header> expected = {
      {"Location", "https://example.test/x"}, {"Cache-Control", "no-cache"}};
  EXPECT_EQ(expected, answer.headers());
}

TEST(HttpAnswerTest, FirstAnswerWins) {
  HttpAnswer answer;
  // A refused status must not use up the single answer, or the SetText(200) below would fail.
  EXPECT_FALSE(answer.SetText(42, "", "bad status"));
  EXPECT_TRUE(answer.empty());
  ASSERT_TRUE(answer.SetText(200, "", "first"));
  EXPECT_FALSE(answer.SetText(500, "", "second"));
  EXPECT_FALSE(answer.SetFromRaw("HTTP/1.1 404 X\r\n\r\n"));
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A refused file answer still closes the descriptor it was given.
  EXPECT_FALSE(answer.SetFile(200, "", fd, 0, 0));
  EXPECT_EQ(-1, fcntl(fd, F_GETFD));
  EXPECT_EQ(200, answer.status());
  EXPECT_EQ("first", answer.body());
}

TEST(HttpAnswerTest, OwnsItsFileUntilReleased) {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    HttpAnswer answer;
    // The range is only recorded here: /dev/null has no byte 5, yet the call succeeds.
    ASSERT_TRUE(answer.SetFile(206, "", fd, 5, 10));
    EXPECT_EQ(5u, answer.file_offset());
    EXPECT_EQ(10u, answer.file_length());
  }
  EXPECT_EQ(-1, fcntl(fd, F_GETFD));

  fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    HttpAnswer answer;
    ASSERT_TRUE(answer.SetFile(200, "", fd, 0, 0));
    // After the release the destructor must leave the descriptor open, so the test closes it
    // itself.
    EXPECT_EQ(fd, answer.ReleaseFile());
    EXPECT_FALSE(answer.has_file());
  }
  EXPECT_NE(-1, fcntl(fd, F_GETFD));
  close(fd);
}

}  // namespace
}  // namespace tsq_mongoose
