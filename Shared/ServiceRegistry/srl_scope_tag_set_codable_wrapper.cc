/*
 * Turns a list of scope tags into JSON and back, and compares, hashes and prints such lists.
 * CreateWithTagSet and CreateWithCoder both end in Create, so a failed decode raises the same
 * fault as a missing list. EncodeTag and DecodeTag mirror each other and must agree on the member
 * names. The list is const once built, so reading it takes no lock.
 */
#include "Shared/ServiceRegistry/srl_scope_tag_set_codable_wrapper.h"

#include <nlohmann/json.hpp>

#include "Shared/ServiceRegistry/srl_fault.h"

namespace tsq_shared {
namespace {

constexpr char kSourceFile[] =
    "Shared/ServiceRegistry/Source/Entities/Metadata/"
    "SRLScopeTagSetCodableWrapper";

constexpr uint64_t kHashSeed = 2147483647;

std::optional<nlohmann::json> EncodeTag(const SRLScopeTag& tag) {
  if (const auto* string = dynamic_cast<const String*>(tag.get()))
    return nlohmann::json{{"string", string->value()}};
  if (const auto* number = dynamic_cast<const Number*>(tag.get())) {
    const Number::Value& value = number->value();
    if (const auto* i = std::get_if<int64_t>(&value))
      return nlohmann::json{{"integer", *i}};
    if (const auto* u = std::get_if<uint64_t>(&value))
      return nlohmann::json{{"unsigned", *u}};
    return nlohmann::json{{"double", std::get<double>(value)}};
  }
  return std::nullopt;
}

// Each tag is an object of exactly one typed member; anything else fails.
SRLScopeTag DecodeTag(const nlohmann::json& encoded) {
  // The size check makes begin() valid and refuses {"string": "a", "integer": 1} instead of
  // picking one member.
  if (!encoded.is_object() || encoded.size() != 1)
    return nullptr;
  auto member = encoded.begin();
  const std::string& kind = member.key();
  const nlohmann::json& value = member.value();
  if (kind == "string" && value.is_string())
    return String::Make(value.get<std::string>());
  // The library counts unsigned values as integers too, hence the second test. A -4 comes this
  // way; a 4 parsed from text is held as unsigned and takes the next branch.
  if (kind == "integer" && value.is_number_integer() &&
      !value.is_number_unsigned()) {
    return Number::Make(value.get<int64_t>());
  }
  // Values above INT64_MAX do not fit an int64_t and are refused.
  if (kind == "integer" && value.is_number_unsigned() &&
      value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    return Number::Make(value.get<int64_t>());
  }
  if (kind == "unsigned" && value.is_number_unsigned())
    return Number::Make(value.get<uint64_t>());
  // Accepts whole numbers as well: {"double": 2} gives 2.0.
  if (kind == "double" && value.is_number())
    return Number::Make(value.get<double>());
  return nullptr;
}

}  // namespace

std::shared_ptr<const SRLScopeTagSetCodableWrapper>
SRLScopeTagSetCodableWrapper::Create(
    std::optional<std::vector<SRLScopeTag>> tags) {
  if (!tags) {
    SRLReportFault(kSourceFile, "SRLScopeTagSetCodableWrapper::Create",
                   __LINE__,
                   "SRLScopeTagSetCodableWrapper requires non-nil tags.");
    return nullptr;
  }
  return std::make_shared<const SRLScopeTagSetCodableWrapper>(std::move(*tags));
}

std::shared_ptr<const SRLScopeTagSetCodableWrapper>
SRLScopeTagSetCodableWrapper::CreateWithTagSet(const SRLScopeTagSet& set) {
  return Create(SRLScopeTagSetMakeArray(set));
}

std::shared_ptr<const SRLScopeTagSetCodableWrapper>
SRLScopeTagSetCodableWrapper::CreateWithCoder(const nlohmann::json& encoded) {
  std::optional<std::vector<SRLScopeTag>> tags;
  // The key is tested first because at() throws when it is absent.
  if (encoded.is_object() && encoded.contains(kTagsKey) &&
      encoded.at(kTagsKey).is_array()) {
    tags.emplace();
    for (const nlohmann::json& element : encoded.at(kTagsKey)) {
      SRLScopeTag tag = DecodeTag(element);
      if (!tag) {
        // One bad tag discards the whole list, never just that tag. An empty array leaves a
        // present but empty list, which Create accepts.
        tags.reset();
        break;
      }
      tags->push_back(std::move(tag));
    }
  }
  return Create(std::move(tags));
}

std::optional<nlohmann::json> SRLScopeTagSetCodableWrapper::Encode() const {
  nlohmann::json list = nlohmann::json::array();
  for (const SRLScopeTag& tag : tags_) {
    std::optional<nlohmann::json> encoded = EncodeTag(tag);
    if (!encoded)
      return std::nullopt;
    list.push_back(std::move(*encoded));
  }
  return nlohmann::json{{kTagsKey, std::move(list)}};
}

bool SRLScopeTagSetCodableWrapper::IsEqual(const Object& other) const {
  if (this == &other)
    return true;
  const auto* wrapper =
      dynamic_cast<const SRLScopeTagSetCodableWrapper*>(&other);
  // Equal sizes are needed before the loop, which indexes both lists.
  if (!wrapper || wrapper->tags_.size() != tags_.size())
    return false;
  for (size_t i = 0; i < tags_.size(); ++i) {
    if (!ObjectsEqual(tags_[i], wrapper->tags_[i]))
      return false;
  }
  return true;
}

uint64_t SRLScopeTagSetCodableWrapper::Hash() const {
  uint64_t hash = kHashSeed;
  // Multiplying before each addition makes the order of tags count. Overflow wraps, as the type is
  // unsigned.
  for (const SRLScopeTag& tag : tags_)
    hash = hash * 41 + HashOf(tag.get());
  return hash;
}

std::string SRLScopeTagSetCodableWrapper::Description() const {
  std::string list = "(";
  // Commas go before every tag but the first; no tags gives "()".
  for (size_t i = 0; i < tags_.size(); ++i)
    list += (i ? ",\n    " : "\n    ") + DescriptionOf(tags_[i].get());
  list += tags_.empty() ? ")" : "\n)";
  return std::string(ClassName()) + "<tags: " + list + ">";
}

}  // namespace tsq_shared
