/*
 * Checks the function names, texts and full lines that the two formatters make. The basic one is
 * compared with exact strings, as its output depends on nothing but its arguments. A standard line
 * also holds the time, so it is checked in three pieces: the shape of the date, the day, and the
 * exact remainder after the date.
 */
#include "Shared/toolbox_logger/plx_log_formatters.h"

#include <unistd.h>

#include <cctype>
#include <ctime>

#include <gtest/gtest.h>

#include "Shared/ObjectModel/process_info.h"

namespace tsq_shared {
namespace {

// Whether the text starts with a date of the form "yyyy-MM-dd HH:mm:ss.SSS".
bool StartsWithDate(const std::string& text) {
  // A "0" here accepts any digit, and the other characters must match as they are. The shape is 23
  // characters long, the same 23 at which the line test cuts off the date.
  const std::string shape = "0000-00-00 00:00:00.000";
  if (text.size() < shape.size())
    return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // isdigit is undefined for most negative values, which a plain char can hold, hence the cast.
    if (shape[i] == '0' ? !isdigit(static_cast<unsigned char>(text[i]))
                        : text[i] != shape[i]) {
      return false;
    }
  }
  return true;
}

TEST(PLXLogBasicFormatterTest, PrettyNamesForFunctions) {
  struct Case {
    std::optional<std::string> name;
    const char* pretty;
  } const kCases[] = {
      {std::nullopt, "(unknown)"},
      {"", "(unknown)"},
      {" \t\n ", "(unknown)"},
      {"DoWork", "DoWork()"},
      {"  DoWork\n", "DoWork()"},
      {"-[Thing doWork:]", "-[Thing doWork:]"},
      {"+[Thing shared]", "+[Thing shared]"},
      {"void Ns::Do(int)", "void Ns::Do(int)"},
      {"[Thing doWork]", "[Thing doWork]()"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.pretty, PLXLogBasicFormatter::PrettyNameForFunc(c.name))
        << c.name.value_or("(none)");
  }
}

TEST(PLXLogBasicFormatterTest, AppliesTheFormatOnly) {
  PLXLogBasicFormatter formatter;
  FormatArgs args{7, "x"};
  EXPECT_EQ("7 and x", formatter.StringForFunc("F", "%d and %s", &args, 3));
  // An empty list counts as arguments given, unlike the null list below, so the format comes back
  // as text.
  FormatArgs none;
  EXPECT_EQ("plain", formatter.StringForFunc(std::nullopt, "plain", &none, 0));
  EXPECT_EQ(std::nullopt, formatter.StringForFunc("F", nullptr, &args, 3));
  EXPECT_EQ(std::nullopt, formatter.StringForFunc("F", "text", nullptr, 3));
}

TEST(PLXLogStandardFormatterTest, LineHasDateProcessThreadLevelAndFunction) {
  auto formatter = PLXLogStandardFormatter::Create();
  ASSERT_TRUE(formatter);
  FormatArgs args{42};
  // The day is read before and after the call, so a run that crosses midnight still matches one of
  // the two.
  char day_before[16];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(day_before, sizeof(day_before), "%Y-%m-%d", &local);
  std::optional<std::string> line =
      formatter->StringForFunc("Compute", "answer %d", &args, 3);
  now = time(nullptr);
  localtime_r(&now, &local);
  char day_after[16];
  strftime(day_after, sizeof(day_after), "%Y-%m-%d", &local);
  ASSERT_TRUE(line);

  std::string expected_tail =
      " " + ProcessName() + "[" + std::to_string(getpid()) + "/" +
      PointerText(reinterpret_cast<const void*>(pthread_self())) +
      "] [lvl=3] Compute() answer 42";
  ASSERT_TRUE(StartsWithDate(*line)) << *line;
  std::string day = line->substr(0, 10);
  EXPECT_TRUE(day == day_before || day == day_after) << *line;
  EXPECT_EQ(expected_tail, line->substr(23));

  // Without an argument list the text is missing and shows as such.
  line = formatter->StringForFunc(std::nullopt, "answer", nullptr, 1);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->ends_with("] [lvl=1] (unknown) (null)")) << *line;
}

}  // namespace
}  // namespace tsq_shared
