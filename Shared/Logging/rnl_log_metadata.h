// What a log message says about its context: the account it concerns (in
// obfuscated form), the component and category it comes from, and its cause.
#ifndef TSQ_SHARED_LOGGING_RNL_LOG_METADATA_H_
#define TSQ_SHARED_LOGGING_RNL_LOG_METADATA_H_

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Shared/ObjectModel/object.h"

namespace tsq_shared {

inline constexpr char kRNLLogMetadataObfuscatedOrunID[] =
    "RNLLogMetadataObfuscatedOrunID";
inline constexpr char kRNLLogMetadataComponent[] = "RNLLogMetadataComponent";
inline constexpr char kRNLLogMetadataCategory[] = "RNLLogMetadataCategory";
inline constexpr char kRNLLogMetadataCause[] = "RNLLogMetadataCause";

// One immutable dictionary of properties. The string properties are String
// objects and the cause an Error. Shared by pointer; any thread.
class RNLLogMetadata : public Object {
 public:
  using Properties = std::map<std::string, ObjectPtr>;

  // Entries without a value are left out.
  explicit RNLLogMetadata(Properties properties);
  RNLLogMetadata();

  // Each leaves out the keys whose value is missing.
  static std::shared_ptr<const RNLLogMetadata> MetadataWithObfuscatedOrunID(
      std::optional<std::string> orun_id);
  static std::shared_ptr<const RNLLogMetadata> MetadataWithComponent(
      std::optional<std::string> component);
  static std::shared_ptr<const RNLLogMetadata> MetadataWithCause(
      std::shared_ptr<const Error> cause);
  static std::shared_ptr<const RNLLogMetadata>
  MetadataWithObfuscatedOrunIDComponent(std::optional<std::string> orun_id,
                                        std::optional<std::string> component);
  static std::shared_ptr<const RNLLogMetadata>
  MetadataWithObfuscatedOrunIDComponentCause(
      std::optional<std::string> orun_id,
      std::optional<std::string> component,
      std::shared_ptr<const Error> cause);
  static std::shared_ptr<const RNLLogMetadata>
  MetadataWithObfuscatedOrunIDComponentCategoryCause(
      std::optional<std::string> orun_id,
      std::optional<std::string> component,
      std::optional<std::string> category,
      std::shared_ptr<const Error> cause);

  // New metadata with one key set to the value, or removed when the value is
  // missing.
  std::shared_ptr<const RNLLogMetadata> MessageWithKeyValue(
      const std::string& key,
      ObjectPtr value) const;
  std::shared_ptr<const RNLLogMetadata> MetadataByAddingObfuscatedOrunID(
      std::optional<std::string> orun_id) const;
  std::shared_ptr<const RNLLogMetadata> MetadataByAddingComponent(
      std::optional<std::string> component) const;
  std::shared_ptr<const RNLLogMetadata> MetadataByAddingCategory(
      std::optional<std::string> category) const;
  std::shared_ptr<const RNLLogMetadata> MetadataByAddingCause(
      std::shared_ptr<const Error> cause) const;

  const Properties& properties() const { return properties_; }
  ObjectPtr PropertyForKey(const std::string& key) const;
  // The string properties; missing when absent or not a string.
  std::optional<std::string> ObfuscatedOrunID() const;
  std::optional<std::string> Component() const;
  std::optional<std::string> Category() const;
  std::shared_ptr<const Error> Cause() const;

  const char* ClassName() const override { return "RNLLogMetadata"; }
  bool IsEqual(const Object& other) const override;
  uint64_t Hash() const override;
  std::string Description() const override;

 private:
  std::optional<std::string> StringProperty(const std::string& key) const;

  const Properties properties_;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_LOGGING_RNL_LOG_METADATA_H_
