// Providers: a value handed out on request, without its holder knowing
// where it comes from. Each Get() runs the provider's block again.
#ifndef TSQ_SHARED_ASYNC_PROVIDER_ZRA_PROVIDER_H_
#define TSQ_SHARED_ASYNC_PROVIDER_ZRA_PROVIDER_H_

#include <functional>
#include <memory>

#include "Shared/ObjectModel/object.h"

namespace tsq_shared {

// Immutable after it is made; takes no lock and keeps no state beyond its
// block, so Get() may be called from any thread as far as the block allows.
class ZRAProvider : public Object {
 public:
  using Block = std::function<std::shared_ptr<Object>()>;

  // A provider of class T (ZRAProvider or a subclass) over the block; a
  // missing block is a fault and gives null.
  template <typename T = ZRAProvider>
  static std::shared_ptr<T> ProviderWithBlock(Block block) {
    if (!CheckBlock(block))
      return nullptr;
    return std::make_shared<T>(std::move(block));
  }
  // A provider that answers the object, which it holds for its life.
  template <typename T = ZRAProvider>
  static std::shared_ptr<T> ProviderWithObject(std::shared_ptr<Object> object) {
    return ProviderWithBlock<T>([object] { return object; });
  }

  explicit ZRAProvider(Block block) : block_(std::move(block)) {}

  // The block's result; none without a block.
  std::shared_ptr<Object> Get() const;

  const char* ClassName() const override { return "ZRAProvider"; }

 private:
  // Reports the fault for a missing block; answers whether there is one.
  static bool CheckBlock(const Block& block);

  const Block block_;
};

// Providers over generated injector functions: one for services that need
// no scope tag, and one for services injected for one object, which the
// provider holds for its life.
using SRLAppScopedInjector = std::shared_ptr<Object> (*)();
using SRLAccountScopedInjector =
    std::shared_ptr<Object> (*)(const std::shared_ptr<Object>& object);
std::shared_ptr<ZRAProvider> SRLAppScopedProvider(
    SRLAppScopedInjector injector);
std::shared_ptr<ZRAProvider> SRLAccountScopedProvider(
    SRLAccountScopedInjector injector,
    std::shared_ptr<Object> object);

}  // namespace tsq_shared

#endif  // TSQ_SHARED_ASYNC_PROVIDER_ZRA_PROVIDER_H_
