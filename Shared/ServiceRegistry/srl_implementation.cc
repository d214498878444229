/*
 * Builds, compares, hashes and prints the immutable records of bound implementations and the
 * configurations they ask for. A configuration is made only once its instance type is known to be
 * present; after that nothing in either class changes. Comparing an implementation goes on into
 * its instance type and its configuration, so two records built separately can still be equal.
 * Each hash is made from the same fields as the matching comparison, which keeps equal objects on
 * equal hashes.
 */
#include "Shared/ServiceRegistry/srl_implementation.h"

#include "Shared/ObjectModel/format.h"
#include "Shared/ServiceRegistry/srl_fault.h"

namespace tsq_shared {
namespace {

constexpr char kConfigurationSourceFile[] =
    "Shared/ServiceRegistry/Source/Entities/Metadata/"
    "SRLImplementationConfiguration";

}  // namespace

std::shared_ptr<const SRLImplementationConfiguration>
SRLImplementationConfiguration::Create(SRLInstanceTypePtr instance_type,
                                       bool required) {
  // The constructor stores whatever it is given, so this check is what keeps a null instance type
  // out of a configuration. It comes before the move below, which empties the pointer.
  if (!instance_type) {
    SRLReportFault(kConfigurationSourceFile,
                   "SRLImplementationConfiguration::Create", __LINE__,
                   "SRLImplementationConfiguration requires a non-nil "
                   "instanceType.");
    return nullptr;
  }
  return std::make_shared<const SRLImplementationConfiguration>(
      std::move(instance_type), required);
}

bool SRLImplementationConfiguration::IsEqual(const Object& other) const {
  if (this == &other)
    return true;
  const auto* configuration =
      dynamic_cast<const SRLImplementationConfiguration*>(&other);
  return configuration &&
         ObjectsEqual(configuration->instance_type_, instance_type_) &&
         configuration->required_ == required_;
}

uint64_t SRLImplementationConfiguration::Hash() const {
  // The flag lands in the step left free by the factor 41: an instance type hash of 10 gives 411
  // when required and 410 when not.
  return HashOf(instance_type_.get()) * 41 + (required_ ? 1 : 0);
}

std::string SRLImplementationConfiguration::Description() const {
  return Format("%@<instanceType: %@, required: %d>", ClassName(),
                instance_type_, required_ ? 1 : 0);
}

SRLImplementation::SRLImplementation(
    std::string_view identifier,
    SRLInstanceTypePtr instance_type,
    uint64_t lifetime,
    SRLScopeType scope_type,
    SRLFactoryBlock factory_block,
    std::shared_ptr<const SRLImplementationConfiguration> configuration)
    : identifier_(identifier),
      scope_type_(scope_type),
      instance_type_(std::move(instance_type)),
      lifetime_(lifetime),
      factory_block_(std::move(factory_block)),
      configuration_(std::move(configuration)) {}

// The factory block is left out because two std::function objects cannot be compared with each
// other.
bool SRLImplementation::IsEqual(const Object& other) const {
  if (this == &other)
    return true;
  const auto* implementation = dynamic_cast<const SRLImplementation*>(&other);
  return implementation && implementation->identifier_ == identifier_ &&
         ObjectsEqual(implementation->instance_type_, instance_type_) &&
         implementation->lifetime_ == lifetime_ &&
         implementation->scope_type_ == scope_type_ &&
         ObjectsEqual(implementation->configuration_, configuration_);
}

// A field added to IsEqual may be added here too, but one that IsEqual ignores must stay out, or
// equal implementations could hash differently.
uint64_t SRLImplementation::Hash() const {
  uint64_t hash = HashOf(instance_type_.get());
  hash = hash * 41 + lifetime_;
  hash = hash * 41 + scope_type_;
  hash = hash * 41 + HashOf(configuration_.get());
  hash = hash * 41 + HashBytes(identifier_.data(), identifier_.size());
  return hash;
}

std::string SRLImplementation::Description() const {
  // The address is part of the text, so two live implementations that are equal still print
  // differently.
  return Format(
      "%@<%p, identifier: %s, instanceType: %@, lifetime: %lu, scopeType: "
      "%llu, configuration: %@>",
      ClassName(), static_cast<const void*>(this), identifier_, instance_type_,
      lifetime_, scope_type_,
      configuration_ ? DescriptionOf(configuration_.get())
                     : std::string("None"));
}

}  // namespace tsq_shared
