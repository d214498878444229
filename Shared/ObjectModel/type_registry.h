// Class and protocol information that code registers by name, for the
// checks that ask whether a class is a subclass of another or conforms to a
// protocol. Unknown names answer null, as a lookup of a class that does not
// exist would.
#ifndef TSQ_SHARED_OBJECTMODEL_TYPE_REGISTRY_H_
#define TSQ_SHARED_OBJECTMODEL_TYPE_REGISTRY_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tsq_shared {

// A protocol: its name and the protocols it inherits, by name.
struct ProtocolInfo {
  std::string name;
  std::vector<std::string> inherited;
};

// A class: its name, its superclass's name (empty for a root class) and the
// protocols it adopts, by name.
struct ClassInfo {
  std::string name;
  std::string superclass;
  std::vector<std::string> protocols;
};

// Registration keeps the first entry of a name. Both answer true, so they
// can initialise a namespace-scope constant. Any thread; the entries live
// for the process.
bool RegisterProtocolInfo(std::string name,
                          std::initializer_list<const char*> inherited);
bool RegisterClassInfo(std::string name,
                       std::string superclass,
                       std::initializer_list<const char*> protocols);

// Null for a name nobody registered.
const ClassInfo* ClassFromString(std::string_view name);
const ProtocolInfo* ProtocolFromString(std::string_view name);

// Whether `cls` is `base` or inherits from it. False for null arguments.
bool IsSubclassOfClass(const ClassInfo* cls, const ClassInfo* base);
// Whether `cls` or one of its superclasses adopts the protocol or one that
// inherits from it. False for null arguments.
bool ConformsToProtocol(const ClassInfo* cls, const ProtocolInfo* protocol);
// Protocols are equal when their names are.
bool ProtocolsEqual(const ProtocolInfo* a, const ProtocolInfo* b);

}  // namespace tsq_shared

#define TSQ_TYPE_REGISTRY_CONCAT_INNER(a, b) a##b
#define TSQ_TYPE_REGISTRY_CONCAT(a, b) TSQ_TYPE_REGISTRY_CONCAT_INNER(a, b)

// At namespace scope: registers the protocol `Name`, inheriting the
// protocols named by the string literals that follow.
#define TSQ_REGISTER_PROTOCOL_INFO(Name, ...)                  \
  [[maybe_unused]] static const bool TSQ_TYPE_REGISTRY_CONCAT( \
      tsq_protocol_info_registered_, Name) =                   \
      ::tsq_shared::RegisterProtocolInfo(#Name, {__VA_ARGS__})

// At namespace scope: registers the class `Name` with its superclass's name
// (a string literal, "" for a root class) and the names of the protocols it
// adopts.
#define TSQ_REGISTER_CLASS_INFO(Name, superclass, ...)         \
  [[maybe_unused]] static const bool TSQ_TYPE_REGISTRY_CONCAT( \
      tsq_class_info_registered_, Name) =                      \
      ::tsq_shared::RegisterClassInfo(#Name, superclass, {__VA_ARGS__})

#endif  // TSQ_SHARED_OBJECTMODEL_TYPE_REGISTRY_H_
