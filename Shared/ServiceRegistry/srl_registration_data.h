// The static, read-only records in which a bindings module describes its
// service APIs, their implementations and how they are joined. Records are
// identified by their address everywhere: the registry keys its maps with it
// and memoizes instances under the implementation record's address.
#ifndef TSQ_SHARED_SERVICEREGISTRY_SRL_REGISTRATION_DATA_H_
#define TSQ_SHARED_SERVICEREGISTRY_SRL_REGISTRATION_DATA_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "Shared/ObjectModel/object.h"
#include "Shared/ServiceRegistry/srl_instance_type.h"
#include "Shared/ServiceRegistry/srl_scope_tag_set.h"

namespace tsq_shared {

struct SRLAPIRegistrationData;
struct SRLImplementationRegistrationData;

// Kinds of an API's instance type.
inline constexpr unsigned kSRLAPIInstanceTypeNames = 0;
inline constexpr unsigned kSRLAPIInstanceTypeFunction = 1;
// Kinds of an implementation's instance type (3 is read as 0).
inline constexpr unsigned kSRLImplementationInstanceTypeClassName = 0;
inline constexpr unsigned kSRLImplementationInstanceTypeFunction = 1;
inline constexpr unsigned kSRLImplementationInstanceTypeNone = 2;
// Kinds of a configuration's instance type (2 and 3 are invalid).
inline constexpr unsigned kSRLConfigurationTypeClassName = 0;
inline constexpr unsigned kSRLConfigurationTypeFunction = 1;

using SRLAPIInstanceTypeFunction =
    SRLInstanceTypePtr (*)(const SRLAPIRegistrationData* record);
using SRLImplementationInstanceTypeFunction =
    SRLInstanceTypePtr (*)(const SRLImplementationRegistrationData* record);
// Makes a new instance for the tag set, or answers none.
using SRLFactoryFunction = std::shared_ptr<Object> (*)(SRLScopeTagSet tags);

// An API's instance type: a protocol name and a class name (either may be
// null), or a function of the record.
union SRLAPIInstanceType {
  struct {
    const char* protocol_name;
    const char* class_name;
  } names;
  SRLAPIInstanceTypeFunction function;
};

// An implementation's instance type: a class name, or a function of the
// record.
union SRLImplementationInstanceType {
  const char* class_name;
  SRLImplementationInstanceTypeFunction function;
};

// One service API. The bit fields are packed from the lowest bit of their
// storage unit in the order listed.
struct SRLAPIRegistrationData {
  // The API's identifier, NUL-terminated UTF-8.
  const char* name;
  SRLAPIInstanceType instance_type;
  // One bit per scope that the API's tag sets carry.
  SRLScopeType scope;
  // The name's length in bytes, without the terminator.
  uint16_t name_length;
  // 0 names, 1 function; 2 and 3 are invalid.
  unsigned instance_type_kind : 2;
  // Set when several implementations may be bound to the API.
  unsigned multi_bound : 1;
};

// One implementation.
struct SRLImplementationRegistrationData {
  const char* name;
  SRLImplementationInstanceType instance_type;
  SRLImplementationInstanceType configuration_instance_type;
  SRLFactoryFunction factory;
  // Must lie within the API's mask.
  SRLScopeType scope;
  unsigned instance_type_kind : 2;
  unsigned configuration_type_kind : 2;
  // 0 memoized per scope tag set, 1 a new instance on every injection.
  unsigned lifetime : 1;
  unsigned has_configuration : 1;
  unsigned configuration_required : 1;
};

// An API and its implementations: a list of record addresses ending with a
// null entry (it may be empty).
struct SRLBindingRegistrationData {
  const SRLAPIRegistrationData* api;
  const SRLImplementationRegistrationData* const* implementations;
};

// Blocks that make implementations' configuration objects, by
// implementation record.
using SRLConfigurationFactories =
    std::unordered_map<const SRLImplementationRegistrationData*,
                       std::function<std::shared_ptr<Object>()>>;

// One bindings module.
struct SRLBindingsRegistrationData {
  // The binding pairs, sorted by the API name's length and then by its bytes,
  // at most one per API name.
  const SRLBindingRegistrationData* bindings_begin;
  const SRLBindingRegistrationData* bindings_end;
  // The module's configuration factories, by value.
  SRLConfigurationFactories (*configuration_factories)();
  // Not read by the registry.
  uint8_t reserved;
  // Non-zero when the module can live beside other modules.
  uint8_t multiple_bindings_modules_allowed;
};

// The API's instance type. An invalid kind is a defect of generated code:
// a fault, then the process ends.
SRLInstanceTypePtr SRLAPIRegistrationDataInstanceType(
    const SRLAPIRegistrationData* record);
// The implementation's instance type; none for kind 2.
SRLInstanceTypePtr SRLImplementationRegistrationDataInstanceType(
    const SRLImplementationRegistrationData* record);
// The implementation's configuration type; none without a configuration.
// An invalid kind is a fault, then the process ends.
SRLInstanceTypePtr SRLImplementationRegistrationDataConfigInstanceType(
    const SRLImplementationRegistrationData* record);

}  // namespace tsq_shared

#endif  // TSQ_SHARED_SERVICEREGISTRY_SRL_REGISTRATION_DATA_H_
