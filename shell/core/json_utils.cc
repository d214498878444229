/*
 * Turns JSON text into a json value, reads typed members out of it and escapes paths for JSON
 * answers. The getters all look their member up through FindMember, which gives null for a missing
 * member or a non-object; GetTypedField adds the type check, while the integer and fraction
 * getters add range checks of their own. The reference and pointer forms of a function end in the
 * same code, so they agree on the same input. Failures come back as false, and only
 * ParseJsonString logs them here.
 */
#include "shell/core/json_utils.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <system_error>

#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/rational_number.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::core {

namespace {

// The member |name| of |object| when |object| is an object that has it.
const json* FindMember(const json& object, const char* name) {
  if (!name || !object.is_object())
    return nullptr;
  auto member = object.find(name);
  // The pointer leads into |object| itself, so it is good only while |object| lives and stays
  // unmodified.
  return member == object.end() ? nullptr : &*member;
}

// Reads the member as T when |has_type| accepts it. The type is checked first,
// so the conversion cannot throw.
template <typename T>
bool GetTypedField(const json& object,
                   const char* name,
                   T* out,
                   bool (json::*has_type)() const noexcept) {
  const json* member = FindMember(object, name);
  // T and |has_type| have to be a matching pair: is_number with float works, but is_string with
  // int would let get() throw.
  if (!out || !member || !(member->*has_type)())
    return false;
  *out = member->get<T>();
  return true;
}

// The control character escaped as "\u00XX" at |pos|, or -1.
int EscapedControlCharacter(const std::string& text, size_t pos) {
  // The length test comes first so that both digits exist before from_chars reads them through a
  // raw pointer.
  if (pos + 6 > text.size() || text.compare(pos, 4, "\\u00") != 0)
    return -1;
  const char* digits = text.data() + pos + 4;
  unsigned int code = 0;
  auto [end, error] = std::from_chars(digits, digits + 2, code, 16);
  if (error != std::errc() || end != digits + 2 || code >= 0x20)
    return -1;
  return static_cast<int>(code);
}

// Undoes the escapes of control characters that an earlier call wrote, so
// that the function stays idempotent.
void UnescapeControlCharacters(std::string* path) {
  std::string out;
  out.reserve(path->size());
  for (size_t i = 0; i < path->size(); ++i) {
    int code = EscapedControlCharacter(*path, i);
    if (code >= 0) {
      out.push_back(static_cast<char>(code));
      // Five here and one from the loop's ++i skip the six characters of the escape.
      i += 5;
    } else {
      out.push_back((*path)[i]);
    }
  }
  path->swap(out);
}

}  // namespace

bool ParseJsonString(const char* text, json& out) {
  // Returns before |out| is assigned, so the caller's value survives an empty text but not a
  // syntax error.
  if (StringIsEmpty(text)) {
    TSQ_LOG(ERROR) << "ParseJsonString failed to parse empty or null JSON "
                      "string";
    return false;
  }
  out = json::parse(text, nullptr, /*allow_exceptions=*/false,
                    /*ignore_comments=*/false);
  if (out.is_discarded()) {
    TSQ_LOG(ERROR) << "ParseJsonString failed to parse:\n" << text;
    return false;
  }
  return true;
}

bool ParseJsonString(const char* text, json* out) {
  return out && ParseJsonString(text, *out);
}

bool GetJsonStringField(const json& object,
                        const char* name,
                        std::string& out) {
  return GetTypedField(object, name, &out, &json::is_string);
}

bool GetJsonStringField(const json& object,
                        const char* name,
                        std::string* out) {
  return GetTypedField(object, name, out, &json::is_string);
}

bool GetJsonIntField(const json& object, const char* name, int& out) {
  return GetJsonIntField(object, name, &out);
}

bool GetJsonIntField(const json& object, const char* name, int* out) {
  const json* member = FindMember(object, name);
  // is_number_integer() accepts both signed and unsigned storage; 3.0 is stored as floating-point
  // and refused.
  if (!out || !member || !member->is_number_integer())
    return false;
  // get<int>() would wrap 5000000000 to 705032704; a value the field cannot
  // hold is as invalid as one of the wrong type.
  if (member->is_number_unsigned()) {
    // Read as int64_t, 18446744073709551615 would become -1 and pass a range check, so unsigned
    // values are compared as unsigned.
    uint64_t value = member->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int>::max()))
      return false;
    *out = static_cast<int>(value);
    return true;
  }
  // Parsed negatives arrive here, and so do signed values built in code, which is why the upper
  // bound is tested too.
  int64_t value = member->get<int64_t>();
  if (value < std::numeric_limits<int>::min() ||
      value > std::numeric_limits<int>::max()) {
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

bool GetJsonFloatField(const json& object, const char* name, float& out) {
  // Integers are accepted and converted, so large ones may round: 16777217 becomes 16777216.
  return GetTypedField(object, name, &out, &json::is_number);
}

bool GetJsonFloatField(const json& object, const char* name, float* out) {
  return GetTypedField(object, name, out, &json::is_number);
}

bool GetJsonBoolField(const json& object, const char* name, bool& out) {
  return GetTypedField(object, name, &out, &json::is_boolean);
}

bool GetJsonBoolField(const json& object, const char* name, bool* out) {
  return GetTypedField(object, name, out, &json::is_boolean);
}

bool GetJsonRationalNumberField(const json& object,
                                const char* name,
                                audio_video::RationalNumber& out) {
  const json* member = FindMember(object, name);
  int numerator = 0;
  int denominator = 0;
  // A member that is not an object fails in the nested getter. Both parts land in locals, so |out|
  // changes only once everything has passed. The sign test has to precede the cast below, where -2
  // would become 18446744073709551614.
  if (!member || !GetJsonIntField(*member, "numerator", numerator) ||
      !GetJsonIntField(*member, "denominator", denominator) ||
      denominator <= 0) {
    return false;
  }
  out = audio_video::RationalNumber(numerator,
                                    static_cast<uint64_t>(denominator));
  return true;
}

bool GetJsonRationalNumberField(const json& object,
                                const char* name,
                                audio_video::RationalNumber* out) {
  return out && GetJsonRationalNumberField(object, name, *out);
}

bool FormatPathForJsonResponse(std::string* path) {
  // The order of steps matters. Old escapes are undone before FormatPathForHttpResponse turns
  // backslashes into "/", and new ones are written after it; otherwise the backslash of an escaped
  // quote would itself become "/".
  if (!path || !ReplaceSubString(path, "\\\"", "\""))
    return false;
  UnescapeControlCharacters(path);
  FormatPathForHttpResponse(path);
  ReplaceSubString(path, "\"", "\\\"");
  // A raw control character would make the whole answer unparseable JSON.
  std::string escaped;
  escaped.reserve(path->size());
  for (char c : *path) {
    // Where char is signed, the UTF-8 byte 0xC3 would be -61 and count as a control character; as
    // unsigned it is 195 and passes.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      char escape[7];
      std::snprintf(escape, sizeof(escape), "\\u%04X", byte);
      escaped += escape;
    } else {
      escaped.push_back(c);
    }
  }
  path->swap(escaped);
  return true;
}

}  // namespace tsq_shell::core
