// Typed, non-throwing access to fields of protocol messages.
//
// nlohmann::json throws on a type mismatch; protocol messages carry text the
// page controls (payloads, URLs, headers), so every read of a message goes
// through these helpers, which answer a default instead. Pure functions; safe
// on any thread.
#ifndef TSQ_PLATFORM_DEVTOOLS_JSON_FIELDS_H_
#define TSQ_PLATFORM_DEVTOOLS_JSON_FIELDS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tsq_platform::devtools {

// The member `key` of `object`, or null if `object` is not an object or has
// no such member. Not owned; valid while `object` is.
const nlohmann::json* FindField(const nlohmann::json& object,
                                std::string_view key);

std::string StringField(const nlohmann::json& object,
                        std::string_view key,
                        std::string_view fallback = {});
// Integers only; a fractional or out-of-range number gives `fallback`.
int64_t IntField(const nlohmann::json& object,
                 std::string_view key,
                 int64_t fallback = 0);
double NumberField(const nlohmann::json& object,
                   std::string_view key,
                   double fallback = 0);
bool BoolField(const nlohmann::json& object,
               std::string_view key,
               bool fallback = false);

// Parses `text`; a syntax error gives a discarded value (is_discarded()).
nlohmann::json ParseJson(std::string_view text);

// Serialises compactly. Invalid UTF-8 in strings becomes U+FFFD instead of
// throwing.
std::string ToJsonText(const nlohmann::json& value);

// `text` as a JSON string literal, quotes included, with invalid UTF-8
// replaced like ToJsonText.
std::string QuoteJsonString(std::string_view text);

// Finds the string member `inner` of the object that is the value of the
// top-level member `outer` in the JSON object `text`, without building a tree:
// a frame's image is megabytes of text that a parse would copy into a tree
// node only to be copied out again. On success, `*value` holds the decoded
// string and `*rest` the text with that member's value replaced by "", which
// is small enough to parse as usual. False when the member is not there or
// the text around it is not well formed; the caller then parses the whole
// text, which finds whatever is there and reports what is not.
bool TakeNestedStringMember(std::string_view text,
                            std::string_view outer,
                            std::string_view inner,
                            std::string* value,
                            std::string* rest);

// The names of the members on the way from the top of a JSON object to one
// of its values, raw (an escaped name never equals a plain one), with
// kJsonArrayStep for each array on the way.
using JsonPath = std::vector<std::string_view>;
// No name's raw text is a lone quote.
inline constexpr std::string_view kJsonArrayStep = "\"";

// Walks the JSON object `text` without building a tree, offering `cut` each
// string value with its path and its quoted text. `*rest` is the text with
// each value that `cut` took replaced by "", and empty when it took none.
// False when the text is not an object that can be walked; the caller then
// parses the whole text.
bool CutStringValues(std::string_view text,
                     const std::function<bool(const JsonPath& path,
                                              std::string_view quoted)>& cut,
                     std::string* rest);

// The value of the JSON string literal `quoted`, quotes included; nothing
// when it is not one.
std::optional<std::string> UnquoteJsonString(std::string_view quoted);

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_JSON_FIELDS_H_
