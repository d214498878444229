/*
 * Computes with fractions in 64-bit integers and turns them into and out of floating point. The
 * constructors and Set store the two fields and then call Reduce; the binary operators hand their
 * raw results to the constructor, so reduction happens there, and the compound operators reuse the
 * binary ones. All comparisons rest on CrossProduct. Nanoseconds are derived from the millisecond
 * value, so both conversions have the precision of a double.
 */
#include "shell/core/rational_number.h"

#include <cmath>
#include <limits>

#include "shell/core/logging.h"

namespace tsq_shell::audio_video {

namespace {

// Products and sums are formed in unsigned arithmetic, whose wrap-around is
// defined, and converted back; a signed overflow would be undefined.
int64_t WrappingMultiply(int64_t a, uint64_t b) {
  // The low 64 bits of a product are the same for signed and unsigned operands: -1 times 2 becomes
  // 2^64 - 2, which converts back to -2.
  return static_cast<int64_t>(static_cast<uint64_t>(a) * b);
}

int64_t WrappingAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) +
                              static_cast<uint64_t>(b));
}

int64_t WrappingSubtract(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) -
                              static_cast<uint64_t>(b));
}

// |value| without its sign; INT64_MIN gives 2^63 rather than overflowing.
uint64_t Magnitude(int64_t value) {
  // For INT64_MIN the bits already read 2^63, and 0 - 2^63 wraps to 2^63 again.
  uint64_t bits = static_cast<uint64_t>(value);
  return value < 0 ? 0 - bits : bits;
}

// Euclid's method: 6 and 4 become 4 and 2, then 2 and 0, giving 2. If b is 0 at the start, the
// answer is a.
uint64_t GreatestCommonDivisor(uint64_t a, uint64_t b) {
  while (b != 0) {
    uint64_t rest = a % b;
    a = b;
    b = rest;
  }
  return a;
}

// The exponent must not exceed 19: 10^19 still fits 64 unsigned bits, 10^20 does not.
uint64_t PowerOfTen(unsigned int exponent) {
  uint64_t result = 1;
  for (unsigned int i = 0; i < exponent; ++i)
    result *= 10;
  return result;
}

// 2^63, exactly representable as a double.
constexpr double kTwoToThe63 = 9223372036854775808.0;

}  // namespace

RationalNumber::RationalNumber(int64_t numerator, uint64_t denominator)
    : numerator_(numerator), denominator_(denominator) {
  Reduce();
}

RationalNumber::RationalNumber(const RationalNumber& other)
    : numerator_(other.numerator_), denominator_(other.denominator_) {
  Reduce();
}

void RationalNumber::Set(int64_t numerator, uint64_t denominator) {
  numerator_ = numerator;
  denominator_ = denominator;
  Reduce();
}

void RationalNumber::Reduce() {
  // Zero is handled apart so that 0/7 becomes 0/1 while 0/0 keeps its invalid mark.
  if (numerator_ == 0) {
    if (denominator_ != 0)
      denominator_ = 1;
    return;
  }
  if (denominator_ < 2)
    return;
  uint64_t magnitude = Magnitude(numerator_);
  uint64_t divisor = GreatestCommonDivisor(magnitude, denominator_);
  if (divisor < 2)
    return;
  // The divided magnitude is at most 2^62, so it fits the signed type.
  int64_t reduced = static_cast<int64_t>(magnitude / divisor);
  // The division was done on the magnitude, so the sign is put back here, before the numerator is
  // overwritten.
  numerator_ = numerator_ < 0 ? -reduced : reduced;
  denominator_ /= divisor;
}

// The value is scaled to a whole number and put over the same scale: 23.976 with 3 places gives
// 23976/1000, which reduces by 8 to 2997/125.
RationalNumber& RationalNumber::FromDouble(double value,
                                           unsigned int decimal_places) {
  unsigned int places = decimal_places < 19 ? decimal_places : 19;
  uint64_t scale = PowerOfTen(places);
  double scaled = static_cast<double>(scale) * value;
  // NaN fails every comparison, so it is refused by asking for the good case.
  if (!(std::fabs(scaled) < kTwoToThe63)) {
    numerator_ = 0;
    denominator_ = 0;
    return *this;
  }
  // |scaled| < 2^63, and rounding cannot carry it to 2^63 because doubles that
  // large are whole numbers already.
  numerator_ = std::llround(scaled);
  // With 0 places the scale is 1, so there is nothing to reduce afterwards.
  denominator_ = scale;
  if (numerator_ == 0)
    denominator_ = 1;
  else if (decimal_places != 0)
    Reduce();
  return *this;
}

