#include "platform/devtools/json_fields.h"

#include <cmath>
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

}  // namespace tsq_platform::devtools
