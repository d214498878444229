/*
 * Checks construction, arithmetic, comparison and conversion of fractions, mostly with tables of
 * cases that include the ends of the 64-bit range and invalid values. Results are compared field
 * by field through ExpectFields and not with the class's own operator==, which works on cross
 * products and would accept an unreduced fraction or 0/0. Where an operation has two forms, such
 * as a + b and a += b, both are held to the same expected fields.
 */
#include "shell/core/rational_number.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "shell/core/test/log_capture.h"

namespace tsq_shell::audio_video {
namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr uint64_t kUint64Max = std::numeric_limits<uint64_t>::max();

// A bare pair that nothing reduces, so a table can state unreduced input and the exact fields
// expected.
struct Fraction {
  int64_t numerator;
  uint64_t denominator;
};

void ExpectFields(const Fraction& expected, const RationalNumber& actual) {
  EXPECT_EQ(expected.numerator, actual.numerator());
  EXPECT_EQ(expected.denominator, actual.denominator());
}

TEST(RationalNumberTest, DefaultIsZeroOverOne) {
  ExpectFields({0, 1}, RationalNumber());
  EXPECT_TRUE(RationalNumber().IsValid());
}

// INT64_MIN/3 stays as it is because 2^63 has no factor 3. In the last row the denominator is 2^64
// - 2, which shares only the factor 2 with 4, leaving -2 over 2^63 - 1.
TEST(RationalNumberTest, ConstructionAndSetReduce) {
  struct Case {
    Fraction in;
    Fraction out;
  } const kCases[] = {
      {{6, 4}, {3, 2}},
      {{-6, 4}, {-3, 2}},
      {{0, 7}, {0, 1}},
      {{5, 0}, {5, 0}},
      {{0, 0}, {0, 0}},
      {{7, 1}, {7, 1}},
      {{30000, 1001}, {30000, 1001}},
      {{48000, 48000}, {1, 1}},
      // The magnitude of INT64_MIN is taken without overflow.
      {{kInt64Min, 2}, {kInt64Min / 2, 1}},
      {{kInt64Min, uint64_t{1} << 63}, {-1, 1}},
      {{kInt64Min, 3}, {kInt64Min, 3}},
      {{kInt64Max, kUint64Max}, {kInt64Max, kUint64Max}},
      {{-4, kUint64Max - 1}, {-2, kUint64Max / 2}},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.in.numerator
                                    << "/" << c.in.denominator);
    ExpectFields(c.out, RationalNumber(c.in.numerator, c.in.denominator));
    // Starting from another value shows that Set replaces both fields, also when the new value is
    // invalid.
    RationalNumber set(9, 9);
    set.Set(c.in.numerator, c.in.denominator);
    ExpectFields(c.out, set);
    EXPECT_EQ(c.out.denominator != 0, set.IsValid());
  }
}

// With 1/0 and 1/2 the numerator is 1 * 2 + 1 * 0 = 2 over 0. In the last row both cross products
// are 2^32, so the sum has the numerator 2^33 and the difference 0, each over a denominator of
// 2^64 wrapped to 0.
TEST(RationalNumberTest, AdditionAndSubtraction) {
  struct Case {
    Fraction a;
    Fraction b;
    Fraction sum;
    Fraction difference;
  } const kCases[] = {
      {{1, 3}, {1, 6}, {1, 2}, {1, 6}},
      {{1, 2}, {1, 2}, {1, 1}, {0, 1}},
      {{-1, 2}, {1, 3}, {-1, 6}, {-5, 6}},
      {{30000, 1001}, {0, 1}, {30000, 1001}, {30000, 1001}},
      // Any operation with an invalid operand is invalid.
      {{1, 0}, {1, 2}, {2, 0}, {2, 0}},
      {{1, 2}, {0, 0}, {0, 0}, {0, 0}},
      // Overflow wraps like two's complement instead of being undefined.
      {{kInt64Max, 1}, {1, 1}, {kInt64Min, 1}, {kInt64Max - 1, 1}},
      {{kInt64Min, 1}, {1, 1}, {kInt64Min + 1, 1}, {kInt64Max, 1}},
      // The product of the denominators wraps to 0: invalid.
      {{1, uint64_t{1} << 32},
       {1, uint64_t{1} << 32},
       {int64_t{1} << 33, 0},
       {0, 0}},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    RationalNumber a(c.a.numerator, c.a.denominator);
    RationalNumber b(c.b.numerator, c.b.denominator);
    ExpectFields(c.sum, a + b);
    ExpectFields(c.difference, a - b);
    RationalNumber in_place = a;
    in_place += b;
    ExpectFields(c.sum, in_place);
    // The addition changed in_place, so it is set back to a before the subtraction.
    in_place = a;
    in_place -= b;
    ExpectFields(c.difference, in_place);
  }
}

