/*
 * Keeps one process-wide table of classes and one of protocols, filled by name and read back as
 * pointers. Links between entries are stored as names and looked up only when a check walks them,
 * so a class may be registered before its superclass or its protocols. Each lookup takes the
 * registry's lock for itself, and the checks at the end hold no lock while they walk from entry to
 * entry.
 */
#include "Shared/ObjectModel/type_registry.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace tsq_shared {
namespace {

// Entries are never removed, so pointers to them stay valid.
struct Registry {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<ClassInfo>, std::less<>> classes;
  std::map<std::string, std::unique_ptr<ProtocolInfo>, std::less<>> protocols;
};

Registry& TheRegistry() {
  // Made on first use, so registrations run by other files' static initialisers find it ready, and
  // never deleted, so it outlasts static destructors.
  static Registry* const registry = new Registry;
  return *registry;
}

// Whether `protocol` is `wanted` or inherits from it; `seen` stops cycles.
bool ProtocolReaches(const ProtocolInfo* protocol,
                     const ProtocolInfo* wanted,
                     std::set<std::string>* seen) {
  // Protocols that inherit each other would recurse without end: with A and B in a cycle, the
  // second visit to A fails to insert and answers false. A name nobody registered arrives here as
  // null.
  if (!protocol || !seen->insert(protocol->name).second)
    return false;
  if (protocol->name == wanted->name)
    return true;
  for (const std::string& name : protocol->inherited) {
    if (ProtocolReaches(ProtocolFromString(name), wanted, seen))
      return true;
  }
  return false;
}

}  // namespace

bool RegisterProtocolInfo(std::string name,
                          std::initializer_list<const char*> inherited) {
  auto info = std::make_unique<ProtocolInfo>();
  info->name = name;
  for (const char* parent : inherited)
    info->inherited.emplace_back(parent);
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  // An entry already under this name is left untouched and the new one is dropped, so pointers
  // handed out earlier keep their meaning.
  registry.protocols.emplace(std::move(name), std::move(info));
  return true;
}

bool RegisterClassInfo(std::string name,
                       std::string superclass,
                       std::initializer_list<const char*> protocols) {
  auto info = std::make_unique<ClassInfo>();
  info->name = name;
  info->superclass = std::move(superclass);
  for (const char* protocol : protocols)
    info->protocols.emplace_back(protocol);
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.classes.emplace(std::move(name), std::move(info));
  return true;
}

const ClassInfo* ClassFromString(std::string_view name) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto it = registry.classes.find(name);
  return it == registry.classes.end() ? nullptr : it->second.get();
}

const ProtocolInfo* ProtocolFromString(std::string_view name) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto it = registry.protocols.find(name);
  return it == registry.protocols.end() ? nullptr : it->second.get();
}

bool IsSubclassOfClass(const ClassInfo* cls, const ClassInfo* base) {
  if (!base)
    return false;
  std::set<std::string> seen;
  while (cls && seen.insert(cls->name).second) {
    if (cls->name == base->name)
      return true;
    // An empty superclass ends the walk, and so does a name that finds no entry, since the loop
    // stops on null.
    cls = cls->superclass.empty() ? nullptr : ClassFromString(cls->superclass);
  }
  return false;
}

// Climbs the superclass chain and, at each class, searches the whole inheritance graph of each
// protocol it adopts.
bool ConformsToProtocol(const ClassInfo* cls, const ProtocolInfo* protocol) {
  if (!protocol)
    return false;
  std::set<std::string> seen_classes;
  while (cls && seen_classes.insert(cls->name).second) {
    for (const std::string& name : cls->protocols) {
      std::set<std::string> seen;
      if (ProtocolReaches(ProtocolFromString(name), protocol, &seen))
        return true;
    }
    cls = cls->superclass.empty() ? nullptr : ClassFromString(cls->superclass);
  }
  return false;
}

bool ProtocolsEqual(const ProtocolInfo* a, const ProtocolInfo* b) {
  // Two nulls are equal; a null and a protocol are not.
  if (!a || !b)
    return a == b;
  return a->name == b->name;
}

}  // namespace tsq_shared
