/*
 * Checks how log calls become messages: field contents, safe parameters, source names, call stacks
 * and the report to the assertion handler. Tests on the shared multiplexer use a fixture that
 * records what it delivers, while the others build messages or multiplexers of their own. The call
 * stack tests go through two marker functions, which each log or capture from a known frame and
 * also record the stack from their caller on. Comparing the two stacks shows exactly how many
 * frames were skipped, so the markers must not be inlined.
 */
#include "Shared/Logging/rnl_log_internal.h"

#include <thread>

#include <gtest/gtest.h>

#include "Shared/Logging/rnl_log_multiplexer.h"
#include "Shared/Logging/test/recording_loggers.h"
#include "Shared/Logging/test/stack_probe.h"
#include "Shared/ObjectModel/serial_queue.h"
#include "Shared/ObjectModel/test/recording_assertion_handler.h"
#include "Shared/ObjectModel/test/recording_system_log_sink.h"

namespace tsq_shared {
namespace log_internal_test {

// Logs from a frame of its own and records the stack from its caller on, so
// the test can line the message's call stack up with it. Exported, so
// symbols name it.
__attribute__((noinline)) RNLLogMessagePtr LogFromMarkerFrame(
    uint64_t level,
    std::vector<void*>* from_caller) {
  // The level is also the one format argument, so the text names the level that was logged.
  RNLLogMessagePtr message =
      RNLLogInternal(level, "marker.cc", "LogFromMarkerFrame", 7, nullptr, {},
                     "at level %llu", {level});
  *from_caller = test::StackFrom(__builtin_return_address(0));
  // A compiler barrier before the return, which helps this function stay a separate frame on the
  // stack.
  __asm__ __volatile__("" ::: "memory");
  return message;
}

// The counterpart of LogFromMarkerFrame for the direct capture, with the switches and the skip
// count left to the test. The caller's stack is recorded even when the capture answers null.
__attribute__((noinline)) std::shared_ptr<const RNLLogCallstack>
StackFromMarkerFrame(uint64_t level,
                     const RNLLogAppControl& control,
                     int skip,
                     std::vector<void*>* from_caller) {
  auto stack = RNLLogCallstackInternal(level, nullptr, control, skip);
  *from_caller = test::StackFrom(__builtin_return_address(0));
  __asm__ __volatile__("" ::: "memory");
  return stack;
}

}  // namespace log_internal_test

namespace {

using log_internal_test::LogFromMarkerFrame;
using log_internal_test::StackFromMarkerFrame;
using test::ScopedCaptureSwitches;
using test::ScopedRecordingSystemLog;
using test::ScopedSharedMultiplexerRecorder;

// Members are destroyed in reverse order, so the recorder goes away before the system log sink
// that was set up ahead of it.
class RNLLogInternalTest : public testing::Test {
 protected:
  ScopedRecordingSystemLog system_log_;
  ScopedSharedMultiplexerRecorder recorder_;
};

TEST_F(RNLLogInternalTest, BuildsEveryFieldAndSendsToTheSharedMultiplexer) {
  // The first switch turns capturing on or off, and the second chooses addresses over symbols.
  ScopedCaptureSwitches switches(false, false);
  auto metadata = RNLLogMetadata::MetadataWithComponent("net");
  // The safe string at position 0 is kept. Kind 0 uses up the 12 without keeping it, which is why
  // one safe parameter is expected below.
  const int kinds[] = {1, 0};
  RNLLogMessagePtr message;
  SerialQueue queue("caller-queue");
  // Logging from inside a named queue gives the thread name and the queue label a known value.
  // Sync returns after the block has run, so the message is set before it is examined.
  queue.Sync([&] {
    message = RNLLogInternal(
        kRNLLogLevelInfo, "src/a.cc", "DoThing", 41, metadata, kinds,
        "%@ took %d ms",
        {RNLSafeStringParameter::ParameterWithString("load", 1), 12});
  });
  ASSERT_TRUE(message);
  EXPECT_EQ(kRNLLogLevelInfo, message->level());
  EXPECT_EQ("%@ took %d ms", message->format());
  EXPECT_EQ("load took 12 ms", message->formatted_string());
  EXPECT_EQ("src/a.cc", message->file());
  EXPECT_EQ("DoThing", message->function());
  EXPECT_EQ(41u, message->line());
  EXPECT_EQ("caller-queue", message->thread_name());
  EXPECT_EQ("caller-queue", message->dispatch_queue_label());
  EXPECT_EQ(nullptr, message->callstack());
  ASSERT_TRUE(message->safe_parameters());
  EXPECT_EQ(1u, message->safe_parameters()->size());
  EXPECT_TRUE(ObjectsEqual(message->log_metadata(), metadata));

  std::vector<RNLLogMessagePtr> delivered = recorder_.messages();
  ASSERT_EQ(1u, delivered.size());
  // Compares pointers: the logger receives the very message that the caller gets back, not an
  // equal copy.
  EXPECT_EQ(message, delivered[0]);
}

// The expected numbers are positions among the kinds, not among the arguments. With kinds {1, 5,
// 1} the double uses up the second argument, so the error is found as the third and stored under
// 2. With {7, 1} the single argument goes to position 1.
TEST_F(RNLLogInternalTest, SafeParametersFollowTheKinds) {
  auto string_parameter = RNLSafeStringParameter::ParameterWithString("s", 1);
  auto error = Error::Make("domain", 5, "failed");
  struct Case {
    const char* name;
    std::vector<int> kinds;
    FormatArgs args;
    std::vector<uint64_t> stored;
  } const kCases[] = {
      {"object, double, error",
       {1, 5, 1},
       {string_parameter, 2.5, error},
       {0, 2}},
      {"kinds past the arguments", {1, 1, 1}, {string_parameter}, {0}},
      {"a kind above 6 takes no argument", {7, 1}, {string_parameter}, {1}},
      {"integer kinds take their argument",
       {0, 2, 3, 4, 6, 1},
       {1, 2, 3, 4, static_cast<long double>(5), error},
       {5}},
      {"other objects are not kept",
       {1, 1},
       {String::Make("plain"), nullptr},
       {}},
      {"no kinds", {}, {string_parameter}, {}},
  };
  for (const Case& c : kCases) {
    // The format "x" uses none of the arguments, so these rows also show that safe parameters
    // follow the kinds and not the text.
    RNLLogMessagePtr message = RNLGenerateLogMessageV(
        kRNLLogLevelInfo, "f", "g", 1, nullptr, nullptr, c.kinds, "x", c.args);
    std::vector<uint64_t> stored;
    if (message->safe_parameters()) {
      for (const auto& [position, parameter] : *message->safe_parameters())
        stored.push_back(position);
    }
    EXPECT_EQ(c.stored, stored) << c.name;
    if (c.stored.empty()) {
      // Nothing kept means no dictionary at all.
      EXPECT_EQ(nullptr, message->safe_parameters()) << c.name;
    }
  }

  // The first case in detail: position 0 unchanged, position 2 wrapped.
  const int kinds[] = {1, 5, 1};
  // Goes through the variadic template, which packs its arguments into a list and calls the
  // function used in the table.
  RNLLogMessagePtr message =
      RNLGenerateLogMessage(kRNLLogLevelError, "f", "g", 1, nullptr, nullptr,
                            kinds, "%@ %f %@", string_parameter, 2.5, error);
  const RNLSafeParameters& parameters = *message->safe_parameters();
  // A safe parameter is stored as the same object, whereas the error at position 2 is wrapped and
  // has to be unpacked.
  EXPECT_EQ(string_parameter, parameters.at(0));
  auto wrapped =
      std::dynamic_pointer_cast<const RNLSafeErrorParameter>(parameters.at(2));
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(error, wrapped->ErrorValue());
}

// A class whose name merely starts like a safe parameter's still counts.
class RNLSafeStringParameterSubclass : public RNLSafeStringParameter {
 public:
  using RNLSafeStringParameter::RNLSafeStringParameter;
  // The first 22 characters equal "RNLSafeStringParameter", and those are all that is compared.
  const char* ClassName() const override {
    return "RNLSafeStringParameterSubclass";
  }
};

// Needs both halves of the check to pass: the name prefix, and the cast to a safe parameter, which
// succeeds because the class really derives from one.
TEST_F(RNLLogInternalTest, SafeParameterClassesAreRecognisedByNamePrefix) {
  auto subclass = std::make_shared<RNLSafeStringParameterSubclass>("v", 2);
  const int kinds[] = {1};
  RNLLogMessagePtr message = RNLGenerateLogMessage(
      kRNLLogLevelInfo, "f", "g", 1, nullptr, nullptr, kinds, "%@", subclass);
  ASSERT_TRUE(message->safe_parameters());
  EXPECT_EQ(subclass, message->safe_parameters()->at(0));
}

// The byte FF never occurs in UTF-8, and C3 opens a two-byte sequence that "(" cannot finish. C3
// A9 is a complete sequence and is left as it is. The first two calls pair a malformed name with a
// null one, in both arrangements, so each parameter meets both kinds of bad input.
TEST_F(RNLLogInternalTest, FileAndFunctionMustBeUtf8) {
  ScopedCaptureSwitches switches(false, false);
  RNLLogMessagePtr message = RNLLogInternal(kRNLLogLevelInfo, "bad\xFF.cc",
                                            nullptr, 1, nullptr, {}, "text");
  EXPECT_EQ("(invalid file)", message->file());
  EXPECT_EQ("(invalid function)", message->function());
  message = RNLLogInternal(kRNLLogLevelInfo, nullptr, "f\xC3(", 1, nullptr, {},
                           "text");
  EXPECT_EQ("(invalid file)", message->file());
  EXPECT_EQ("(invalid function)", message->function());
  // The null format here checks that format and text stay unset instead of becoming empty strings.
  message = RNLLogInternal(kRNLLogLevelInfo, "caf\xC3\xA9.cc", "F", 1, nullptr,
                           {}, nullptr);
  EXPECT_EQ("caf\xC3\xA9.cc", message->file());
  EXPECT_EQ(std::nullopt, message->format());
  EXPECT_EQ(std::nullopt, message->formatted_string());
}

// Debug and info get no stack although capturing is on, and neither does level 5, which is above
// both levels that qualify. A fault with capturing off gets none even with addresses requested, so
// the first switch decides before the second is consulted.
TEST_F(RNLLogInternalTest, OnlyErrorsAndFaultsCarryACallStack) {
  struct Case {
    uint64_t level;
    bool capture;
    bool by_addresses;
    const char* expected;  // The class of the stack, or "" for none.
  } const kCases[] = {
      {kRNLLogLevelDebug, true, true, ""},
      {kRNLLogLevelInfo, true, false, ""},
      {kRNLLogLevelError, true, true, "RNLLogAddressCallstack"},
      {kRNLLogLevelFault, true, false, "RNLLogSymbolCallstack"},
      {kRNLLogLevelFault, false, true, ""},
      {5, true, true, ""},
  };
  for (const Case& c : kCases) {
    // Declared inside the loop so that the switches of one row end before the next row sets its
    // own. They must be in force when the marker logs.
    ScopedCaptureSwitches switches(c.capture, c.by_addresses);
    std::vector<void*> from_caller;
    RNLLogMessagePtr message = LogFromMarkerFrame(c.level, &from_caller);
    std::string name = message->callstack() ? message->callstack()->ClassName()
                                            : std::string();
    EXPECT_EQ(c.expected, name) << "level " << c.level;
  }
}

// Three frames are left out in all: the capture helper, RNLLogInternal and the marker that called
// it. What remains has to equal the stack that the marker recorded from its caller on.
TEST_F(RNLLogInternalTest, CallStacksSkipTheLoggingFramesAndTheCaller) {
  ScopedCaptureSwitches switches(true, true);
  std::vector<void*> from_caller;
  RNLLogMessagePtr message =
      LogFromMarkerFrame(kRNLLogLevelError, &from_caller);
  // The result is null if there is no stack or if it holds symbols, so the assertion below covers
  // both.
  auto stack = std::dynamic_pointer_cast<const RNLLogAddressCallstack>(
      message->callstack());
  ASSERT_TRUE(stack);
  // Guards against a comparison that would pass on an empty or single-frame stack.
  ASSERT_GT(from_caller.size(), 1u);
  // Two frames skipped above the logging function: the marker's caller is
  // the first frame left.
  EXPECT_EQ(from_caller, stack->Addresses());
}

TEST(RNLLogCallstackInternalTest, SkipsTheGivenFramesAboveTheCaller) {
  // A separate multiplexer supplies the switches, leaving the shared one alone. The first captures
  // rely on it starting with capturing on and by addresses.
  RNLLogMultiplexer control(nullptr);
  std::vector<void*> from_caller;
  auto stack = std::dynamic_pointer_cast<const RNLLogAddressCallstack>(
      StackFromMarkerFrame(kRNLLogLevelError, control, 0, &from_caller));
  ASSERT_TRUE(stack);
  // Nothing skipped: the first frame lies in the marker, the rest is its
  // caller's stack.
  std::vector<void*> addresses = stack->Addresses();
  // Must hold before begin() + 1 is formed below, which is invalid for an empty vector.
  ASSERT_FALSE(addresses.empty());
  EXPECT_EQ(from_caller,
            std::vector<void*>(addresses.begin() + 1, addresses.end()));
  // With a skip of 1 the marker's own frame goes too, so the whole stack matches without removing
  // an entry.
  stack = std::dynamic_pointer_cast<const RNLLogAddressCallstack>(
      StackFromMarkerFrame(kRNLLogLevelFault, control, 1, &from_caller));
  ASSERT_TRUE(stack);
  EXPECT_EQ(from_caller, stack->Addresses());

  control.SetCaptureCallStackAddresses(false);
  auto symbols = std::dynamic_pointer_cast<const RNLLogSymbolCallstack>(
      StackFromMarkerFrame(kRNLLogLevelError, control, 0, &from_caller));
  ASSERT_TRUE(symbols);
  // With a skip of 0 the first symbol is the marker itself, found by name since an exact frame
  // text would vary by platform.
  EXPECT_NE(std::string::npos,
            symbols->symbols()[0].find("StackFromMarkerFrame"))
      << symbols->symbols()[0];

  // Capturing is still on here, so the level alone causes the null. Below it is the reverse: a
  // fault qualifies, but the switch is off.
  EXPECT_EQ(nullptr,
            StackFromMarkerFrame(kRNLLogLevelInfo, control, 0, &from_caller));
  control.SetCaptureCallStack(false);
  EXPECT_EQ(nullptr,
            StackFromMarkerFrame(kRNLLogLevelFault, control, 0, &from_caller));
}

// The first message has its source and text set. The second is built from empty fields and has to
// fall back to the placeholder names.
TEST(RNLHandleAssertionFailureTest, ReportsTheMessageAsAFailureOfItsSource) {
  test::ScopedRecordingAssertions assertions;
  RNLLogMessage::Fields fields;
  fields.file = "lib/x.cc";
  fields.function = "Check";
  fields.line = 9;
  fields.formatted_string = "value was %d";  // Not read as a format again.
  RNLHandleAssertionFailure(RNLLogMessage(fields));
  RNLHandleAssertionFailure(RNLLogMessage({}));
  std::vector<test::AssertionReport> reports = assertions.handler().reports();
  ASSERT_EQ(2u, reports.size());
  EXPECT_EQ("Check", reports[0].function);
  EXPECT_EQ("lib/x.cc", reports[0].file);
  EXPECT_EQ(9u, reports[0].line);
  EXPECT_EQ("value was %d", reports[0].description);
  EXPECT_EQ("(unknown function)", reports[1].function);
  EXPECT_EQ("(unknown file)", reports[1].file);
}

TEST(RNLCurrentDispatchQueueLabelTest, NamesTheCallersQueue) {
  // Outside any queue the label is empty, so the value seen inside the block can only come from
  // the queue.
  EXPECT_EQ("", RNLCurrentDispatchQueueLabel());
  SerialQueue queue("label-test");
  std::string label;
  queue.Sync([&] { label = RNLCurrentDispatchQueueLabel(); });
  EXPECT_EQ("label-test", label);
}

}  // namespace
}  // namespace tsq_shared
