/*
 * Implements type checks, equality, hashes and descriptions for the safe parameters. Each hash is
 * built from the same fields that its IsEqual() compares, so a field added to one has to be added
 * to the other. Values held as objects are compared, hashed and described through the shared
 * object helpers.
 */
#include "Shared/Logging/rnl_safe_parameter.h"

#include <typeinfo>

namespace tsq_shared {
namespace {

// Both ends count: 1 and 4 are upload-safe, 0 and 5 are not.
bool IsUploadSafe(uint64_t type) {
  return type >= 1 && type <= 4;
}

}  // namespace

bool RNLSafeStringParameter::IsUploadSafeType() const {
  return IsUploadSafe(type_);
}

bool RNLSafeStringParameter::IsEqual(const Object& other) const {
  // Of the same class, not merely of this one or a subclass.
  if (typeid(other) != typeid(*this))
    return false;
  const auto& parameter = static_cast<const RNLSafeStringParameter&>(other);
  return parameter.type_ == type_ && parameter.value_ == value_;
}

uint64_t RNLSafeStringParameter::Hash() const {
  // The unsigned sum may wrap around, which does no harm to a hash.
  return type_ + HashBytes(value_.data(), value_.size());
}

bool RNLSafeNumberParameter::IsUploadSafeType() const {
  return IsUploadSafe(type_);
}

bool RNLSafeNumberParameter::IsEqual(const Object& other) const {
  if (typeid(other) != typeid(*this))
    return false;
  const auto& parameter = static_cast<const RNLSafeNumberParameter&>(other);
  return parameter.type_ == type_ &&
         ObjectsEqual(parameter.value_.get(), value_.get());
}

uint64_t RNLSafeNumberParameter::Hash() const {
  return type_ + HashOf(value_.get());
}

std::string RNLSafeNumberParameter::Description() const {
  return DescriptionOf(value_.get());
}

bool RNLSafeErrorParameter::IsEqual(const Object& other) const {
  // The cast gives null for an object of another class, which then compares unequal. Unlike the
  // typeid checks above, it accepts subclasses.
  const auto* parameter = dynamic_cast<const RNLSafeErrorParameter*>(&other);
  return parameter && ObjectsEqual(parameter->error_.get(), error_.get());
}

uint64_t RNLSafeErrorParameter::Hash() const {
  return HashOf(error_.get());
}

std::string RNLSafeErrorParameter::Description() const {
  return DescriptionOf(error_.get());
}

}  // namespace tsq_shared
