// The codable form of a scope tag set, for lookups whose tag set arrives
// encoded.
#ifndef TSQ_SHARED_SERVICEREGISTRY_SRL_SCOPE_TAG_SET_CODABLE_WRAPPER_H_
#define TSQ_SHARED_SERVICEREGISTRY_SRL_SCOPE_TAG_SET_CODABLE_WRAPPER_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/ObjectModel/object.h"
#include "Shared/ServiceRegistry/srl_scope_tag_set.h"

namespace tsq_shared {

// An immutable list of tags; any thread.
//
// The encoded form is a JSON object whose key "kTagsID" holds the list.
// Tags that are strings or numbers can be encoded; a list holding any other
// tag has no encoded form.
class SRLScopeTagSetCodableWrapper : public Object {
 public:
  static constexpr char kTagsKey[] = "kTagsID";

  // A missing list is a fault and gives null.
  static std::shared_ptr<const SRLScopeTagSetCodableWrapper> Create(
      std::optional<std::vector<SRLScopeTag>> tags);
  static std::shared_ptr<const SRLScopeTagSetCodableWrapper> CreateWithTagSet(
      const SRLScopeTagSet& set);
  // Decodes the encoded form; a value without a list of decodable tags
  // under the key is treated as a missing list.
  static std::shared_ptr<const SRLScopeTagSetCodableWrapper> CreateWithCoder(
      const nlohmann::json& encoded);
  static bool SupportsSecureCoding() { return true; }

  explicit SRLScopeTagSetCodableWrapper(std::vector<SRLScopeTag> tags)
      : tags_(std::move(tags)) {}

  const std::vector<SRLScopeTag>& tags() const { return tags_; }
  // Nothing when a tag cannot be encoded.
  std::optional<nlohmann::json> Encode() const;

  const char* ClassName() const override {
    return "SRLScopeTagSetCodableWrapper";
  }
  bool IsEqual(const Object& other) const override;
  uint64_t Hash() const override;
  // "SRLScopeTagSetCodableWrapper<tags: (…)>"
  std::string Description() const override;

 private:
  const std::vector<SRLScopeTag> tags_;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_SERVICEREGISTRY_SRL_SCOPE_TAG_SET_CODABLE_WRAPPER_H_
