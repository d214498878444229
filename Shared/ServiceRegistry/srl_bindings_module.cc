/*
 * Collects binding module entries in a process-wide table under a lock, and tells by prefix
 * whether a name is a bindings module's.
 */
#include "Shared/ServiceRegistry/srl_bindings_module.h"

#include <cstring>
#include <mutex>

namespace tsq_shared {
namespace {

constexpr char kPrefix[] = "srl_bindings";
// Leaves out the terminating null: 13 - 1 = 12.
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;

struct Table {
  std::mutex lock;
  std::vector<SRLBindingsModuleEntry> entries;
};

Table& TheTable() {
  static Table* const table = new Table;
  return *table;
}

}  // namespace

bool SRLAddBindingsModule(std::string name,
                          SRLBindingsModuleFunction function) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  table.entries.push_back({std::move(name), function});
  return true;
}

std::vector<SRLBindingsModuleEntry> SRLBindingsModuleTable() {
  Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  // Copied under the lock, so later additions don't disturb the caller's list.
  return table.entries;
}

bool SRLIsBindingsModuleName(const std::string& name) {
  // The prefix alone is refused; at least one character must follow it.
  return name.size() > kPrefixLength &&
         name.compare(0, kPrefixLength, kPrefix) == 0;
}

}  // namespace tsq_shared
