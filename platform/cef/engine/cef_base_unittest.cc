/*
 * Checks that reference-counted objects are deleted exactly once, on one thread and under
 * contention, and that strings survive a trip through wide characters.
 */
#include "platform/cef/cef_base.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/cef_string.h"

namespace {

class Counted : public CefBaseRefCounted {
 public:
  explicit Counted(int* deletions) : deletions_(deletions) {}

 private:
  ~Counted() override { ++*deletions_; }
  // Points at a counter local to the test, which must outlive the object because the destructor
  // writes to it.
  int* deletions_;
  IMPLEMENT_REFCOUNTING(Counted);
};

TEST(CefBaseTest, LastReleaseDeletesOnce) {
  int deletions = 0;
  CefRefPtr<Counted> a(new Counted(&deletions));
  EXPECT_TRUE(a->HasOneRef());
  {
    CefRefPtr<Counted> b = a;
    EXPECT_FALSE(a->HasOneRef());
    EXPECT_TRUE(a->HasAtLeastOneRef());
  }
  EXPECT_TRUE(a->HasOneRef());
  a = nullptr;
  EXPECT_EQ(deletions, 1);
}

TEST(CefBaseTest, ConcurrentReferencesBalance) {
  int deletions = 0;
  CefRefPtr<Counted> shared(new Counted(&deletions));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([shared] {
      for (int i = 0; i < 10000; ++i) {
        CefRefPtr<Counted> copy = shared;
      }
    });
  }
  // Each thread holds a captured reference, so the count can be back to one only after all have
  // been joined.
  for (auto& t : threads)
    t.join();
  EXPECT_TRUE(shared->HasOneRef());
  shared = nullptr;
  EXPECT_EQ(deletions, 1);
}

TEST(CefStringTest, WideRoundTripKeepsNonAscii) {
  const std::string utf8 = "caf\xC3\xA9 \xF0\x9F\x8E\xA8 \xE6\x97\xA5";
  CefString s(utf8);
  CefString back(s.ToWString());
  EXPECT_EQ(back.ToString(), utf8);
  // The 14 UTF-8 bytes hold 8 code points, each one unit where wchar_t has 32 bits.
  EXPECT_EQ(s.ToWString().size(), 8u);
}

}  // namespace
