// Exact time and rate values of the media code.
#ifndef TSQ_SHELL_CORE_RATIONAL_NUMBER_H_
#define TSQ_SHELL_CORE_RATIONAL_NUMBER_H_

#include <cstdint>

namespace tsq_shell::audio_video {

// A fraction of a signed 64-bit numerator and an unsigned 64-bit denominator,
// kept in lowest terms by every operation that makes one, so equal values have
// equal fields (0/n is stored as 0/1). A denominator of 0 marks an invalid
// value: a failed parse, an overflow in FromDouble, or the result of an
// operation on an invalid value. An invalid value keeps the numerator it was
// made with.
//
// Arithmetic wraps on overflow like two's-complement 64-bit integers; nothing
// detects it. Comparisons compare the signed 64-bit cross products, so any two
// invalid values are equal, and 0/0 equals every value: callers check
// IsValid() where invalid values can occur.
//
// A plain value: copied and passed by value, no allocation, no shared state.
// Any thread.
class RationalNumber {
 public:
  // 0/1.
  RationalNumber() = default;
  // numerator/denominator, reduced.
  RationalNumber(int64_t numerator, uint64_t denominator);
  // A copy of other, reduced again.
  RationalNumber(const RationalNumber& other);
  // Copies both fields unchanged.
  RationalNumber& operator=(const RationalNumber& other) = default;
  ~RationalNumber() = default;

  // Replaces the value, reduced.
  void Set(int64_t numerator, uint64_t denominator);
  // Brings the value to lowest terms. An invalid value (n/0) and a value with
  // the denominator 1 are left alone.
  void Reduce();

  // The value rounded to decimal_places decimals (at most 19 count), halves
  // away from zero, as a reduced fraction. NaN, infinities and values whose
  // scaled magnitude reaches 2^63 give the invalid 0/0.
  RationalNumber& FromDouble(double value, unsigned int decimal_places);

  // The denominator is not 0.
  bool IsValid() const { return denominator_ != 0; }

  int64_t numerator() const { return numerator_; }
  uint64_t denominator() const { return denominator_; }

  bool operator==(const RationalNumber& other) const;
  bool operator!=(const RationalNumber& other) const;
  bool operator<(const RationalNumber& other) const;
  bool operator<=(const RationalNumber& other) const;
  bool operator>(const RationalNumber& other) const;
  bool operator>=(const RationalNumber& other) const;

  RationalNumber operator+(const RationalNumber& other) const;
  RationalNumber operator-(const RationalNumber& other) const;
  RationalNumber operator*(int factor) const;
  RationalNumber& operator+=(const RationalNumber& other);
  RationalNumber& operator-=(const RationalNumber& other);
  RationalNumber& operator*=(int factor);

  // The value, read as seconds, in milliseconds. An invalid value logs an
  // ERROR line and gives 0.
  double GetTimeInMS() const;
  // The value, read as seconds, in nanoseconds, rounded half away from zero
  // and saturated at the ends of the 64-bit range. An invalid value logs an
  // ERROR line and gives 0.
  int64_t GetTimeInNS() const;

 private:
  // The signed 64-bit cross product a.numerator * b.denominator.
  static int64_t CrossProduct(const RationalNumber& a, const RationalNumber& b);

  int64_t numerator_ = 0;
  uint64_t denominator_ = 1;
};

// Media time constants, in seconds. Each source file that includes this
// header has its own copy, built when the program is loaded.

// A mixing-window length meaning "all that is left".
const RationalNumber kEntireMix(-1, 1);
const RationalNumber kBeginningOfMedia(0, 1);
// An end time meaning "the end of the source"; the same value as kEntireMix.
const RationalNumber kEndOfMedia(-1, 1);
// The length of one sample at the shell's fixed rate of 48000 Hz.
const RationalNumber kTSQAudioSamplePeriod(1, 48000);
// The length of one audio mixing window.
const RationalNumber kAudioMixWindowLength(30, 1);

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_CORE_RATIONAL_NUMBER_H_