// Comparing 1/3 with 1/2 means comparing 1 * 2 with 1 * 3. Denominators are never negative, so the
// order of the products is the order of the fractions as long as both fit in 63 bits and a sign.
int64_t RationalNumber::CrossProduct(const RationalNumber& a,
                                     const RationalNumber& b) {
  return WrappingMultiply(a.numerator_, b.denominator_);
}

bool RationalNumber::operator==(const RationalNumber& other) const {
  return CrossProduct(*this, other) == CrossProduct(other, *this);
}

bool RationalNumber::operator!=(const RationalNumber& other) const {
  return !(*this == other);
}

bool RationalNumber::operator<(const RationalNumber& other) const {
  return CrossProduct(*this, other) < CrossProduct(other, *this);
}

bool RationalNumber::operator<=(const RationalNumber& other) const {
  return CrossProduct(*this, other) <= CrossProduct(other, *this);
}

bool RationalNumber::operator>(const RationalNumber& other) const {
  return CrossProduct(*this, other) > CrossProduct(other, *this);
}

bool RationalNumber::operator>=(const RationalNumber& other) const {
  return CrossProduct(*this, other) >= CrossProduct(other, *this);
}

// 1/3 + 1/6 forms (6 + 3)/18, and the constructor reduces it to 1/2.
RationalNumber RationalNumber::operator+(const RationalNumber& other) const {
  // An invalid operand makes the product of the denominators 0, so the result
  // is invalid too.
  return RationalNumber(
      WrappingAdd(CrossProduct(*this, other), CrossProduct(other, *this)),
      denominator_ * other.denominator_);
}

RationalNumber RationalNumber::operator-(const RationalNumber& other) const {
  return RationalNumber(
      WrappingSubtract(CrossProduct(*this, other), CrossProduct(other, *this)),
      denominator_ * other.denominator_);
}

// The factor is widened with its sign before it becomes unsigned, so -2 turns into 2^64 - 2 and
// the wrapped product has the right sign.
RationalNumber RationalNumber::operator*(int factor) const {
  return RationalNumber(
      WrappingMultiply(numerator_, static_cast<uint64_t>(int64_t{factor})),
      denominator_);
}

// The sum is complete before it is assigned, so adding a number to itself works.
RationalNumber& RationalNumber::operator+=(const RationalNumber& other) {
  *this = *this + other;
  return *this;
}

RationalNumber& RationalNumber::operator-=(const RationalNumber& other) {
  *this = *this - other;
  return *this;
}

RationalNumber& RationalNumber::operator*=(int factor) {
  *this = *this * factor;
  return *this;
}

double RationalNumber::GetTimeInMS() const {
  if (!IsValid()) {
    TSQ_LOG(ERROR) << "GetTimeInMS() called on an invalid rational number "
                   << numerator_ << "/" << denominator_;
    return 0.0;
  }
  return static_cast<double>(numerator_) * 1000.0 /
         static_cast<double>(denominator_);
}

int64_t RationalNumber::GetTimeInNS() const {
  // The check is repeated here, ahead of GetTimeInMS(), so the log names the method that was
  // called and gets one line, not two.
  if (!IsValid()) {
    TSQ_LOG(ERROR) << "GetTimeInNS() called on an invalid rational number "
                   << numerator_ << "/" << denominator_;
    return 0;
  }
  double nanoseconds = GetTimeInMS() * 1000000.0;
  // Past the 64-bit range the rounded value would be unspecified.
  if (nanoseconds >= kTwoToThe63)
    return std::numeric_limits<int64_t>::max();
  // INT64_MAX has no exact double, so both limits are tested against 2^63, which has one; llround
  // then sees only values that fit.
  if (nanoseconds <= -kTwoToThe63)
    return std::numeric_limits<int64_t>::min();
  return std::llround(nanoseconds);
}

}  // namespace tsq_shell::audio_video
