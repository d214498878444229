// The small object model that the maker's shared libraries are written
// against: a base class with a class name, a hash, equality and a
// description, and the value objects (strings, numbers, errors) that travel
// through their containers and log records.
//
// Objects are shared through std::shared_ptr. Immutable objects are shared
// as std::shared_ptr<const T>; "copying" one means sharing the pointer.
#ifndef TSQ_SHARED_OBJECTMODEL_OBJECT_H_
#define TSQ_SHARED_OBJECTMODEL_OBJECT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace tsq_shared {

// Base of every object that these libraries compare, hash, describe or keep
// in generic containers. Owned by shared pointers; thread use is the
// subclass's to document (the value objects here are immutable and may be
// used from any thread).
class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  // The name of the object's class. Checks that go by class name compare it,
  // so a subclass that wants to pass as its base keeps the base's name as a
  // prefix.
  virtual const char* ClassName() const;
  // Equal objects must hash alike. By default an object is equal only to
  // itself and hashes to its address.
  virtual bool IsEqual(const Object& other) const;
  virtual uint64_t Hash() const;
  // "<ClassName: 0x…>" by default.
  virtual std::string Description() const;
};

using ObjectPtr = std::shared_ptr<const Object>;

// Equality where a missing object equals only another missing one.
bool ObjectsEqual(const Object* a, const Object* b);
inline bool ObjectsEqual(const ObjectPtr& a, const ObjectPtr& b) {
  return ObjectsEqual(a.get(), b.get());
}
// The hash of an object, 0 for none.
uint64_t HashOf(const Object* object);
// The description of an object, "(null)" for none.
std::string DescriptionOf(const Object* object);
// "0x…" with the address in lower-case hexadecimal ("0x0" for null).
std::string PointerText(const void* pointer);
// A fixed, well-distributed hash of bytes (64-bit FNV-1a).
uint64_t HashBytes(const void* data, size_t size);
// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// An immutable string object; its description is the string itself.
class String : public Object {
 public:
  explicit String(std::string value) : value_(std::move(value)) {}
  static std::shared_ptr<const String> Make(std::string value) {
    return std::make_shared<const String>(std::move(value));
  }

  const std::string& value() const { return value_; }

  const char* ClassName() const override;
  bool IsEqual(const Object& other) const override;
  uint64_t Hash() const override;
  std::string Description() const override;

 private:
  const std::string value_;
};

// An immutable number: a signed or unsigned integer or a double. Numbers of
// different representations are equal when their values are.
class Number : public Object {
 public:
  using Value = std::variant<int64_t, uint64_t, double>;
  explicit Number(Value value) : value_(value) {}
  static std::shared_ptr<const Number> Make(Value value) {
    return std::make_shared<const Number>(value);
  }

  const Value& value() const { return value_; }
  // The value as a double (integers may round).
  double DoubleValue() const;

  const char* ClassName() const override;
  bool IsEqual(const Object& other) const override;
  uint64_t Hash() const override;
  // Integers in decimal; doubles in the shortest form that reads back.
  std::string Description() const override;

 private:
  const Value value_;
};

// An immutable error: a domain, a code and a human-readable description.
class Error : public Object {
 public:
  static constexpr const char kClassName[] = "Error";

  Error(std::string domain, int64_t code, std::string localized_description)
      : domain_(std::move(domain)),
        code_(code),
        localized_description_(std::move(localized_description)) {}
  static std::shared_ptr<const Error> Make(std::string domain,
                                           int64_t code,
                                           std::string localized_description) {
    return std::make_shared<const Error>(std::move(domain), code,
                                         std::move(localized_description));
  }

  const std::string& domain() const { return domain_; }
  int64_t code() const { return code_; }
  const std::string& localized_description() const {
    return localized_description_;
  }

  const char* ClassName() const override;
  bool IsEqual(const Object& other) const override;
  uint64_t Hash() const override;
  // Error Domain=<domain> Code=<code> "<description>"
  std::string Description() const override;

 private:
  const std::string domain_;
  const int64_t code_;
  const std::string localized_description_;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_OBJECTMODEL_OBJECT_H_
