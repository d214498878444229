#include "shell/cef_objects/shell_configuration.h"

#include <cerrno>
#include <cstdint>
#include <limits>

#include "shell/core/string_utils.h"

namespace tsq_shell {

Version::Version() = default;

Version::Version(const char* text) {
  SetFromString(text);
}

Version::Version(const Version&) = default;
Version& Version::operator=(const Version&) = default;
Version::~Version() = default;

bool Version::SetFromString(const char* text) {
  valid_ = false;
  for (uint32_t& component : components_)
    component = 0;
  if (!text)
    return false;
  for (const char* c = text; *c; ++c) {
    if (!core::IsDigit(*c) && *c != '.')
      return false;
  }
  uint32_t components[kComponentCount] = {};
  const char* cursor = text;
  for (int i = 0; i < kComponentCount; ++i) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = core::StringToUnsignedLong(cursor, &end, 10);
    if (errno == ERANGE || end == cursor ||
        value > std::numeric_limits<uint32_t>::max()) {
      return false;
    }
    components[i] = static_cast<uint32_t>(value);
    const bool last = i == kComponentCount - 1;
    if (last ? *end != '\0' : *end != '.')
      return false;
    cursor = end + 1;
  }
  for (int i = 0; i < kComponentCount; ++i)
    components_[i] = components[i];
  valid_ = true;
  return true;
}

int Version::CompareWith(const Version& other) const {
  if (!valid_ || !other.valid_)
    return kInvalid;
  for (int i = 0; i < kComponentCount; ++i) {
    if (components_[i] < other.components_[i])
      return kLower;
    if (components_[i] > other.components_[i])
      return kHigher;
  }
  return kEqual;
}

bool Version::operator<(const Version& other) const {
  return CompareWith(other) == kLower;
}

bool Version::operator<=(const Version& other) const {
  const int result = CompareWith(other);
  return result == kLower || result == kEqual;
}

bool Version::operator>(const Version& other) const {
  return CompareWith(other) == kHigher;
}

bool Version::operator>=(const Version& other) const {
  const int result = CompareWith(other);
  return result == kHigher || result == kEqual;
}

bool Version::operator==(const Version& other) const {
  return CompareWith(other) == kEqual;
}

bool Version::operator!=(const Version& other) const {
  return CompareWith(other) != kEqual;
}

uint32_t Version::component(int index) const {
  if (!valid_ || index < 0 || index >= kComponentCount)
    return 0;
  return components_[index];
}

}  // namespace tsq_shell
