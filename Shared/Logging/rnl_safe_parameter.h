// Parameters of a log message that may leave the device: strings and numbers
// marked with a type, and errors.
#ifndef TSQ_SHARED_LOGGING_RNL_SAFE_PARAMETER_H_
#define TSQ_SHARED_LOGGING_RNL_SAFE_PARAMETER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Shared/ObjectModel/object.h"

namespace tsq_shared {

// A safe parameter. Immutable; any thread.
class RNLSafeParameter : public Object {
 public:
  // The string and number classes return the number they were built with, unchecked, so it may lie
  // outside 1 to 4.
  virtual uint64_t Type() const = 0;
  // Whether the parameter's type allows its value to be uploaded. This only reports; the value
  // accessors and Description() return the value either way.
  virtual bool IsUploadSafeType() const = 0;
};

// Safe parameters of a message by argument position.
using RNLSafeParameters =
    std::map<uint64_t, std::shared_ptr<const RNLSafeParameter>>;

// A string with a type; upload-safe for types 1 to 4.
class RNLSafeStringParameter : public RNLSafeParameter {
 public:
  // Takes the string by value and moves it in, so a caller that passes a temporary pays for no
  // copy.
  RNLSafeStringParameter(std::string value, uint64_t type)
      : value_(std::move(value)), type_(type) {}
  static std::shared_ptr<const RNLSafeStringParameter> ParameterWithString(
      std::string value,
      uint64_t type) {
    return std::make_shared<const RNLSafeStringParameter>(std::move(value),
                                                          type);
  }

  // The reference is valid only as long as the parameter lives.
  const std::string& StringValue() const { return value_; }
  uint64_t Type() const override { return type_; }
  bool IsUploadSafeType() const override;

  const char* ClassName() const override { return "RNLSafeStringParameter"; }
  // Equal means the same class, type and text: "a" with type 1 differs from "a" with type 2.
  bool IsEqual(const Object& other) const override;
  uint64_t Hash() const override;
  // The plain text whatever the type is; a type of 9, say, hides nothing here.
  std::string Description() const override { return value_; }

 private:
  // Const, like the type, so threads can share a parameter without a lock.
  const std::string value_;
  const uint64_t type_;
};

// A number with a type; upload-safe for types 1 to 4.
class RNLSafeNumberParameter : public RNLSafeParameter {
 public:
  // Shares a Number that already exists, while ParameterWithNumber() wraps a raw value in a new
  // one.
  RNLSafeNumberParameter(std::shared_ptr<const Number> value, uint64_t type)
      : value_(std::move(value)), type_(type) {}
  static std::shared_ptr<const RNLSafeNumberParameter> ParameterWithNumber(
      Number::Value value,
      uint64_t type) {
    return std::make_shared<const RNLSafeNumberParameter>(Number::Make(value),
                                                          type);
  }

  const std::shared_ptr<const Number>& NumberValue() const { return value_; }
  uint64_t Type() const override { return type_; }
  bool IsUploadSafeType() const override;

  const char* ClassName() const override { return "RNLSafeNumberParameter"; }
  // Compares the numbers as objects, not by pointer, so two parameters made separately can be
  // equal.
  bool IsEqual(const Object& other) const override;
  uint64_t Hash() const override;
  // Described by the number alone; the type does not appear in it.
  std::string Description() const override;

 private:
  const std::shared_ptr<const Number> value_;
  const uint64_t type_;
};

// An error; always of type 1 and upload-safe.
class RNLSafeErrorParameter : public RNLSafeParameter {
 public:
  // Takes no type, because the class fixes it at 1.
  explicit RNLSafeErrorParameter(std::shared_ptr<const Error> error)
      : error_(std::move(error)) {}
  static std::shared_ptr<const RNLSafeErrorParameter> ParameterWithError(
      std::shared_ptr<const Error> error) {
    return std::make_shared<const RNLSafeErrorParameter>(std::move(error));
  }

  const std::shared_ptr<const Error>& ErrorValue() const { return error_; }
  uint64_t Type() const override { return 1; }
  // Fixed, and in line with the rule of the other two classes, where type 1 lies within 1 to 4.
  bool IsUploadSafeType() const override { return true; }

  const char* ClassName() const override { return "RNLSafeErrorParameter"; }
  // Looks at the error only, as the type is the same for each instance.
  bool IsEqual(const Object& other) const override;
  uint64_t Hash() const override;
  std::string Description() const override;

 private:
  const std::shared_ptr<const Error> error_;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_LOGGING_RNL_SAFE_PARAMETER_H_