// Doubling 2^63 - 1 gives 2^64 - 2, which reads as -2 in signed form. Negating INT64_MIN gives
// 2^63, which wraps back to INT64_MIN. An invalid value stays invalid, but its numerator is still
// multiplied.
TEST(RationalNumberTest, MultiplicationByAnInteger) {
  struct Case {
    Fraction a;
    int factor;
    Fraction product;
  } const kCases[] = {
      {{30000, 1001}, 2, {60000, 1001}},
      {{1, 4}, 2, {1, 2}},
      {{3, 5}, -2, {-6, 5}},
      {{3, 5}, 0, {0, 1}},
      {{3, 0}, 2, {6, 0}},
      {{kInt64Max, 1}, 2, {-2, 1}},
      {{kInt64Min, 1}, -1, {kInt64Min, 1}},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    RationalNumber a(c.a.numerator, c.a.denominator);
    ExpectFields(c.product, a * c.factor);
    a *= c.factor;
    ExpectFields(c.product, a);
  }
}

// The products decide each row: -1/2 against -1/3 compares -3 with -2, so it is less, and 5/0
// against 1/2 compares 10 with 0, so it is greater.
TEST(RationalNumberTest, ComparisonsUseCrossProducts) {
  struct Case {
    Fraction a;
    Fraction b;
    int order;  // -1: a < b, 0: equal cross products, 1: a > b.
  } const kCases[] = {
      {{1, 2}, {2, 4}, 0},
      {{1, 3}, {1, 2}, -1},
      {{-1, 2}, {-1, 3}, -1},
      {{3, 2}, {1, 1}, 1},
      {{-1, 1}, {0, 1}, -1},
      // Invalid values: 0/0 equals every value; n/0 compares by its sign.
      {{0, 0}, {7, 3}, 0},
      {{5, 0}, {9, 0}, 0},
      {{5, 0}, {1, 2}, 1},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    RationalNumber a(c.a.numerator, c.a.denominator);
    RationalNumber b(c.b.numerator, c.b.denominator);
    // One expected order drives all six operators, so they cannot disagree with each other on a
    // row.
    EXPECT_EQ(c.order == 0, a == b);
    EXPECT_EQ(c.order != 0, a != b);
    EXPECT_EQ(c.order < 0, a < b);
    EXPECT_EQ(c.order <= 0, a <= b);
    EXPECT_EQ(c.order > 0, a > b);
    EXPECT_EQ(c.order >= 0, a >= b);
  }
}

