// The registry's start-up hook: runs before `main` in every program that
// links this object (the library's CMake target of the same name), after the
// bindings modules have added themselves, and leaves the shared registry
// made and its bindings registered.
#include "Shared/ServiceRegistry/srl_bindings_module.h"
#include "Shared/ServiceRegistry/srl_registry.h"

namespace tsq_shared {
namespace {

struct SRLRegistryLoadHook {
  SRLRegistryLoadHook() { SRLRegistry::Load(); }
};

SRLRegistryLoadHook g_srl_registry_load_hook
    __attribute__((init_priority(SRL_REGISTRY_LOAD_INIT_PRIORITY)));

}  // namespace
}  // namespace tsq_shared
