// What the registry builds for each bound implementation, and its
// configuration.
#ifndef TSQ_SHARED_SERVICEREGISTRY_SRL_IMPLEMENTATION_H_
#define TSQ_SHARED_SERVICEREGISTRY_SRL_IMPLEMENTATION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Shared/ObjectModel/object.h"
#include "Shared/ServiceRegistry/srl_instance_type.h"
#include "Shared/ServiceRegistry/srl_scope_tag_set.h"

namespace tsq_shared {

// Lifetimes of an implementation's instances.
inline constexpr uint64_t kSRLLifetimeMemoized = 0;
inline constexpr uint64_t kSRLLifetimeNewInstance = 1;

// Makes an instance for a scope tag set, telling through the flag (when not
// null) whether it made one; answers none when the factory does.
using SRLFactoryBlock =
    std::function<std::shared_ptr<Object>(SRLScopeTagSet tags,
                                          bool* instance_created)>;

// The configuration an implementation asks for. Immutable; any thread.
class SRLImplementationConfiguration : public Object {
 public:
  // A missing instance type is a fault and gives null.
  static std::shared_ptr<const SRLImplementationConfiguration> Create(
      SRLInstanceTypePtr instance_type,
      bool required);
  SRLImplementationConfiguration(SRLInstanceTypePtr instance_type,
                                 bool required)
      : required_(required), instance_type_(std::move(instance_type)) {}

  const SRLInstanceTypePtr& instance_type() const { return instance_type_; }
  bool is_required() const { return required_; }

  const char* ClassName() const override {
    return "SRLImplementationConfiguration";
  }
  bool IsEqual(const Object& other) const override;
  uint64_t Hash() const override;
  std::string Description() const override;

 private:
  const bool required_;
  const SRLInstanceTypePtr instance_type_;
};

// One bound implementation. Immutable; any thread. Two implementations are
// equal when everything but their factory blocks is.
class SRLImplementation : public Object {
 public:
  // `identifier` points into the static record the implementation was made
  // from, which must outlive it.
  SRLImplementation(
      std::string_view identifier,
      SRLInstanceTypePtr instance_type,
      uint64_t lifetime,
      SRLScopeType scope_type,
      SRLFactoryBlock factory_block,
      std::shared_ptr<const SRLImplementationConfiguration> configuration);

  std::string_view identifier() const { return identifier_; }
  const SRLInstanceTypePtr& instance_type() const { return instance_type_; }
  uint64_t lifetime() const { return lifetime_; }
  SRLScopeType scope_type() const { return scope_type_; }
  const SRLFactoryBlock& factory_block() const { return factory_block_; }
  const std::shared_ptr<const SRLImplementationConfiguration>& configuration()
      const {
    return configuration_;
  }

  const char* ClassName() const override { return "SRLImplementation"; }
  bool IsEqual(const Object& other) const override;
  uint64_t Hash() const override;
  std::string Description() const override;

 private:
  const std::string_view identifier_;
  const SRLScopeType scope_type_;
  const SRLInstanceTypePtr instance_type_;
  const uint64_t lifetime_;
  const SRLFactoryBlock factory_block_;
  const std::shared_ptr<const SRLImplementationConfiguration> configuration_;
};

using SRLImplementationPtr = std::shared_ptr<const SRLImplementation>;

}  // namespace tsq_shared

#endif  // TSQ_SHARED_SERVICEREGISTRY_SRL_IMPLEMENTATION_H_
