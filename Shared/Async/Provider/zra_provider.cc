/*
 * Builds providers around blocks and generated injector functions. ProviderWithBlock in the header
 * asks CheckBlock before it makes anything, and both SRL functions go through it with a lambda
 * that runs the injector on each Get().
 */
#include "Shared/Async/Provider/zra_provider.h"

#include "Shared/ServiceRegistry/srl_fault.h"

namespace tsq_shared {
namespace {

constexpr char kSourceFile[] = "Shared/Async/Provider/ZRAProvider";

}  // namespace

bool ZRAProvider::CheckBlock(const Block& block) {
  if (block)
    return true;
  SRLReportFault(kSourceFile, "ZRAProvider::ProviderWithBlock", __LINE__,
                 "ZRAProvider expects a block.");
  return false;
}

std::shared_ptr<Object> ZRAProvider::Get() const {
  // The public constructor does not go through CheckBlock, and calling an empty std::function
  // would throw.
  return block_ ? block_() : nullptr;
}

// A missing injector answers none rather than being called.
std::shared_ptr<ZRAProvider> SRLAppScopedProvider(
    SRLAppScopedInjector injector) {
  // The lambda is never an empty block, so a null injector passes CheckBlock and is caught here at
  // each call.
  return ZRAProvider::ProviderWithBlock(
      [injector]() -> std::shared_ptr<Object> {
        return injector ? injector() : nullptr;
      });
}

std::shared_ptr<ZRAProvider> SRLAccountScopedProvider(
    SRLAccountScopedInjector injector,
    std::shared_ptr<Object> object) {
  return ZRAProvider::ProviderWithBlock(
      [injector, object = std::move(object)]() -> std::shared_ptr<Object> {
        return injector ? injector(object) : nullptr;
      });
}

}  // namespace tsq_shared
