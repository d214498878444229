#include "platform/devtools/json_fields.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tsq_platform::devtools {

const nlohmann::json* FindField(const nlohmann::json& object,
                                std::string_view key) {
  if (!object.is_object())
    return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string StringField(const nlohmann::json& object,
                        std::string_view key,
                        std::string_view fallback) {
  const nlohmann::json* field = FindField(object, key);
  if (!field || !field->is_string())
    return std::string(fallback);
  return field->get_ref<const std::string&>();
}

int64_t IntField(const nlohmann::json& object,
                 std::string_view key,
                 int64_t fallback) {
  const nlohmann::json* field = FindField(object, key);
  if (!field)
    return fallback;
  if (field->is_number_integer())
    return field->get<int64_t>();
  if (field->is_number_unsigned()) {
    uint64_t value = field->get<uint64_t>();
    return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? fallback
               : static_cast<int64_t>(value);
  }
  if (field->is_number_float()) {
    double value = field->get<double>();
    // The protocol writes some integers (ids, sizes) as doubles.
    if (std::isfinite(value) && std::trunc(value) == value &&
        std::fabs(value) < 9.007199254740992e15) {
      return static_cast<int64_t>(value);
    }
  }
  return fallback;
}

double NumberField(const nlohmann::json& object,
                   std::string_view key,
                   double fallback) {
  const nlohmann::json* field = FindField(object, key);
  if (!field || !field->is_number())
    return fallback;
  return field->get<double>();
}

bool BoolField(const nlohmann::json& object,
               std::string_view key,
               bool fallback) {
  const nlohmann::json* field = FindField(object, key);
  if (!field || !field->is_boolean())
    return fallback;
  return field->get<bool>();
}

nlohmann::json ParseJson(std::string_view text) {
  return nlohmann::json::parse(text.begin(), text.end(), nullptr,
                               /*allow_exceptions=*/false);
}

std::string ToJsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string QuoteJsonString(std::string_view text) {
  return ToJsonText(nlohmann::json(std::string(text)));
}

namespace {

bool IsJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t SkipSpace(std::string_view text, size_t at) {
  while (at < text.size() && IsJsonSpace(text[at]))
    ++at;
  return at;
}

// The index just past the closing quote of the string that opens at `at`,
// or npos when it does not close. `*escaped` tells whether it holds a
// backslash escape.
size_t StringEnd(std::string_view text, size_t at, bool* escaped) {
  *escaped = false;
  // Base64 text runs for megabytes between quotes; memchr-style scans for
  // the two characters that matter keep that quick. A quote found stays the
  // candidate until an escape passes it: a body's text of a million escapes
  // (a page's upload of zero bytes) must not rescan the rest after each.
  size_t quote = std::string_view::npos;
  for (size_t i = at + 1; i < text.size();) {
    if (quote == std::string_view::npos || quote < i) {
      quote = text.find('"', i);
      if (quote == std::string_view::npos)
        return std::string_view::npos;
    }
    const char* slash =
        static_cast<const char*>(std::memchr(text.data() + i, '\\', quote - i));
    if (!slash)
      return quote + 1;
    *escaped = true;
    // Skip the escaped character, whatever it is.
    i = static_cast<size_t>(slash - text.data()) + 2;
  }
  return std::string_view::npos;
}

}  // namespace

bool TakeNestedStringMember(std::string_view text,
                            std::string_view outer,
                            std::string_view inner,
                            std::string* value,
                            std::string* rest) {
  int depth = 0;
  bool in_outer = false;
  size_t i = SkipSpace(text, 0);
  if (i >= text.size() || text[i] != '{')
    return false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      ++depth;
      continue;
    }
    if (c == '}' || c == ']') {
      if (--depth <= 0)
        return false;
      if (depth == 1)
        in_outer = false;
      continue;
    }
    if (c != '"')
      continue;
    bool escaped;
    size_t end = StringEnd(text, i, &escaped);
    if (end == std::string_view::npos)
      return false;
    std::string_view name = text.substr(i + 1, end - i - 2);
    size_t colon = SkipSpace(text, end);
    bool is_key = colon < text.size() && text[colon] == ':';
    if (!is_key) {
      i = end - 1;
      continue;
    }
    if (depth == 1) {
      // A top-level member: its value is the object searched when it is
      // `outer`. Escaped names never match; a full parse deals with those.
      in_outer = !escaped && name == outer;
      i = colon;
      continue;
    }
    if (depth == 2 && in_outer && !escaped && name == inner) {
      size_t open = SkipSpace(text, colon + 1);
      if (open >= text.size() || text[open] != '"')
        return false;
      size_t close = StringEnd(text, open, &escaped);
      if (close == std::string_view::npos)
        return false;
      std::string_view quoted = text.substr(open, close - open);
      if (escaped) {
        // Rare (the protocol writes base64 as is); the string alone is
        // parsed to undo the escapes.
        nlohmann::json decoded = ParseJson(quoted);
        if (!decoded.is_string())
          return false;
        *value = std::move(decoded.get_ref<std::string&>());
      } else {
        value->assign(quoted.substr(1, quoted.size() - 2));
      }
      rest->clear();
      rest->reserve(text.size() - quoted.size() + 2);
      rest->append(text.substr(0, open));
      rest->append("\"\"");
      rest->append(text.substr(close));
      return true;
    }
    i = colon;
  }
  return false;
}

}  // namespace tsq_platform::devtools
