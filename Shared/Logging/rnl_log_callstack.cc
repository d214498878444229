/*
 * Captures the calling thread's stack and holds it as symbol strings or raw addresses.
 * CaptureAddresses collects the return addresses, and each factory then skips its own frame and as
 * many more as its caller asked for. The counts are right only while every function on this path
 * has a real frame, hence the noinline attributes and TSQ_KEEP_FRAME. The address form keeps the
 * whole buffer and a view into it; the symbol form keeps only the strings it needs.
 */
#include "Shared/Logging/rnl_log_callstack.h"

#include <execinfo.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <new>

namespace tsq_shared {
namespace {

constexpr size_t kInitialFrameRoom = 128;

// Keeps the compiler from turning the preceding call into a jump, which
// would take the calling function's frame off the stack that the callee
// counts frames on.
#define TSQ_KEEP_FRAME() __asm__ __volatile__("" ::: "memory")

// The calling thread's return addresses, starting with the one into the
// caller of this function; empty when memory runs out.
__attribute__((noinline)) std::vector<void*> CaptureAddresses() {
  // This address is also an entry of the backtrace, and so marks where the caller's frames begin.
  void* const into_caller = __builtin_return_address(0);
  std::vector<void*> buffer;
  size_t room = kInitialFrameRoom;
  for (;;) {
    try {
      buffer.resize(room);
    } catch (const std::bad_alloc&) {
      return {};
    }
    int filled = backtrace(buffer.data(), static_cast<int>(room));
    if (filled < 0)
      return {};
    // A full buffer may mean a cut-off stack, so 128 entries in room for 128 lead to a second try
    // with 256. Doubling stops before the room would no longer fit the int that backtrace(3)
    // takes.
    if (static_cast<size_t>(filled) < room || room > INT_MAX / 2) {
      buffer.resize(static_cast<size_t>(filled));
      break;
    }
    room *= 2;
  }
  // Drop this function's own frame, and any that backtrace(3) adds when a
  // sanitizer wraps it, by finding where the caller's frame starts.
  auto caller = std::find(buffer.begin(), buffer.end(), into_caller);
  // If the marker is not found, only the first entry is dropped, as this function's own; an empty
  // buffer stays empty.
  if (caller == buffer.end())
    caller = buffer.empty() ? buffer.end() : buffer.begin() + 1;
  buffer.erase(buffer.begin(), caller);
  TSQ_KEEP_FRAME();
  return buffer;
}

}  // namespace

__attribute__((noinline)) std::shared_ptr<const RNLLogSymbolCallstack>
RNLLogSymbolCallstack::SymbolCallstackIgnoringFrameCount(size_t ignore) {
  // The first address is this function's own frame.
  std::vector<void*> addresses = CaptureAddresses();
  TSQ_KEEP_FRAME();
  // With ignore 2, entries 0 to 2 are skipped. Two addresses give null, exactly three give a stack
  // without symbols, and four give one symbol.
  if (addresses.size() < ignore + 1)
    return nullptr;
  std::vector<std::string> symbols;
  if (addresses.size() > ignore + 1) {
    char** names =
        backtrace_symbols(addresses.data() + ignore + 1,
                          static_cast<int>(addresses.size() - ignore - 1));
    if (!names)
      return nullptr;
    for (size_t i = 0; i < addresses.size() - ignore - 1; ++i)
      symbols.emplace_back(names[i]);
    // backtrace_symbols(3) returns the pointers and the strings in one block, so a single free
    // ends them all; the loop has copied the strings before that.
    free(names);
  }
  return std::make_shared<const RNLLogSymbolCallstack>(std::move(symbols));
}

bool RNLLogSymbolCallstack::IsEqual(const Object& other) const {
  const auto* stack = dynamic_cast<const RNLLogSymbolCallstack*>(&other);
  return stack && stack->symbols_ == symbols_;
}

// Equal lists have equal sizes, which is all a hash must keep to. Different stacks of the same
// depth share a hash.
uint64_t RNLLogSymbolCallstack::Hash() const {
  return symbols_.size();
}

std::string RNLLogSymbolCallstack::Description() const {
  std::string text = "(";
  for (size_t i = 0; i < symbols_.size(); ++i)
    text += (i ? ",\n    " : "\n    ") + symbols_[i];
  return text + "\n)";
}

// Five addresses with ignore 2 give start 2 and count 3; with ignore 9 the start is clamped to 5
// and the count is 0, where the subtraction would otherwise wrap. The members must stay declared
// in this order, since each is computed from the ones before.
RNLLogAddressCallstack::RNLLogAddressCallstack(std::vector<void*> addresses,
                                               size_t ignore)
    : buffer_(std::move(addresses)),
      start_(std::min(ignore, buffer_.size())),
      count_(buffer_.size() - start_) {}

RNLLogAddressCallstack::RNLLogAddressCallstack(
    const std::vector<uintptr_t>& addresses)
    : RNLLogAddressCallstack(
          [&] {
            std::vector<void*> buffer;
            buffer.reserve(addresses.size());
            for (uintptr_t address : addresses)
              buffer.push_back(reinterpret_cast<void*>(address));
            return buffer;
          }(),
          0) {}

__attribute__((noinline)) std::shared_ptr<const RNLLogAddressCallstack>
RNLLogAddressCallstack::AddressCallstackIgnoringFrameCount(size_t ignore) {
  // The extra 1 skips this function's frame, which lies above that of the function called.
  auto stack = CreateWithAddressesIgnoringFrameCount(ignore + 1);
  TSQ_KEEP_FRAME();
  return stack;
}

__attribute__((noinline)) std::shared_ptr<const RNLLogAddressCallstack>
RNLLogAddressCallstack::CreateWithAddressesIgnoringFrameCount(size_t ignore) {
  // The first address is this function's own frame.
  std::vector<void*> addresses = CaptureAddresses();
  TSQ_KEEP_FRAME();
  // Unlike the symbol form, a stack with nothing left after the skipped frames gives null and not
  // an empty stack.
  if (addresses.size() <= ignore + 1)
    return nullptr;
  return std::make_shared<const RNLLogAddressCallstack>(std::move(addresses),
                                                        ignore + 1);
}

void RNLLogAddressCallstack::EnumerateAddresses(
    const std::function<void(void* address, size_t index, bool* stop)>&
        callback) const {
  bool stop = false;
  // The index counts from the start of the view, not of the buffer, and the flag is read before
  // each call, so no address follows the one that set it.
  for (size_t i = 0; i < count_ && !stop; ++i)
    callback(buffer_[start_ + i], i, &stop);
}

std::vector<void*> RNLLogAddressCallstack::Addresses() const {
  return std::vector<void*>(buffer_.begin() + static_cast<ptrdiff_t>(start_),
                            buffer_.end());
}

bool RNLLogAddressCallstack::IsEqual(const Object& other) const {
  const auto* stack = dynamic_cast<const RNLLogAddressCallstack*>(&other);
  // Only the views are compared, so stacks that differ just in their skipped frames are equal. The
  // count check comes first because std::equal is given no end for the second range.
  return stack && stack->count_ == count_ &&
         std::equal(
             buffer_.begin() + static_cast<ptrdiff_t>(start_), buffer_.end(),
             stack->buffer_.begin() + static_cast<ptrdiff_t>(stack->start_));
}

uint64_t RNLLogAddressCallstack::Hash() const {
  return count_;
}

std::string RNLLogAddressCallstack::Description() const {
  std::string text =
      std::string("<") + ClassName() + " " + PointerText(this) + "> { ";
  for (size_t i = 0; i < count_; ++i)
    text += (i ? ", " : "") + PointerText(buffer_[start_ + i]);
  return text + " }";
}

}  // namespace tsq_shared
