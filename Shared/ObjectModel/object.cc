/*
 * Gives the object base its default identity semantics, adds helpers over it that accept null, and
 * gives strings, numbers and errors value semantics. Callers whose pointers may be null go through
 * the free functions, which settle the null case and then dispatch to the virtual methods. Within
 * a value class, hashing draws only on data that equality compares, so a change to one must be
 * checked against the other. Nothing here keeps state between calls or takes a lock.
 */
#include "Shared/ObjectModel/object.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

namespace tsq_shared {

const char* Object::ClassName() const {
  return "Object";
}

bool Object::IsEqual(const Object& other) const {
  return this == &other;
}

uint64_t Object::Hash() const {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
}

std::string Object::Description() const {
  return std::string("<") + ClassName() + ": " + PointerText(this) + ">";
}

bool ObjectsEqual(const Object* a, const Object* b) {
  // With at least one side null, comparing the pointers is true only when both are. Past this
  // point both can be dereferenced.
  if (!a || !b)
    return a == b;
  return a == b || a->IsEqual(*b);
}

uint64_t HashOf(const Object* object) {
  return object ? object->Hash() : 0;
}

std::string DescriptionOf(const Object* object) {
  return object ? object->Description() : "(null)";
}

std::string PointerText(const void* pointer) {
  // A 64-bit address needs 19 bytes: "0x", sixteen digits and the terminator.
  char text[32];
  snprintf(text, sizeof(text), "0x%" PRIxPTR,
           reinterpret_cast<uintptr_t>(pointer));
  return text;
}

uint64_t HashBytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The starting value is also the result for size 0, in which case the data pointer is never
  // read.
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) {
    // The byte is mixed in before the multiplication; swapping the two steps would change every
    // nonempty hash. The product wraps modulo 2^64, which is well defined for unsigned types.
    hash ^= bytes[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

// Decodes one sequence per round: the lead byte gives the length and top bits, and each
// continuation byte adds six more. C3 A9 starts as 3 and becomes (3 << 6) | 0x29, which is 0xE9.
bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t value;
    // C0 and C1 are left out because they could only start overlong forms of values below 0x80, so
    // two-byte sequences need no check after decoding.
    if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
      value = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      value = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      value = byte & 0x07;
    } else {
      return false;
    }
    // Must come before the inner loop, which reads up to text[i + length - 1].
    if (i + length > text.size())
      return false;
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      value = (value << 6) | (next & 0x3F);
    }
    // These limits need the decoded value, as the lead byte alone does not settle them: E0 80 AF
    // decodes to 0x2F, which is below 0x800 and so overlong.
    if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) ||
        value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

const char* String::ClassName() const {
  return "String";
}

bool String::IsEqual(const Object& other) const {
  // The cast gives null for an object that is not a String, so text never equals a number that
  // prints the same.
  const auto* string = dynamic_cast<const String*>(&other);
  return string && string->value_ == value_;
}

uint64_t String::Hash() const {
  return HashBytes(value_.data(), value_.size());
}

std::string String::Description() const {
  return value_;
}

namespace {

// The value of a number in the one form that equal numbers share, so that
// they hash alike: integral values as 64-bit patterns, others as doubles.
struct CanonicalNumber {
  bool integral;
  // Carries no sign: int64_t -1 and uint64_t 2^64-1 both give all ones here. Equality therefore
  // has to compare signs separately.
  uint64_t bits;
  double fraction;
};

CanonicalNumber Canonical(const Number::Value& value) {
  if (const auto* i = std::get_if<int64_t>(&value))
    return {true, static_cast<uint64_t>(*i), 0};
  if (const auto* u = std::get_if<uint64_t>(&value))
    return {true, *u, 0};
  double d = std::get<double>(value);
  // Infinities, NaN and values with a fractional part skip this block and stay doubles. The range
  // checks inside it are needed because converting an out-of-range double to an integer is
  // undefined.
  if (std::isfinite(d) && std::trunc(d) == d) {
    if (d < 0 && d >= -9223372036854775808.0)
      return {true, static_cast<uint64_t>(static_cast<int64_t>(d)), 0};
    // Negative zero lands here too and becomes integer 0, so it equals and hashes like 0.
    if (d >= 0 && d < 18446744073709551616.0)
      return {true, static_cast<uint64_t>(d), 0};
  }
  return {false, 0, d};
}

// Whether the value is a negative integer or a negative double.
bool IsNegative(const Number::Value& value) {
  if (const auto* i = std::get_if<int64_t>(&value))
    return *i < 0;
  if (std::holds_alternative<uint64_t>(value))
    return false;
  // False for -0.0, which keeps it on the same side as integer 0.
  return std::get<double>(value) < 0;
}

}  // namespace

double Number::DoubleValue() const {
  return std::visit([](auto v) { return static_cast<double>(v); }, value_);
}

const char* Number::ClassName() const {
  return "Number";
}

bool Number::IsEqual(const Object& other) const {
  const auto* number = dynamic_cast<const Number*>(&other);
  if (!number)
    return false;
  // The sign decides first, so that -1 and 2^64-1 (the same bit pattern)
  // stay apart.
  if (IsNegative(value_) != IsNegative(number->value_))
    return false;
  CanonicalNumber a = Canonical(value_);
  CanonicalNumber b = Canonical(number->value_);
  if (a.integral != b.integral)
    return false;
  return a.integral ? a.bits == b.bits : a.fraction == b.fraction;
}

uint64_t Number::Hash() const {
  CanonicalNumber canonical = Canonical(value_);
  if (canonical.integral)
    return canonical.bits;
  // Hashing the raw bits agrees with == because -0.0, the value whose bits differ from those of
  // its equal, was already made integral.
  uint64_t bits;
  static_assert(sizeof(bits) == sizeof(canonical.fraction));
  memcpy(&bits, &canonical.fraction, sizeof(bits));
  return bits;
}

std::string Number::Description() const {
  if (const auto* i = std::get_if<int64_t>(&value_))
    return std::to_string(*i);
  if (const auto* u = std::get_if<uint64_t>(&value_))
    return std::to_string(*u);
  // Seventeen significant digits identify any double, so this text is the fallback when no shorter
  // one reads back. For 2.5, one digit gives "2", which fails, and two digits give "2.5". NaN also
  // ends here, as it compares unequal to itself.
  char text[64];
  snprintf(text, sizeof(text), "%.17g", std::get<double>(value_));
  // Prefer the shortest text that reads back to the same value.
  for (int precision = 1; precision < 17; ++precision) {
    char shorter[64];
    snprintf(shorter, sizeof(shorter), "%.*g", precision,
             std::get<double>(value_));
    if (strtod(shorter, nullptr) == std::get<double>(value_))
      return shorter;
  }
  return text;
}

const char* Error::ClassName() const {
  return kClassName;
}

bool Error::IsEqual(const Object& other) const {
  const auto* error = dynamic_cast<const Error*>(&other);
  return error && error->domain_ == domain_ && error->code_ == code_ &&
         error->localized_description_ == localized_description_;
}

// Leaves the description out, so errors that differ only there share a hash though they are
// unequal. A negative code wraps to a large unsigned value before the addition.
uint64_t Error::Hash() const {
  return HashBytes(domain_.data(), domain_.size()) * 41 +
         static_cast<uint64_t>(code_);
}

std::string Error::Description() const {
  return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
         localized_description_ + "\"";
}

}  // namespace tsq_shared
