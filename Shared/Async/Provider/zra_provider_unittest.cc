/*
 * Checks how providers run their block, refuse a missing one and hold on to what they were given.
 * Lifetime is tested with a weak pointer: the test drops its own reference, and the object must
 * live exactly as long as the provider. The injectors at the end are plain functions, as the SRL
 * typedefs require.
 */
#include "Shared/Async/Provider/zra_provider.h"

#include <atomic>

#include <gtest/gtest.h>

#include "Shared/ServiceRegistry/test/registry_test_support.h"

namespace tsq_shared {
namespace {

using test::RecordingFaults;

// A subclass, to see that the class methods make the caller's kind.
class CountingProvider : public ZRAProvider {
 public:
  using ZRAProvider::ZRAProvider;
  const char* ClassName() const override { return "CountingProvider"; }
};

TEST(ZRAProviderTest, EveryGetRunsTheBlockAgain) {
  RecordingFaults faults;
  int calls = 0;
  auto provider = ZRAProvider::ProviderWithBlock([&] {
    ++calls;
    return std::make_shared<Object>();
  });
  ASSERT_TRUE(provider);
  auto first = provider->Get();
  auto second = provider->Get();
  EXPECT_EQ(2, calls);
  // Both results are still held here, so different addresses prove two objects and not one address
  // used twice.
  EXPECT_NE(first, second);
  auto counting = ZRAProvider::ProviderWithBlock<CountingProvider>(
      [] { return std::make_shared<Object>(); });
  ASSERT_TRUE(counting);
  EXPECT_STREQ("CountingProvider", counting->ClassName());
  EXPECT_TRUE(faults.messages().empty());
}

TEST(ZRAProviderTest, AMissingBlockIsAFault) {
  RecordingFaults faults;
  EXPECT_EQ(nullptr, ZRAProvider::ProviderWithBlock(nullptr));
  EXPECT_EQ(nullptr, ZRAProvider::ProviderWithBlock<CountingProvider>(nullptr));
  // One message for each of the two calls: the check is the same whatever class is asked for.
  EXPECT_EQ(std::vector<std::string>(2, "ZRAProvider expects a block."),
            faults.messages());
  // One made directly without a block answers none.
  EXPECT_EQ(nullptr, ZRAProvider(nullptr).Get());
}

TEST(ZRAProviderTest, AnObjectProviderAnswersItsObjectAndKeepsIt) {
  std::weak_ptr<Object> watch;
  std::shared_ptr<ZRAProvider> provider;
  {
    // The inner scope ends the test's own reference, which leaves the copy in the provider's block
    // as the only owner.
    auto object = std::make_shared<Object>();
    watch = object;
    provider = ZRAProvider::ProviderWithObject(object);
  }
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(watch.lock(), provider->Get());
  EXPECT_EQ(provider->Get(), provider->Get());
  provider.reset();
  EXPECT_TRUE(watch.expired());
}

// A function pointer cannot capture a local counter, so the count is global and the test sets it
// to 0 before use.
std::atomic<int> g_app_scoped_calls{0};

std::shared_ptr<Object> AppScopedInjector() {
  g_app_scoped_calls.fetch_add(1);
  return std::make_shared<Object>();
}

std::shared_ptr<Object> AccountScopedInjector(
    const std::shared_ptr<Object>& account) {
  return account;
}

TEST(SRLProvidersTest, AppScopedProvidersCallTheInjectorEachTime) {
  g_app_scoped_calls = 0;
  auto provider = SRLAppScopedProvider(AppScopedInjector);
  ASSERT_TRUE(provider);
  // Both temporaries live until the end of the statement, so the second object cannot reuse the
  // first one's address.
  EXPECT_NE(provider->Get(), provider->Get());
  EXPECT_EQ(2, g_app_scoped_calls.load());
  EXPECT_EQ(nullptr, SRLAppScopedProvider(nullptr)->Get());
}

TEST(SRLProvidersTest, AccountScopedProvidersKeepTheirObject) {
  std::weak_ptr<Object> watch;
  std::shared_ptr<ZRAProvider> provider;
  {
    auto account = std::make_shared<Object>();
    watch = account;
    provider = SRLAccountScopedProvider(AccountScopedInjector, account);
  }
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(watch.lock(), provider->Get());
  provider.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tsq_shared