// 0.0004 with 3 places scales to 0.4 and rounds to 0, stored as 0/1. With 40 places 0.5 is scaled
// by 10^19 to 5 * 10^18, which is still below 2^63. The value 9223372036854774784 is the largest
// double under 2^63.
TEST(RationalNumberTest, FromDouble) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInfinity = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    unsigned int places;
    Fraction out;
  } const kCases[] = {
      {29.97, 2, {2997, 100}},
      {0.5, 3, {1, 2}},
      {-0.125, 3, {-1, 8}},
      {2.5, 0, {3, 1}},
      {-2.5, 0, {-3, 1}},
      {0.0004, 3, {0, 1}},
      {23.976, 3, {2997, 125}},
      // More than 19 places count as 19.
      {0.5, 40, {1, 2}},
      {1e300, 2, {0, 0}},
      {-1e300, 2, {0, 0}},
      // 2^63 itself would overflow the rounding, so it is refused too.
      {9223372036854775808.0, 0, {0, 0}},
      {-9223372036854775808.0, 0, {0, 0}},
      {9223372036854774784.0, 0, {9223372036854774784, 1}},
      {kNaN, 2, {0, 0}},
      {kInfinity, 0, {0, 0}},
      {-kInfinity, 3, {0, 0}},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message()
                 << "case " << i << ": " << c.value << ", " << c.places);
    // The starting value 7/3 shows that refused input overwrites the old number with 0/0 and does
    // not leave it in place.
    RationalNumber number(7, 3);
    // Equal addresses prove that the call returns the object itself, not a copy.
    EXPECT_EQ(&number, &number.FromDouble(c.value, c.places));
    ExpectFields(c.out, number);
  }
}

// 10/4 is already 5/2 when its constructor ends; the assignment only carries the fields over.
TEST(RationalNumberTest, CopiesReduceAndAssignmentCopies) {
  RationalNumber source(3, 2);
  RationalNumber copy(source);
  ExpectFields({3, 2}, copy);
  RationalNumber assigned;
  assigned = RationalNumber(10, 4);
  ExpectFields({5, 2}, assigned);
}

// The thirds show rounding to the nearest nanosecond: 1/3 goes down to ...333, 2/3 goes up to
// ...667, and -2/3 mirrors it away from zero.
TEST(RationalNumberTest, TimeConversions) {
  EXPECT_DOUBLE_EQ(1500.0, RationalNumber(3, 2).GetTimeInMS());
  EXPECT_NEAR(0.0208333333, kTSQAudioSamplePeriod.GetTimeInMS(), 1e-9);
  EXPECT_EQ(333333333, RationalNumber(1, 3).GetTimeInNS());
  EXPECT_EQ(666666667, RationalNumber(2, 3).GetTimeInNS());
  EXPECT_EQ(-666666667, RationalNumber(-2, 3).GetTimeInNS());
  EXPECT_EQ(30000000000, kAudioMixWindowLength.GetTimeInNS());
  // Far past the range of nanoseconds in 64 bits.
  EXPECT_EQ(kInt64Max, RationalNumber(kInt64Max, 1).GetTimeInNS());
  // -2^63 seconds is far below the lowest nanosecond count, so the result stops at the minimum.
  EXPECT_EQ(kInt64Min, RationalNumber(kInt64Min, 1).GetTimeInNS());
}

// The capture must exist before the two calls whose lines it is searched for. Each expected text
// runs from the bracket to the line's end, which pins the whole message and leaves the position in
// the source open.
TEST(RationalNumberTest, TimeOfAnInvalidNumberLogsAndIsZero) {
  core::test::LogCapture log;
  EXPECT_EQ(0.0, RationalNumber(5, 0).GetTimeInMS());
  EXPECT_EQ(0, RationalNumber(-7, 0).GetTimeInNS());
  std::string text = log.Text();
  EXPECT_NE(std::string::npos, text.find("shell/core/rational_number.cc:"))
      << text;
  EXPECT_NE(std::string::npos,
            text.find("] GetTimeInMS() called on an invalid rational number "
                      "5/0\n"))
      << text;
  EXPECT_NE(std::string::npos,
            text.find("] GetTimeInNS() called on an invalid rational number "
                      "-7/0\n"))
      << text;
}

// kEntireMix and kEndOfMedia hold the same valid fraction, -1/1: comparing values cannot tell them
// apart, and IsValid() does not single them out.
TEST(RationalNumberTest, MediaTimeConstants) {
  ExpectFields({-1, 1}, kEntireMix);
  ExpectFields({0, 1}, kBeginningOfMedia);
  ExpectFields({-1, 1}, kEndOfMedia);
  ExpectFields({1, 48000}, kTSQAudioSamplePeriod);
  ExpectFields({30, 1}, kAudioMixWindowLength);
}

}  // namespace
}  // namespace tsq_shell::audio_video
