/*
 * Decides whether a class can serve where an API or implementation is wanted, for a plain class, a
 * protocol, or a class that must also conform to a protocol. SRLMakeInstanceTypeContainer picks
 * the form from the pointers that are present and passes them to that form's Create. Create
 * reports a fault for a missing pointer and answers null, so callers must be ready for null.
 * Matching, hashing and printing then use the stored pointers without checking them again.
 */
#include "Shared/ServiceRegistry/srl_instance_type.h"

#include "Shared/ServiceRegistry/srl_fault.h"

namespace tsq_shared {
namespace {

constexpr char kInstanceTypeFolder[] =
    "Shared/ServiceRegistry/Source/Entities/InstanceType/";

std::string SourceFile(const char* name) {
  return std::string(kInstanceTypeFolder) + name;
}

uint64_t HashOfName(const std::string& name) {
  return HashBytes(name.data(), name.size());
}

// Classes are equal when they are the same registered class.
bool SameClass(const ClassInfo* a, const ClassInfo* b) {
  // A null class equals only another null, and the names below are read only once both pointers
  // are known to be set.
  if (!a || !b)
    return a == b;
  // Two separate records with the same name count as one class, so the pointer test is just the
  // quick way out.
  return a == b || a->name == b->name;
}

}  // namespace

std::shared_ptr<const SRLClassType> SRLClassType::Create(const ClassInfo* cls) {
  if (!cls) {
    // The temporary string from SourceFile lives until the end of this whole statement, so its
    // c_str() pointer stays valid throughout the call.
    SRLReportFault(SourceFile("SRLClassType").c_str(), "SRLClassType::Create",
                   __LINE__, "SRLClassType's concreteClass must not be nil.");
    return nullptr;
  }
  return std::make_shared<const SRLClassType>(cls);
}

bool SRLClassType::DoesRepresentSupertypeOfClass(const ClassInfo* cls) const {
  // The argument order matters: the class asked about comes first and the stored one second.
  // Swapped, it would ask whether the stored class is the subclass.
  return IsSubclassOfClass(cls, class_);
}

bool SRLClassType::IsEqual(const Object& other) const {
  if (this == &other)
    return true;
  const auto* type = dynamic_cast<const SRLClassType*>(&other);
  return type && SameClass(type->class_, class_);
}

uint64_t SRLClassType::Hash() const {
  // Hashing the name rather than the pointer follows SameClass, where two records of one name are
  // equal and so must share a hash.
  return HashOfName(class_->name);
}

std::string SRLClassType::Description() const {
  return class_->name;
}

std::shared_ptr<const SRLProtocolType> SRLProtocolType::Create(
    const ProtocolInfo* protocol) {
  if (!protocol) {
    SRLReportFault(SourceFile("SRLProtocolType").c_str(),
                   "SRLProtocolType::Create", __LINE__,
                   "SRLProtocolType's concreteProtocol must not be nil.");
    return nullptr;
  }
  return std::make_shared<const SRLProtocolType>(protocol);
}

bool SRLProtocolType::DoesRepresentSupertypeOfClass(
    const ClassInfo* cls) const {
  return ConformsToProtocol(cls, protocol_);
}

bool SRLProtocolType::IsEqual(const Object& other) const {
  if (this == &other)
    return true;
  const auto* type = dynamic_cast<const SRLProtocolType*>(&other);
  return type && ProtocolsEqual(type->protocol_, protocol_);
}

uint64_t SRLProtocolType::Hash() const {
  return HashOfName(protocol_->name);
}

std::string SRLProtocolType::Description() const {
  return "id<" + protocol_->name + ">";
}

std::shared_ptr<const SRLClassProtocolType> SRLClassProtocolType::Create(
    const ClassInfo* cls,
    const ProtocolInfo* protocol) {
  if (!cls || !protocol) {
    SRLReportFault(SourceFile("SRLClassProtocolType").c_str(),
                   "SRLClassProtocolType::Create", __LINE__,
                   "concreteClass and concreteProtocol must be provided.");
    return nullptr;
  }
  return std::make_shared<const SRLClassProtocolType>(cls, protocol);
}

bool SRLClassProtocolType::DoesRepresentSupertypeOfClass(
    const ClassInfo* cls) const {
  // Both tests must pass: a subclass that lacks the protocol is turned down, and so is a
  // conforming class from outside the hierarchy.
  return ConformsToProtocol(cls, protocol_) && IsSubclassOfClass(cls, class_);
}

bool SRLClassProtocolType::IsEqual(const Object& other) const {
  if (this == &other)
    return true;
  const auto* type = dynamic_cast<const SRLClassProtocolType*>(&other);
  return type && ProtocolsEqual(type->protocol_, protocol_) &&
         SameClass(type->class_, class_);
}

uint64_t SRLClassProtocolType::Hash() const {
  // The factor makes the order count: a protocol hash of 2 and a class hash of 3 give 85, while
  // the same two swapped give 125.
  return HashOfName(protocol_->name) * 41 + HashOfName(class_->name);
}

std::string SRLClassProtocolType::Description() const {
  return class_->name + "<" + protocol_->name + ">";
}

SRLInstanceTypePtr SRLMakeInstanceTypeContainer(const ClassInfo* cls,
                                                const ProtocolInfo* protocol) {
  if (!cls && !protocol) {
    SRLReportFault(SourceFile("SRLInstanceType").c_str(),
                   "SRLMakeInstanceTypeContainer", __LINE__,
                   "Either instanceClass or instanceProtocol must be "
                   "provided.");
    return nullptr;
  }
  // The case with both must be tested first. If the protocol test came before it, the class would
  // be dropped and any conforming class would match.
  if (cls && protocol)
    return SRLClassProtocolType::Create(cls, protocol);
  if (protocol)
    return SRLProtocolType::Create(protocol);
  // Only the class can be present here, since the neither case has returned and both protocol
  // cases are handled above.
  return SRLClassType::Create(cls);
}

}  // namespace tsq_shared
