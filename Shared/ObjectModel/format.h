// printf-style formatting over typed arguments, with "%@" for objects.
//
// These libraries format log and fault texts from a format string and its
// arguments. In place of C varargs every argument carries its type, so a
// format that does not match its arguments cannot read memory it should not:
// a conversion without an argument is written out as it stands, and an
// argument of another kind is shown as well as its kind allows.
//
// Conversions: %@ (an object's description, "(null)" for none), %s, %c, the
// integer conversions d i u o x X, the floating ones f F e E g G a A, %p and
// %%, with flags, field width and precision given as digits. Length
// modifiers (hh h l ll q L z j t) are accepted and do not narrow the value.
#ifndef TSQ_SHARED_OBJECTMODEL_FORMAT_H_
#define TSQ_SHARED_OBJECTMODEL_FORMAT_H_

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Shared/ObjectModel/object.h"

namespace tsq_shared {

// One argument of a format, with its type. Cheap to copy; holds strings by
// value and objects by shared pointer.
class FormatArg {
 public:
  using Value = std::variant<int64_t,
                             uint64_t,
                             double,
                             long double,
                             std::string,
                             const void*,
                             ObjectPtr>;

  template <std::signed_integral T>
  FormatArg(T value) : value_(static_cast<int64_t>(value)) {}
  template <std::unsigned_integral T>
  FormatArg(T value) : value_(static_cast<uint64_t>(value)) {}
  FormatArg(float value) : value_(static_cast<double>(value)) {}
  FormatArg(double value) : value_(value) {}
  FormatArg(long double value) : value_(value) {}
  // A null C string is kept as a missing object, shown as "(null)".
  FormatArg(const char* value)
      : value_(value ? Value(std::string(value)) : Value(ObjectPtr())) {}
  FormatArg(const std::string& value) : value_(value) {}
  FormatArg(std::string_view value) : value_(std::string(value)) {}
  FormatArg(const void* value) : value_(value) {}
  FormatArg(std::nullptr_t) : value_(ObjectPtr()) {}
  template <typename T>
  requires std::derived_from<T, Object> FormatArg(std::shared_ptr<T> value)
      : value_(ObjectPtr(std::move(value))) {}

  const Value& value() const { return value_; }
  // The object when the argument is one (possibly none), else null.
  const ObjectPtr* object() const { return std::get_if<ObjectPtr>(&value_); }

 private:
  Value value_;
};

using FormatArgs = std::vector<FormatArg>;

// The format with its arguments applied, taken in order.
std::string FormatString(std::string_view format,
                         std::span<const FormatArg> args);

// The same, with the arguments given directly.
template <typename... Args>
std::string Format(std::string_view format, Args&&... args) {
  const FormatArgs list{FormatArg(std::forward<Args>(args))...};
  return FormatString(format, list);
}

}  // namespace tsq_shared

#endif  // TSQ_SHARED_OBJECTMODEL_FORMAT_H_
