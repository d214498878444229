/*
 * Builds immutable errors and looks up their details by key and type; a missing key and a value of
 * another type both give null.
 */
#include "updater_client/lpx_error.h"

#include <utility>

LPXError::LPXError(std::string domain, int64_t code, UserInfo user_info)
    : domain_(std::move(domain)),
      code_(code),
      user_info_(std::move(user_info)) {}

std::shared_ptr<const LPXError> LPXError::Make(std::string domain,
                                               int64_t code,
                                               UserInfo user_info) {
  return std::make_shared<const LPXError>(std::move(domain), code,
                                          std::move(user_info));
}

// Both parts must match, as codes repeat across domains: 1 is a failed pipe read in one and a
// second launch in another.
bool LPXError::Is(const char* domain, int64_t code) const {
  return domain_ == domain && code_ == code;
}

// The pointer refers into this error and is valid only while the error lives.
const std::string* LPXError::StringValue(const std::string& key) const {
  auto it = user_info_.find(key);
  return it == user_info_.end() ? nullptr
                                : std::get_if<std::string>(&it->second);
}

const int64_t* LPXError::NumberValue(const std::string& key) const {
  auto it = user_info_.find(key);
  return it == user_info_.end() ? nullptr : std::get_if<int64_t>(&it->second);
}

// Returns shared ownership, so the inner error may outlive this one.
std::shared_ptr<const LPXError> LPXError::ErrorValue(
    const std::string& key) const {
  auto it = user_info_.find(key);
  if (it == user_info_.end())
    return nullptr;
  auto* error = std::get_if<std::shared_ptr<const LPXError>>(&it->second);
  return error ? *error : nullptr;
}
