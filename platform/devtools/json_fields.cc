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
  std::optional<std::string_view> found;
  if (!CutStringValues(
          text,
          [&](const JsonPath& path, std::string_view quoted) {
            if (found || path.size() != 2 || path[0] != outer ||
                path[1] != inner) {
              return false;
            }
            found = quoted;
            return true;
          },
          rest) ||
      !found) {
    return false;
  }
  std::optional<std::string> decoded = UnquoteJsonString(*found);
  if (!decoded)
    return false;
  *value = std::move(*decoded);
  return true;
}

bool CutStringValues(std::string_view text,
                     const std::function<bool(const JsonPath& path,
                                              std::string_view quoted)>& cut,
                     std::string* rest) {
  struct Level {
    bool object;
    // An object's member whose value comes next or came last; an array's
    // step.
    std::string_view name;
  };
  std::vector<Level> levels;
  JsonPath path;
  rest->clear();
  size_t copied = 0;
  size_t i = SkipSpace(text, 0);
  if (i >= text.size() || text[i] != '{')
    return false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      levels.push_back(
          {c == '{', c == '{' ? std::string_view() : kJsonArrayStep});
      continue;
    }
    if (c == '}' || c == ']') {
      if (levels.empty() || levels.back().object != (c == '}'))
        return false;
      levels.pop_back();
      if (levels.empty()) {
        // Whatever follows is the parser's to judge.
        if (copied > 0)
          rest->append(text.substr(copied));
        return true;
      }
      continue;
    }
    if (c != '"')
      continue;
    if (levels.empty())
      return false;
    bool escaped;
    const size_t end = StringEnd(text, i, &escaped);
    if (end == std::string_view::npos)
      return false;
    const size_t colon = SkipSpace(text, end);
    if (levels.back().object && colon < text.size() && text[colon] == ':') {
      levels.back().name = text.substr(i + 1, end - i - 2);
      i = colon;
      continue;
    }
    path.clear();
    for (const Level& level : levels)
      path.push_back(level.name);
    if (cut(path, text.substr(i, end - i))) {
      rest->append(text.substr(copied, i - copied));
      rest->append("\"\"");
      copied = end;
    }
    i = end - 1;
  }
  return false;
}

std::optional<std::string> UnquoteJsonString(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
    return std::nullopt;
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (!std::memchr(inner.data(), '\\', inner.size()) &&
      !std::memchr(inner.data(), '"', inner.size())) {
    return std::string(inner);
  }
  // Rare (the protocol writes base64 as is); the string alone is parsed to
  // undo the escapes.
  nlohmann::json decoded = ParseJson(quoted);
  if (!decoded.is_string())
    return std::nullopt;
  return std::move(decoded.get_ref<std::string&>());
}

}  // namespace tsq_platform::devtools
