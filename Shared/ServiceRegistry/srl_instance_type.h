// Instance types: what objects may serve as an API or an implementation,
// told as a class, a protocol, or a class constrained to a protocol.
#ifndef TSQ_SHARED_SERVICEREGISTRY_SRL_INSTANCE_TYPE_H_
#define TSQ_SHARED_SERVICEREGISTRY_SRL_INSTANCE_TYPE_H_

#include <memory>
#include <string>

#include "Shared/ObjectModel/object.h"
#include "Shared/ObjectModel/type_registry.h"

namespace tsq_shared {

// Immutable; any thread. Copying shares the object.
class SRLInstanceType : public Object {
 public:
  // Whether objects of class `cls` can serve as this type.
  virtual bool DoesRepresentSupertypeOfClass(const ClassInfo* cls) const = 0;
};

using SRLInstanceTypePtr = std::shared_ptr<const SRLInstanceType>;

// The class and every subclass of it.
class SRLClassType : public SRLInstanceType {
 public:
  // A missing class is a fault and gives null.
  static std::shared_ptr<const SRLClassType> Create(const ClassInfo* cls);
  explicit SRLClassType(const ClassInfo* cls) : class_(cls) {}

  const ClassInfo* concrete_class() const { return class_; }

  bool DoesRepresentSupertypeOfClass(const ClassInfo* cls) const override;
  const char* ClassName() const override { return "SRLClassType"; }
  bool IsEqual(const Object& other) const override;
  uint64_t Hash() const override;
  // The class name.
  std::string Description() const override;

 private:
  const ClassInfo* const class_;
};

// Every class that conforms to the protocol.
class SRLProtocolType : public SRLInstanceType {
 public:
  static std::shared_ptr<const SRLProtocolType> Create(
      const ProtocolInfo* protocol);
  explicit SRLProtocolType(const ProtocolInfo* protocol)
      : protocol_(protocol) {}

  const ProtocolInfo* concrete_protocol() const { return protocol_; }

  bool DoesRepresentSupertypeOfClass(const ClassInfo* cls) const override;
  const char* ClassName() const override { return "SRLProtocolType"; }
  bool IsEqual(const Object& other) const override;
  uint64_t Hash() const override;
  // "id<Protocol>"
  std::string Description() const override;

 private:
  const ProtocolInfo* const protocol_;
};

// Subclasses of the class that also conform to the protocol.
class SRLClassProtocolType : public SRLInstanceType {
 public:
  static std::shared_ptr<const SRLClassProtocolType> Create(
      const ClassInfo* cls,
      const ProtocolInfo* protocol);
  SRLClassProtocolType(const ClassInfo* cls, const ProtocolInfo* protocol)
      : class_(cls), protocol_(protocol) {}

  const ClassInfo* concrete_class() const { return class_; }
  const ProtocolInfo* concrete_protocol() const { return protocol_; }

  bool DoesRepresentSupertypeOfClass(const ClassInfo* cls) const override;
  const char* ClassName() const override { return "SRLClassProtocolType"; }
  bool IsEqual(const Object& other) const override;
  uint64_t Hash() const override;
  // "Class<Protocol>"
  std::string Description() const override;

 private:
  const ClassInfo* const class_;
  const ProtocolInfo* const protocol_;
};

// Both given: a class constrained to the protocol; one given: a class or a
// protocol type; neither: a fault and null.
SRLInstanceTypePtr SRLMakeInstanceTypeContainer(const ClassInfo* cls,
                                                const ProtocolInfo* protocol);

}  // namespace tsq_shared

#endif  // TSQ_SHARED_SERVICEREGISTRY_SRL_INSTANCE_TYPE_H_
