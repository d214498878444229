// Call stacks that errors and faults may carry: symbol strings, or raw
// return addresses for later symbolication.
#ifndef TSQ_SHARED_LOGGING_RNL_LOG_CALLSTACK_H_
#define TSQ_SHARED_LOGGING_RNL_LOG_CALLSTACK_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Shared/ObjectModel/object.h"

namespace tsq_shared {

// A captured call stack, innermost frame first. Immutable; any thread.
class RNLLogCallstack : public Object {};

// The frames as symbol strings (backtrace_symbols(3) form).
class RNLLogSymbolCallstack : public RNLLogCallstack {
 public:
  explicit RNLLogSymbolCallstack(std::vector<std::string> symbols)
      : symbols_(std::move(symbols)) {}

  // The calling thread's stack without this function's frame and `ignore`
  // frames above it; null when the stack is not that deep.
  static std::shared_ptr<const RNLLogSymbolCallstack>
  SymbolCallstackIgnoringFrameCount(size_t ignore);

  const std::vector<std::string>& symbols() const { return symbols_; }

  const char* ClassName() const override { return "RNLLogSymbolCallstack"; }
  bool IsEqual(const Object& other) const override;
  // The hash and description of the symbol list: its count, and its entries
  // one per line in parentheses.
  uint64_t Hash() const override;
  std::string Description() const override;

 private:
  const std::vector<std::string> symbols_;
};

// The frames as return addresses, without symbol lookup: an owned buffer
// and a view of it that leaves out the frames the caller asked to skip.
class RNLLogAddressCallstack : public RNLLogCallstack {
 public:
  // Takes the buffer; the view starts after `ignore` addresses (clamped to
  // the buffer).
  RNLLogAddressCallstack(std::vector<void*> addresses, size_t ignore);
  // Addresses given as numbers; nothing is skipped.
  explicit RNLLogAddressCallstack(const std::vector<uintptr_t>& addresses);

  // The calling thread's stack without this function's frame and `ignore`
  // frames above it; null when the stack is not deeper than that.
  static std::shared_ptr<const RNLLogAddressCallstack>
  AddressCallstackIgnoringFrameCount(size_t ignore);
  // The calling thread's stack without its own frame and `ignore` more. The
  // buffer starts with room for 128 addresses and doubles while the stack
  // fills it. Null when no more than ignore + 1 frames came back.
  static std::shared_ptr<const RNLLogAddressCallstack>
  CreateWithAddressesIgnoringFrameCount(size_t ignore);

  size_t FrameCount() const { return count_; }
  // Calls the callback with each address of the view and its index, in
  // order, until the callback sets the stop flag.
  void EnumerateAddresses(
      const std::function<void(void* address, size_t index, bool* stop)>&
          callback) const;
  std::vector<void*> Addresses() const;

  const char* ClassName() const override { return "RNLLogAddressCallstack"; }
  bool IsEqual(const Object& other) const override;
  // The frame count.
  uint64_t Hash() const override;
  // "<RNLLogAddressCallstack 0x…> { 0x…, 0x… }"
  std::string Description() const override;

 private:
  const std::vector<void*> buffer_;
  const size_t start_;
  const size_t count_;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_LOGGING_RNL_LOG_CALLSTACK_H_
