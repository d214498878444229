/*
 * Builds and reads immutable property dictionaries for log messages. Every way of making one ends
 * in the constructor that drops null values, so a stored value is never null and a null lookup
 * means that the key is absent. The shorter factories pass missing values to the fullest one, and
 * the deriving methods copy the dictionary, change one key and wrap the copy in a new object.
 * Equality, hashing and the typed getters all lean on that no-null rule.
 */
#include "Shared/Logging/rnl_log_metadata.h"

namespace tsq_shared {
namespace {

// Works on its own copy and returns it, because properties_ is const and has to be complete when
// it is initialised.
RNLLogMetadata::Properties WithoutMissingValues(
    RNLLogMetadata::Properties properties) {
  std::erase_if(properties, [](const auto& entry) { return !entry.second; });
  return properties;
}

// A missing string becomes null and is later dropped, while an empty string becomes a real object
// and is kept.
ObjectPtr StringValue(const std::optional<std::string>& value) {
  return value ? String::Make(*value) : nullptr;
}

}  // namespace

RNLLogMetadata::RNLLogMetadata(Properties properties)
    : properties_(WithoutMissingValues(std::move(properties))) {}

RNLLogMetadata::RNLLogMetadata() : RNLLogMetadata(Properties()) {}

std::shared_ptr<const RNLLogMetadata>
RNLLogMetadata::MetadataWithObfuscatedOrunID(
    std::optional<std::string> orun_id) {
  return MetadataWithObfuscatedOrunIDComponentCategoryCause(
      std::move(orun_id), std::nullopt, std::nullopt, nullptr);
}

std::shared_ptr<const RNLLogMetadata> RNLLogMetadata::MetadataWithComponent(
    std::optional<std::string> component) {
  return MetadataWithObfuscatedOrunIDComponentCategoryCause(
      std::nullopt, std::move(component), std::nullopt, nullptr);
}

std::shared_ptr<const RNLLogMetadata> RNLLogMetadata::MetadataWithCause(
    std::shared_ptr<const Error> cause) {
  return MetadataWithObfuscatedOrunIDComponentCategoryCause(
      std::nullopt, std::nullopt, std::nullopt, std::move(cause));
}

std::shared_ptr<const RNLLogMetadata>
RNLLogMetadata::MetadataWithObfuscatedOrunIDComponent(
    std::optional<std::string> orun_id,
    std::optional<std::string> component) {
  return MetadataWithObfuscatedOrunIDComponentCategoryCause(
      std::move(orun_id), std::move(component), std::nullopt, nullptr);
}

std::shared_ptr<const RNLLogMetadata>
RNLLogMetadata::MetadataWithObfuscatedOrunIDComponentCause(
    std::optional<std::string> orun_id,
    std::optional<std::string> component,
    std::shared_ptr<const Error> cause) {
  return MetadataWithObfuscatedOrunIDComponentCategoryCause(
      std::move(orun_id), std::move(component), std::nullopt, std::move(cause));
}

std::shared_ptr<const RNLLogMetadata>
RNLLogMetadata::MetadataWithObfuscatedOrunIDComponentCategoryCause(
    std::optional<std::string> orun_id,
    std::optional<std::string> component,
    std::optional<std::string> category,
    std::shared_ptr<const Error> cause) {
  // Lists all four keys regardless and leaves the filtering to the constructor. With just the
  // component "net" given, four entries go in and one remains.
  return std::make_shared<const RNLLogMetadata>(Properties{
      {kRNLLogMetadataObfuscatedOrunID, StringValue(orun_id)},
      {kRNLLogMetadataComponent, StringValue(component)},
      {kRNLLogMetadataCategory, StringValue(category)},
      {kRNLLogMetadataCause, std::move(cause)},
  });
}

std::shared_ptr<const RNLLogMetadata> RNLLogMetadata::MessageWithKeyValue(
    const std::string& key,
    ObjectPtr value) const {
  // Changes a copy, so holders of the current object, on whatever thread, see no difference.
  Properties properties = properties_;
  // Assignment through the index operator adds a new key or replaces an old value. Erasing a key
  // that is absent does nothing, so the result then equals the original.
  if (value)
    properties[key] = std::move(value);
  else
    properties.erase(key);
  return std::make_shared<const RNLLogMetadata>(std::move(properties));
}

std::shared_ptr<const RNLLogMetadata>
RNLLogMetadata::MetadataByAddingObfuscatedOrunID(
    std::optional<std::string> orun_id) const {
  return MessageWithKeyValue(kRNLLogMetadataObfuscatedOrunID,
                             StringValue(orun_id));
}

std::shared_ptr<const RNLLogMetadata> RNLLogMetadata::MetadataByAddingComponent(
    std::optional<std::string> component) const {
  return MessageWithKeyValue(kRNLLogMetadataComponent, StringValue(component));
}

std::shared_ptr<const RNLLogMetadata> RNLLogMetadata::MetadataByAddingCategory(
    std::optional<std::string> category) const {
  return MessageWithKeyValue(kRNLLogMetadataCategory, StringValue(category));
}

std::shared_ptr<const RNLLogMetadata> RNLLogMetadata::MetadataByAddingCause(
    std::shared_ptr<const Error> cause) const {
  return MessageWithKeyValue(kRNLLogMetadataCause, std::move(cause));
}

ObjectPtr RNLLogMetadata::PropertyForKey(const std::string& key) const {
  auto it = properties_.find(key);
  return it == properties_.end() ? nullptr : it->second;
}

std::optional<std::string> RNLLogMetadata::StringProperty(
    const std::string& key) const {
  // The shared pointer returned here is a temporary that is gone after this statement. The raw
  // pointer stays valid because properties_ also owns the object and never changes.
  auto* string = dynamic_cast<const String*>(PropertyForKey(key).get());
  if (!string)
    return std::nullopt;
  return string->value();
}

std::optional<std::string> RNLLogMetadata::ObfuscatedOrunID() const {
  return StringProperty(kRNLLogMetadataObfuscatedOrunID);
}

std::optional<std::string> RNLLogMetadata::Component() const {
  return StringProperty(kRNLLogMetadataComponent);
}

std::optional<std::string> RNLLogMetadata::Category() const {
  return StringProperty(kRNLLogMetadataCategory);
}

// Null when there is no cause, and also when the value stored under that key is not an Error.
std::shared_ptr<const Error> RNLLogMetadata::Cause() const {
  return std::dynamic_pointer_cast<const Error>(
      PropertyForKey(kRNLLogMetadataCause));
}

bool RNLLogMetadata::IsEqual(const Object& other) const {
  const auto* metadata = dynamic_cast<const RNLLogMetadata*>(&other);
  if (!metadata || metadata->properties_.size() != properties_.size())
    return false;
  // With equal sizes, finding each of this object's keys in the other is enough, as the other then
  // has no room for extra keys. An absent key looks up as null, which never equals a stored value.
  for (const auto& [key, value] : properties_) {
    if (!ObjectsEqual(value, metadata->PropertyForKey(key)))
      return false;
  }
  return true;
}

uint64_t RNLLogMetadata::Hash() const {
  // Order-free, so equal dictionaries hash alike.
  uint64_t hash = properties_.size();
  // Combining key and value before summing ties each value to its key, so swapping two values
  // normally changes the hash. The unsigned sum may wrap, which is harmless; empty metadata hashes
  // to 0.
  for (const auto& [key, value] : properties_)
    hash += HashBytes(key.data(), key.size()) ^ HashOf(value.get());
  return hash;
}

std::string RNLLogMetadata::Description() const {
  std::string text = "{";
  for (const auto& [key, value] : properties_) {
    // The text is one character long only before the first entry, so that entry gets a space and
    // later ones a comma. Two entries give "{ a = 1, b = 2 }" in key order, and none gives "{}".
    text += text.size() > 1 ? ", " : " ";
    text += key + " = " + DescriptionOf(value.get());
  }
  return text + (properties_.empty() ? "}" : " }");
}

}  // namespace tsq_shared
