/*
 * Completes, compares, hashes and describes log messages. The constructor fills in a missing
 * thread name and queue label, so later comparisons work on completed fields. IsEqual and Hash
 * cover the same set of fields and have to be changed together: a field that is hashed but not
 * compared would let equal messages hash differently.
 */
#include "Shared/Logging/rnl_log_message.h"

#include "Shared/ObjectModel/format.h"
#include "Shared/ObjectModel/process_info.h"
#include "Shared/ObjectModel/serial_queue.h"

namespace tsq_shared {
namespace {

// Fills just what is unset, from the constructing thread; a value that is present but empty is
// kept.
RNLLogMessage::Fields Completed(RNLLogMessage::Fields fields) {
  if (!fields.thread_name)
    fields.thread_name = CurrentThreadName();
  if (!fields.dispatch_queue_label)
    fields.dispatch_queue_label = SerialQueue::CurrentLabel();
  return fields;
}

// An unset string adds 0 to the hash, while IsEqual still tells unset from empty.
uint64_t HashOfString(const std::optional<std::string>& text) {
  return text ? HashBytes(text->data(), text->size()) : 0;
}

bool SafeParametersEqual(const RNLSafeParameters* a,
                         const RNLSafeParameters* b) {
  // Null equals null alone, not an empty dictionary.
  if (!a || !b)
    return a == b;
  // The loop below tests only a's end, so with unequal sizes ib could run past its own.
  if (a->size() != b->size())
    return false;
  for (auto ia = a->begin(), ib = b->begin(); ia != a->end(); ++ia, ++ib) {
    if (ia->first != ib->first || !ObjectsEqual(ia->second, ib->second))
      return false;
  }
  return true;
}

uint64_t HashOfSafeParameters(const RNLSafeParameters* parameters) {
  if (!parameters)
    return 0;
  uint64_t hash = parameters->size();
  // Mixing in the position ties each parameter to its place, so swapping two parameters normally
  // changes the hash.
  for (const auto& [position, parameter] : *parameters)
    hash += position ^ HashOf(parameter.get());
  return hash;
}

}  // namespace

RNLLogMessage::RNLLogMessage(Fields fields)
    : fields_(Completed(std::move(fields))) {}

// The thread name and queue label count too, so the same text logged from two differently named
// threads is unequal.
bool RNLLogMessage::IsEqual(const Object& other) const {
  const auto* message = dynamic_cast<const RNLLogMessage*>(&other);
  if (!message)
    return false;
  const Fields& a = fields_;
  const Fields& b = message->fields_;
  return a.level == b.level && a.format == b.format &&
         a.formatted_string == b.formatted_string && a.file == b.file &&
         a.function == b.function && a.line == b.line &&
         a.thread_name == b.thread_name &&
         a.dispatch_queue_label == b.dispatch_queue_label &&
         ObjectsEqual(a.callstack.get(), b.callstack.get()) &&
         SafeParametersEqual(a.safe_parameters.get(),
                             b.safe_parameters.get()) &&
         ObjectsEqual(a.log_metadata.get(), b.log_metadata.get());
}

uint64_t RNLLogMessage::Hash() const {
  const Fields& f = fields_;
  // A plain sum that wraps on overflow. Swapping the file and function texts gives the same hash,
  // which is allowed because IsEqual decides.
  return f.level + f.line + HashOfString(f.format) +
         HashOfString(f.formatted_string) + HashOfString(f.file) +
         HashOfString(f.function) + HashOfString(f.thread_name) +
         HashOfString(f.dispatch_queue_label) + HashOf(f.callstack.get()) +
         HashOfSafeParameters(f.safe_parameters.get()) +
         HashOf(f.log_metadata.get());
}

std::string RNLLogMessage::Description() const {
  // Includes the object's address, so equal messages can still have different descriptions.
  return Format("<%s %p> [level %llu] %s:%llu %s: %s", ClassName(),
                static_cast<const void*>(this), fields_.level,
                fields_.file.value_or("(null)"), fields_.line,
                fields_.function.value_or("(null)"),
                fields_.formatted_string.value_or("(null)"));
}

}  // namespace tsq_shared
