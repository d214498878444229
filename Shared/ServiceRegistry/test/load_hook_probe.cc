// Exits 0 when, as `main` starts, the start-up hook has made the shared
// registry and registered its (here empty) bindings; 1 otherwise, with the
// reason on standard error.
#include <cstdio>

#include "Shared/ServiceRegistry/srl_registry.h"

int main() {
  using tsq_shared::SRLRegistry;
  std::shared_ptr<SRLRegistry> registry =
      SRLRegistry::SharedInstanceIfMadeForTesting();
  if (!registry) {
    fprintf(stderr, "no shared registry when main started\n");
    return 1;
  }
  if (registry->bindings_state() != tsq_shared::kSRLBindingsRegistered) {
    fprintf(stderr, "bindings state %d when main started\n",
            registry->bindings_state());
    return 1;
  }
  if (!registry->RegisteredAPIIdentifiers().empty()) {
    fprintf(stderr, "bindings registered in a program without modules\n");
    return 1;
  }
  if (SRLRegistry::SharedInstance() != registry) {
    fprintf(stderr, "a second shared registry was made\n");
    return 1;
  }
  return 0;
}
