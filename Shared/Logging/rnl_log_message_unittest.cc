/*
 * Exercises log messages, their metadata, safe parameters and call stacks through their public
 * methods. Most tests build an object from known values, then compare its getters, equality, hash
 * and text with results worked out by hand. The message tests share one fully populated set of
 * fields as a baseline, and the equality test alters it one field at a time. The capture test
 * instead compares live stacks, so it relies on a helper whose own frame must stay real and
 * visible by name.
 */
#include "Shared/Logging/rnl_log_message.h"

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "Shared/Logging/test/stack_probe.h"
#include "Shared/ObjectModel/serial_queue.h"

namespace tsq_shared {
namespace callstack_test {

// Captures the same stack twice from one frame: through the class methods
// and through backtrace() directly, so the test can line the two up. Outside
// the unnamed namespace, so its name is exported and backtrace_symbols(3)
// can show it.
struct TwoStacks {
  // Null, like the symbols below, when more frames are ignored than the stack has.
  std::shared_ptr<const RNLLogAddressCallstack> addresses;
  std::shared_ptr<const RNLLogSymbolCallstack> symbols;
  // The stack from the marker's caller on.
  std::vector<void*> from_caller;
};

// Must not be inlined: the test expects exactly one frame for this function, between the class
// methods and the caller. Inlined, that frame would vanish and the counts would be off by one.
__attribute__((noinline)) TwoStacks CaptureFromMarkerFrame(size_t ignore) {
  TwoStacks stacks;
  stacks.addresses =
      RNLLogAddressCallstack::AddressCallstackIgnoringFrameCount(ignore);
  stacks.symbols =
      RNLLogSymbolCallstack::SymbolCallstackIgnoringFrameCount(ignore);
  // The return address marks the point in the caller at which the comparison stack begins, so this
  // function's own frame is not part of it.
  stacks.from_caller = test::StackFrom(__builtin_return_address(0));
  // Emits no instruction, but the compiler may not move memory accesses across it, so the captures
  // above are complete before the function starts to return.
  __asm__ __volatile__("" ::: "memory");
  return stacks;
}

}  // namespace callstack_test

namespace {

using callstack_test::CaptureFromMarkerFrame;
using callstack_test::TwoStacks;

// Gives every field a value, so that a test can change or clear any one of them. The call stack,
// parameters and metadata are new objects on each call, so two messages built from this are equal
// only if their contents are compared rather than their pointers.
RNLLogMessage::Fields FullFields() {
  RNLLogMessage::Fields fields;
  fields.level = 3;
  fields.format = "count %d";
  fields.formatted_string = "count 2";
  fields.file = "a.cc";
  fields.function = "F";
  fields.line = 10;
  fields.thread_name = "worker";
  fields.dispatch_queue_label = "queue";
  fields.callstack = std::make_shared<const RNLLogSymbolCallstack>(
      std::vector<std::string>{"s0", "s1"});
  fields.safe_parameters =
      std::make_shared<const RNLSafeParameters>(RNLSafeParameters{
          {0, RNLSafeStringParameter::ParameterWithString("x", 1)}});
  fields.log_metadata = RNLLogMetadata::MetadataWithComponent("net");
  return fields;
}

TEST(RNLLogMessageTest, KeepsEveryField) {
  RNLLogMessagePtr message = RNLLogMessage::Make(FullFields());
  EXPECT_EQ(3u, message->level());
  EXPECT_EQ("count %d", message->format());
  EXPECT_EQ("count 2", message->formatted_string());
  EXPECT_EQ("a.cc", message->file());
  EXPECT_EQ("F", message->function());
  EXPECT_EQ(10u, message->line());
  EXPECT_EQ("worker", message->thread_name());
  EXPECT_EQ("queue", message->dispatch_queue_label());
  // Fatal on failure, since the next line dereferences the pointer.
  ASSERT_TRUE(message->callstack());
  // A symbol stack hashes to its number of symbols, so 2 stands for "s0" and "s1" and no cast to
  // the derived class is needed.
  EXPECT_EQ(2u, message->callstack()->Hash());
  ASSERT_TRUE(message->safe_parameters());
  EXPECT_EQ("x", message->safe_parameters()->at(0)->Description());
  EXPECT_EQ("net", message->log_metadata()->Component());
}

TEST(RNLLogMessageTest, MissingThreadNameAndQueueLabelComeFromTheCaller) {
  RNLLogMessagePtr outside = RNLLogMessage::Make({});
  // The test body runs on no serial queue, so the label falls back to the empty string.
  EXPECT_EQ("", outside->dispatch_queue_label());

  SerialQueue queue("labelled");
  RNLLogMessagePtr inside;
  // Sync returns after the closure has run, which makes the capture by reference valid and lets
  // the result be read right away.
  queue.Sync([&] { inside = RNLLogMessage::Make({}); });
  EXPECT_EQ("labelled", inside->dispatch_queue_label());
  // Work on the queue runs on a thread that bears the queue's label as its name, so both defaults
  // give the same text.
  EXPECT_EQ("labelled", inside->thread_name());

  std::string thread_name;
  // A thread of its own keeps the new name from sticking to the test's thread. The join comes
  // before the read of thread_name, so the two accesses cannot race.
  std::thread([&] {
    // Linux allows 15 characters and a terminator here; a longer name makes the call fail and
    // leaves the old name. This one has 12.
    pthread_setname_np(pthread_self(), "named-worker");
    thread_name = RNLLogMessage::Make({})->thread_name();
  }).join();
  EXPECT_EQ("named-worker", thread_name);
}

TEST(RNLLogMessageTest, EqualOnlyWhenEveryFieldIsEqual) {
  RNLLogMessagePtr base = RNLLogMessage::Make(FullFields());
  RNLLogMessagePtr same = RNLLogMessage::Make(FullFields());
  EXPECT_TRUE(base->IsEqual(*same));
  EXPECT_EQ(base->Hash(), same->Hash());

  using Change = std::function<void(RNLLogMessage::Fields*)>;
  // Each row makes one change to the full fields. The rows that clear a field check that a missing
  // value differs from a present one.
  const struct {
    const char* field;
    Change change;
  } kChanges[] = {
      {"level", [](auto* f) { f->level = 4; }},
      {"format", [](auto* f) { f->format = "other"; }},
      {"missing format", [](auto* f) { f->format.reset(); }},
      {"text", [](auto* f) { f->formatted_string = "count 3"; }},
      {"empty file", [](auto* f) { f->file = ""; }},
      {"missing file", [](auto* f) { f->file.reset(); }},
      {"function", [](auto* f) { f->function = "G"; }},
      {"line", [](auto* f) { f->line = 11; }},
      {"thread", [](auto* f) { f->thread_name = "other"; }},
      {"queue", [](auto* f) { f->dispatch_queue_label = "other"; }},
      {"call stack",
       [](auto* f) {
         // One symbol where the baseline has two.
         f->callstack = std::make_shared<const RNLLogSymbolCallstack>(
             std::vector<std::string>{"s0"});
       }},
      {"missing call stack", [](auto* f) { f->callstack.reset(); }},
      {"safe parameters",
       [](auto* f) {
         // The parameter is the same, string and type alike; what differs is its key, 1 instead of
         // 0.
         f->safe_parameters =
             std::make_shared<const RNLSafeParameters>(RNLSafeParameters{
                 {1, RNLSafeStringParameter::ParameterWithString("x", 1)}});
       }},
      {"missing safe parameters", [](auto* f) { f->safe_parameters.reset(); }},
      {"metadata",
       [](auto* f) {
         f->log_metadata = RNLLogMetadata::MetadataWithComponent("ui");
       }},
      {"missing metadata", [](auto* f) { f->log_metadata.reset(); }},
  };
  for (const auto& change : kChanges) {
    RNLLogMessage::Fields fields = FullFields();
    change.change(&fields);
    RNLLogMessagePtr changed = RNLLogMessage::Make(std::move(fields));
    // Equality is checked in both directions, but hashes are not compared, because unequal
    // messages may share one: the level row adds 4 + 10 and the line row 3 + 11, both 14.
    EXPECT_FALSE(base->IsEqual(*changed)) << change.field;
    EXPECT_FALSE(changed->IsEqual(*base)) << change.field;
  }

  // Two missing values count as equal.
  RNLLogMessage::Fields sparse;
  // Set by hand because the constructor would otherwise fill in both values from the calling
  // thread. All other optional fields stay missing on both sides.
  sparse.thread_name = "t";
  sparse.dispatch_queue_label = "";
  EXPECT_TRUE(RNLLogMessage(sparse).IsEqual(RNLLogMessage(sparse)));
  // An object of another class is unequal even if it holds the message's own text.
  EXPECT_FALSE(base->IsEqual(String("count 2")));
}

TEST(RNLLogMessageTest, HashSumsLevelLineAndFieldHashes) {
  RNLLogMessage::Fields fields;
  fields.thread_name = "";
  fields.dispatch_queue_label = "";
  fields.level = 2;
  fields.line = 40;
  // The thread name and queue label are present though empty, so each adds the hash of an empty
  // string. The missing fields add nothing.
  const uint64_t empty_hashes = 2 * HashBytes("", 0);
  EXPECT_EQ(42u + empty_hashes, RNLLogMessage(fields).Hash());
  fields.line = 41;
  EXPECT_EQ(43u + empty_hashes, RNLLogMessage(fields).Hash());
}

TEST(RNLLogMetadataTest, ConstructorsLeaveOutMissingValues) {
  auto cause = Error::Make("d", 1, "e");
  auto full =
      RNLLogMetadata::MetadataWithObfuscatedOrunIDComponentCategoryCause(
          "id", "net", "http", cause);
  EXPECT_EQ("id", full->ObfuscatedOrunID());
  EXPECT_EQ("net", full->Component());
  EXPECT_EQ("http", full->Category());
  EXPECT_TRUE(ObjectsEqual(full->Cause().get(), cause.get()));
  EXPECT_EQ(4u, full->properties().size());

  auto partial = RNLLogMetadata::MetadataWithObfuscatedOrunIDComponentCause(
      std::nullopt, "net", nullptr);
  EXPECT_EQ(1u, partial->properties().size());
  EXPECT_EQ(std::nullopt, partial->ObfuscatedOrunID());
  EXPECT_EQ(nullptr, partial->Cause());
  EXPECT_TRUE(partial->IsEqual(*RNLLogMetadata::MetadataWithComponent("net")));
  // Building in one call or step by step must lead to equal metadata.
  EXPECT_TRUE(
      RNLLogMetadata::MetadataWithObfuscatedOrunIDComponent("id", "c")->IsEqual(
          *RNLLogMetadata::MetadataWithObfuscatedOrunID("id")
               ->MetadataByAddingComponent("c")));
  EXPECT_TRUE(RNLLogMetadata::MetadataWithCause(cause)->IsEqual(
      *RNLLogMetadata().MetadataByAddingCause(cause)));
  // The public constructor drops null values too, not just the named factories.
  EXPECT_TRUE(RNLLogMetadata(RNLLogMetadata::Properties{{"k", nullptr}})
                  .properties()
                  .empty());
}

TEST(RNLLogMetadataTest, DerivedCopiesSetOrRemoveOneKey) {
  auto base = RNLLogMetadata::MetadataWithComponent("net");
  auto with_category = base->MetadataByAddingCategory("http");
  EXPECT_EQ("http", with_category->Category());
  EXPECT_EQ("net", with_category->Component());
  EXPECT_EQ(std::nullopt, base->Category());  // The original is unchanged.

  // A missing value removes the key and leaves the others alone.
  auto without_component =
      with_category->MetadataByAddingComponent(std::nullopt);
  EXPECT_EQ(std::nullopt, without_component->Component());
  EXPECT_EQ("http", without_component->Category());

  // Custom keys may hold any object, here a number, so the value is read back through
  // PropertyForKey.
  auto custom = base->MessageWithKeyValue("custom", Number::Make(int64_t{5}));
  EXPECT_EQ("5", DescriptionOf(custom->PropertyForKey("custom").get()));
}

TEST(RNLLogMetadataTest, EqualityAndHash) {
  auto a = RNLLogMetadata::MetadataWithObfuscatedOrunIDComponent("id", "net");
  auto b = RNLLogMetadata::MetadataWithComponent("net")
               ->MetadataByAddingObfuscatedOrunID("id");
  EXPECT_TRUE(a->IsEqual(*b));
  EXPECT_EQ(a->Hash(), b->Hash());
  EXPECT_FALSE(a->IsEqual(*RNLLogMetadata::MetadataWithComponent("net")));
  EXPECT_FALSE(ObjectsEqual(a.get(), nullptr));
  EXPECT_TRUE(RNLLogMetadata().IsEqual(RNLLogMetadata()));
}

TEST(RNLSafeParameterTest, UploadSafetyEqualityAndHash) {
  // The cases sit on both sides of each limit: 0 and 5 are refused, 1 and 4 accepted.
  struct Case {
    uint64_t type;
    bool upload_safe;
  } const kCases[] = {{0, false}, {1, true}, {4, true}, {5, false}};
  for (const Case& c : kCases) {
    EXPECT_EQ(c.upload_safe,
              RNLSafeStringParameter("s", c.type).IsUploadSafeType())
        << c.type;
    EXPECT_EQ(c.upload_safe,
              RNLSafeNumberParameter(Number::Make(int64_t{1}), c.type)
                  .IsUploadSafeType())
        << c.type;
  }
  // An error parameter is given no type. It reports 1, which is upload safe, even when it holds no
  // error.
  EXPECT_TRUE(RNLSafeErrorParameter(nullptr).IsUploadSafeType());
  EXPECT_EQ(1u, RNLSafeErrorParameter(nullptr).Type());

  RNLSafeStringParameter s("text", 2);
  EXPECT_TRUE(s.IsEqual(RNLSafeStringParameter("text", 2)));
  EXPECT_FALSE(s.IsEqual(RNLSafeStringParameter("text", 3)));
  EXPECT_FALSE(s.IsEqual(RNLSafeStringParameter("other", 2)));
  // The type is added to the value's hash, so the same text under types 2 and 3 hashes
  // differently.
  EXPECT_EQ(2 + String("text").Hash(), s.Hash());
  EXPECT_EQ("text", s.Description());

  RNLSafeNumberParameter n(Number::Make(int64_t{7}), 1);
  // Numbers compare by value, so the integer 7 equals the floating-point 7.0.
  EXPECT_TRUE(n.IsEqual(RNLSafeNumberParameter(Number::Make(7.0), 1)));
  EXPECT_FALSE(n.IsEqual(RNLSafeNumberParameter(Number::Make(int64_t{8}), 1)));
  EXPECT_FALSE(n.IsEqual(s));
  EXPECT_EQ(1 + Number(int64_t{7}).Hash(), n.Hash());
  EXPECT_EQ("7", n.Description());

  auto error = Error::Make("d", 3, "e");
  RNLSafeErrorParameter e(error);
  EXPECT_TRUE(e.IsEqual(RNLSafeErrorParameter(Error::Make("d", 3, "e"))));
  EXPECT_FALSE(e.IsEqual(RNLSafeErrorParameter(Error::Make("d", 4, "e"))));
  // Hash and text are those of the error itself; unlike the other two kinds, the type is not
  // added.
  EXPECT_EQ(error->Hash(), e.Hash());
  EXPECT_EQ(error->Description(), e.Description());
}

TEST(RNLLogCallstackTest, CapturedStacksStartAtTheCallerAfterSkippedFrames) {
  // Nothing skipped: the first frame lies in the caller of the class
  // methods, and the rest is that caller's stack.
  TwoStacks stacks = CaptureFromMarkerFrame(0);
  ASSERT_TRUE(stacks.addresses);
  ASSERT_TRUE(stacks.symbols);
  ASSERT_GT(stacks.from_caller.size(), 2u);
  std::vector<void*> addresses = stacks.addresses->Addresses();
  // The extra entry is the marker function's own frame, which from_caller leaves out.
  ASSERT_EQ(stacks.from_caller.size() + 1, addresses.size());
  // The first address is skipped because it lies inside the marker function and so has no
  // counterpart in from_caller.
  EXPECT_EQ(stacks.from_caller,
            std::vector<void*>(addresses.begin() + 1, addresses.end()));
  ASSERT_EQ(stacks.from_caller.size() + 1, stacks.symbols->symbols().size());
  // The symbol may be mangled, but a mangled C++ name still contains the plain identifier, so a
  // substring search is enough.
  EXPECT_NE(std::string::npos,
            stacks.symbols->symbols()[0].find("CaptureFromMarkerFrame"))
      << stacks.symbols->symbols()[0];

  // One frame skipped: the stacks start at the marker's caller.
  stacks = CaptureFromMarkerFrame(1);
  ASSERT_TRUE(stacks.addresses);
  EXPECT_EQ(stacks.from_caller, stacks.addresses->Addresses());
  EXPECT_EQ(stacks.from_caller.size(), stacks.addresses->FrameCount());
  ASSERT_TRUE(stacks.symbols);
  EXPECT_EQ(stacks.from_caller.size(), stacks.symbols->symbols().size());

  // Deeper than the stack: none.
  stacks = CaptureFromMarkerFrame(100000);
  EXPECT_EQ(nullptr, stacks.addresses);
  EXPECT_EQ(nullptr, stacks.symbols);
}

TEST(RNLLogCallstackTest, AddressStacksEnumerateCompareAndDescribe) {
  RNLLogAddressCallstack stack(std::vector<uintptr_t>{0x10, 0x20, 0x30});
  std::vector<std::pair<uintptr_t, size_t>> seen;
  stack.EnumerateAddresses([&](void* address, size_t index, bool* stop) {
    seen.emplace_back(reinterpret_cast<uintptr_t>(address), index);
    *stop = index == 1;
  });
  // Stopping at index 1 still reports that entry, so 0x20 is seen and 0x30 is not.
  EXPECT_EQ((std::vector<std::pair<uintptr_t, size_t>>{{0x10, 0}, {0x20, 1}}),
            seen);
  EXPECT_EQ("<RNLLogAddressCallstack " + PointerText(&stack) +
                "> { 0x10, 0x20, 0x30 }",
            stack.Description());
  // The hash is the frame count, so stacks of equal depth collide and IsEqual has to tell them
  // apart.
  EXPECT_EQ(3u, stack.Hash());

  // A view that skips frames compares by what it shows.
  RNLLogAddressCallstack skipped(
      std::vector<void*>{
          reinterpret_cast<void*>(0x1), reinterpret_cast<void*>(0x10),
          reinterpret_cast<void*>(0x20), reinterpret_cast<void*>(0x30)},
      1);
  // Skipping one frame hides 0x1 and leaves 0x10, 0x20, 0x30, the same as the plain stack.
  EXPECT_TRUE(stack.IsEqual(skipped));
  EXPECT_FALSE(stack.IsEqual(
      RNLLogAddressCallstack(std::vector<uintptr_t>{0x10, 0x20, 0x31})));
  // A stack that is merely a prefix of the other is not equal to it.
  EXPECT_FALSE(stack.IsEqual(
      RNLLogAddressCallstack(std::vector<uintptr_t>{0x10, 0x20})));
  RNLLogAddressCallstack empty(std::vector<uintptr_t>{});
  // With no addresses the two spaces inside the braces remain.
  EXPECT_EQ("<RNLLogAddressCallstack " + PointerText(&empty) + "> {  }",
            empty.Description());
}

TEST(RNLLogCallstackTest, SymbolStacksCompareByTheirSymbols) {
  RNLLogSymbolCallstack a({"one", "two"});
  EXPECT_TRUE(a.IsEqual(RNLLogSymbolCallstack({"one", "two"})));
  // The order of the symbols counts, not just which ones there are.
  EXPECT_FALSE(a.IsEqual(RNLLogSymbolCallstack({"two", "one"})));
  // Same depth, but a different class of call stack, so never equal.
  EXPECT_FALSE(a.IsEqual(RNLLogAddressCallstack(std::vector<uintptr_t>{1, 2})));
  EXPECT_EQ(2u, a.Hash());
  EXPECT_EQ("(\n    one,\n    two\n)", a.Description());
}

}  // namespace
}  // namespace tsq_shared
