// The table of bindings modules a program links. Each entry is a named
// function answering one module record; the registry calls, once, every
// entry whose name is "srl_bindings" followed by at least one more
// character, in the order the entries were added.
#ifndef TSQ_SHARED_SERVICEREGISTRY_SRL_BINDINGS_MODULE_H_
#define TSQ_SHARED_SERVICEREGISTRY_SRL_BINDINGS_MODULE_H_

#include <string>
#include <vector>

#include "Shared/ServiceRegistry/srl_registration_data.h"

namespace tsq_shared {

using SRLBindingsModuleFunction = const SRLBindingsRegistrationData* (*)();

struct SRLBindingsModuleEntry {
  std::string name;
  SRLBindingsModuleFunction function;
};

// Adds an entry; answers true so it can initialise a namespace-scope
// constant. Entries must be added before the registry's start-up reads the
// table (SRL_BINDINGS_MODULE sees to that).
bool SRLAddBindingsModule(std::string name, SRLBindingsModuleFunction function);
// A copy of the table.
std::vector<SRLBindingsModuleEntry> SRLBindingsModuleTable();

// Whether an entry of this name is a bindings module: longer than
// "srl_bindings" and starting with it.
bool SRLIsBindingsModuleName(const std::string& name);

// Adds an entry when it is made; SRL_BINDINGS_MODULE makes one per module.
struct SRLBindingsModuleRegistrar {
  SRLBindingsModuleRegistrar(const char* name,
                             SRLBindingsModuleFunction function) {
    SRLAddBindingsModule(name, function);
  }
};

}  // namespace tsq_shared

// Runs before the registry's start-up hook.
#define SRL_BINDINGS_MODULE_INIT_PRIORITY 1000
// Runs after every module has been added.
#define SRL_REGISTRY_LOAD_INIT_PRIORITY 1100

// At namespace scope in a bindings module: adds the module function
// `function` under the name "srl_bindings" followed by `suffix`, before the
// registry's start-up hook runs.
#define SRL_BINDINGS_MODULE(suffix, function)                             \
  static ::tsq_shared::SRLBindingsModuleRegistrar                         \
      srl_bindings_module_registrar_##suffix                              \
      __attribute__((init_priority(SRL_BINDINGS_MODULE_INIT_PRIORITY))) ( \
          "srl_bindings" #suffix, function)

#endif  // TSQ_SHARED_SERVICEREGISTRY_SRL_BINDINGS_MODULE_H_
