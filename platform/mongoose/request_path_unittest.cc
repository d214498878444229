/*
 * Checks path splitting with a table of raw paths and their expected segments, and checks the
 * encoder on single names. Accepted paths must give exactly the listed segments, while refused
 * ones must leave the output vector as it was.
 */
#include "platform/mongoose/request_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tsq_mongoose {
namespace {

// For a refused path |segments| is not compared, so those rows leave it empty.
struct SplitCase {
  const char* raw;
  bool accepted;
  std::vector<std::string> segments;
};

TEST(SplitRequestPathTest, DecodesOnceAndRefusesEscapes) {
  const SplitCase kCases[] = {
      {"/", true, {}},
      {"/index.html", true, {"index.html"}},
      {"/a/b/c.txt", true, {"a", "b", "c.txt"}},
      {"//a//./b/", true, {"a", "b"}},
      {"/my%20file.html", true, {"my file.html"}},
      // An escaped slash separates like a plain one: it is judged by what it
      // means.
      {"/a%2Fb.txt", true, {"a", "b.txt"}},
      // Decoded once: a double-escaped dot pair stays a literal name.
      {"/%252e%252e/secret.txt", true, {"%2e%2e", "secret.txt"}},
      // A backslash is an ordinary character of a Linux file name.
      {"/..\\secret.txt", true, {"..\\secret.txt"}},
      {"/..%5csecret.txt", true, {"..\\secret.txt"}},
      {"/...", true, {"..."}},
      {"/..a", true, {"..a"}},
      {"/../secret.txt", false, {}},
      {"/a/../../secret.txt", false, {}},
      {"/a/..", false, {}},
      {"/%2e%2e/secret.txt", false, {}},
      {"/%2E%2e/secret.txt", false, {}},
      {"/.%2e/secret.txt", false, {}},
      {"/a%2f..%2f..%2fsecret.txt", false, {}},
      {"/index.html%00.txt", false, {}},
      {"/%00", false, {}},
      {"/%zz", false, {}},
      {"/%2", false, {}},
      {"/%", false, {}},
      {"index.html", false, {}},
      {"", false, {}},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const SplitCase& c = kCases[i];
    // The marker value tells "left alone" from "cleared": an empty vector after a refusal would
    // fail the comparison below.
    std::vector<std::string> segments = {"untouched"};
    bool accepted = SplitRequestPath(c.raw, &segments);
    EXPECT_EQ(c.accepted, accepted) << "case " << i << ": " << c.raw;
    if (c.accepted)
      EXPECT_EQ(c.segments, segments) << "case " << i << ": " << c.raw;
    else
      EXPECT_EQ(std::vector<std::string>{"untouched"}, segments)
          << "case " << i << ": " << c.raw;
  }
}

TEST(SplitRequestPathTest, NulInsideThePathIsRefused) {
  std::vector<std::string> segments;
  // The explicit length of 4 keeps the bytes after the NUL; without it the string would end at
  // "/a", which is a valid path.
  EXPECT_FALSE(SplitRequestPath(std::string("/a\0b", 4), &segments));
}

TEST(EncodePathSegmentTest, EscapesWhatCannotStandInASegment) {
  EXPECT_EQ("plain-name_1.txt~", EncodePathSegment("plain-name_1.txt~"));
  // The slash is escaped here because the argument is one name; "%" must become "%25", or decoding
  // would read it as the start of an escape.
  EXPECT_EQ("a%20b%2Fc%3Fd%23e%25", EncodePathSegment("a b/c?d#e%"));
  EXPECT_EQ("%0D%0A", EncodePathSegment("\r\n"));
  // Bytes above 0x7F are escaped one by one, so this two-byte UTF-8 character gives two escapes.
  EXPECT_EQ("%C3%A9", EncodePathSegment("\xC3\xA9"));
}

}  // namespace
}  // namespace tsq_mongoose
