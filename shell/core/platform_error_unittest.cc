/*
 * Compares the log line for a PlatformError with the exact expected text, over rows that differ in
 * which texts are given, and checks the null error apart.
 */
#include "shell/core/platform_error.h"

#include <string>

#include "gtest/gtest.h"

namespace tsq_shell::core {
namespace {

TEST(PlatformErrorTest, OneLineWithQuestionMarksForMissingTexts) {
  // An empty text prints as nothing, while a missing one prints as "?". Each line-break character
  // becomes its own space, so the "\r\n" before "third" leaves two.
  struct {
    PlatformError error;
    const char* expected;
  } cases[] = {
      {{-11800, "AVFoundationErrorDomain", "The operation could not be done",
        "The file is damaged"},
       "Error code: -11800; domain: AVFoundationErrorDomain; description: The "
       "operation could not be done; reason: The file is damaged"},
      {{2, "posix", "No such file", std::nullopt},
       "Error code: 2; domain: posix; description: No such file; reason: ?"},
      {{0, std::nullopt, std::nullopt, std::nullopt},
       "Error code: 0; domain: ?; description: ?; reason: ?"},
      {{7, "d", "", ""}, "Error code: 7; domain: d; description: ; reason: "},
      {{1, "d", "first\nsecond\r\nthird", "x"},
       "Error code: 1; domain: d; description: first second  third; reason: "
       "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NSErrorToString(&c.error), c.expected);
  }
  EXPECT_EQ(NSErrorToString(nullptr), "Unknown error");
}

}  // namespace
}  // namespace tsq_shell::core
