/*
 * Turns the type fields of static registration records into instance types. The kind in the record
 * tells which union member is valid; the code then calls the stored function with the record or
 * looks the stored names up. Nothing is cached here, so each call resolves the type anew.
 */
#include "Shared/ServiceRegistry/srl_registration_data.h"

#include <cstdlib>

#include "Shared/ServiceRegistry/srl_fault.h"

namespace tsq_shared {
namespace {

constexpr char kSourceFile[] =
    "Shared/ServiceRegistry/Source/Entities/Metadata/"
    "SRLBindingsRegistrationData";

}  // namespace

SRLInstanceTypePtr SRLAPIRegistrationDataInstanceType(
    const SRLAPIRegistrationData* record) {
  switch (record->instance_type_kind) {
    case kSRLAPIInstanceTypeFunction:
      return record->instance_type.function(record);
    case kSRLAPIInstanceTypeNames: {
      const char* class_name = record->instance_type.names.class_name;
      const char* protocol_name = record->instance_type.names.protocol_name;
      return SRLMakeInstanceTypeContainer(
          class_name ? ClassFromString(class_name) : nullptr,
          protocol_name ? ProtocolFromString(protocol_name) : nullptr);
    }
    default:
      SRLReportFault(kSourceFile, "SRLAPIRegistrationDataInstanceType",
                     __LINE__, "APIs cannot be of an unknown type");
      // No type can be answered for such a kind, so the process ends even if reporting the fault
      // returns.
      abort();
  }
}

SRLInstanceTypePtr SRLImplementationRegistrationDataInstanceType(
    const SRLImplementationRegistrationData* record) {
  switch (record->instance_type_kind) {
    case kSRLImplementationInstanceTypeNone:
      return nullptr;
    case kSRLImplementationInstanceTypeFunction:
      return record->instance_type.function(record);
    // The two-bit kind can also hold 3, which lands here and is read as a class name, whereas the
    // other two functions abort on a kind they do not know.
    default: {
      const char* name = record->instance_type.class_name;
      return SRLClassType::Create(name ? ClassFromString(name) : nullptr);
    }
  }
}

SRLInstanceTypePtr SRLImplementationRegistrationDataConfigInstanceType(
    const SRLImplementationRegistrationData* record) {
  // Tested before the kind, so a record without a configuration never reaches the abort below,
  // whatever its kind field holds.
  if (!record->has_configuration)
    return nullptr;
  switch (record->configuration_type_kind) {
    case kSRLConfigurationTypeClassName: {
      const char* name = record->configuration_instance_type.class_name;
      return SRLClassType::Create(name ? ClassFromString(name) : nullptr);
    }
    case kSRLConfigurationTypeFunction:
      return record->configuration_instance_type.function(record);
    default:
      SRLReportFault(kSourceFile,
                     "SRLImplementationRegistrationDataConfigInstanceType",
                     __LINE__, "Configurations cannot be of an unknown type");
      abort();
  }
}

}  // namespace tsq_shared
