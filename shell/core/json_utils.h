// Reading JSON text and typed JSON fields without exceptions, and escaping a
// path for a JSON answer built from a text template.
//
// Free functions; pure work on their arguments, safe on any thread. None of
// them throws: a parse error and a field of the wrong type are false results.
#ifndef TSQ_SHELL_CORE_JSON_UTILS_H_
#define TSQ_SHELL_CORE_JSON_UTILS_H_

#include <string>

#include <nlohmann/json.hpp>

namespace tsq_shell::audio_video {
class RationalNumber;
}  // namespace tsq_shell::audio_video

namespace tsq_shell::core {

// JSON values keep the order of their object members.
using json = nlohmann::ordered_json;

// Parses the whole of |text| (comments are not allowed) into |out|, which
// receives the result in every case: after a syntax error it holds the
// "discarded" value. A null or empty text, and a syntax error, log one ERROR
// line and return false; a null |out| returns false.
bool ParseJsonString(const char* text, json& out);
bool ParseJsonString(const char* text, json* out);

// The getters read the member |name| of |object|. They return false, leaving
// |out| unchanged, when |object| is not an object, |name| or |out| is null,
// the member is missing or it has another type. No getter converts between
// types: "5" is not an integer and 1 is not a boolean.

// A string member.
bool GetJsonStringField(const json& object, const char* name, std::string& out);
bool GetJsonStringField(const json& object, const char* name, std::string* out);
// A signed or unsigned integer member (not a floating-point one) that int
// can hold; a value outside int's range is refused, never wrapped.
bool GetJsonIntField(const json& object, const char* name, int& out);
bool GetJsonIntField(const json& object, const char* name, int* out);
// Any number member, as float.
bool GetJsonFloatField(const json& object, const char* name, float& out);
bool GetJsonFloatField(const json& object, const char* name, float* out);
// A boolean member.
bool GetJsonBoolField(const json& object, const char* name, bool& out);
bool GetJsonBoolField(const json& object, const char* name, bool* out);
// An object member with the integer members "numerator" and "denominator"
// (read as int; others are ignored) and a denominator above 0; |out| becomes
// their reduced quotient.
bool GetJsonRationalNumberField(const json& object,
                                const char* name,
                                audio_video::RationalNumber& out);
bool GetJsonRationalNumberField(const json& object,
                                const char* name,
                                audio_video::RationalNumber* out);

// Makes |path| safe inside a JSON string literal of a text template: undoes an
// earlier escaping, turns backslashes into "/", escapes double quotes with a
// backslash and control characters (below 0x20) as "\u00XX". Applying it twice
// gives the same text as applying it once; a name without quotes, backslashes
// or control characters is unchanged. False for a null path.
bool FormatPathForJsonResponse(std::string* path);

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_JSON_UTILS_H_
