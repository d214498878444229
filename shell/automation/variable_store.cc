/*
 * Keeps script variables in a map keyed by their whole reference text, each holding a string, a
 * double with its precision, or an integer. The setters share one template that either inserts a
 * variable or hands the new value to the existing one, which then makes its own read-only check.
 * Reading looks the key up and lets the current type decide how the value is printed. Refusals
 * come back as false, and a refused write inside a variable also logs an error. Nothing here
 * locks, so a store must stay on one thread.
 */
#include "shell/automation/variable_store.h"

#include <cinttypes>
#include <cstdio>

#include "shell/automation/automation_constants.h"
#include "shell/core/logging.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::automation {

namespace {

// The buffer a number's text must fit, terminator included.
constexpr size_t kNumberTextSize = 40;

// Inserts a new variable made from `value`, or sets the existing one, under
// the store's rules for all three types.
template <typename... Value>
bool SetVariable(std::map<std::string, VariableStore::AutomationVariable>* map,
                 const char* key,
                 bool read_only,
                 Value... value) {
  // The value pack is either one argument (text or integer) or a double and its precision; its
  // types pick the matching constructor below and the matching SetValue() overload.
  if (core::StringIsEmpty(key))
    return false;
  auto it = map->find(key);
  if (it == map->end()) {
    map->emplace(key, VariableStore::AutomationVariable(read_only, value...));
    return true;
  }
  // Refused even when the existing variable is writable, so a later call can't turn a variable
  // read-only.
  if (read_only)
    return false;
  return it->second.SetValue(value...);
}

}  // namespace

VariableStore::AutomationVariable::AutomationVariable(bool read_only,
                                                      double value,
                                                      unsigned precision)
    : read_only_(read_only),
      value_type_(kDouble),
      double_value_(value),
      precision_(precision) {}

VariableStore::AutomationVariable::AutomationVariable(bool read_only,
                                                      int64_t value)
    : read_only_(read_only), value_type_(kInteger), integer_value_(value) {}

// Null becomes an empty string here, which GetValueAsString() then reports as false.
VariableStore::AutomationVariable::AutomationVariable(bool read_only,
                                                      const char* text)
    : read_only_(read_only),
      value_type_(kString),
      string_value_(text ? text : "") {}

bool VariableStore::AutomationVariable::CheckWritable() const {
  if (read_only_) {
    TSQ_LOG(ERROR) << kLogPrefix
                   << "Attempted to set a value that was read only";
    return false;
  }
  return true;
}

bool VariableStore::AutomationVariable::SetValue(const char* text) {
  // Tested before the read-only flag, so empty text on a read-only variable logs this line and not
  // the read-only one.
  if (core::StringIsEmpty(text)) {
    TSQ_LOG(ERROR) << kLogPrefix
                   << "Attempted to set a variable with a null string pointer";
    return false;
  }
  if (!CheckWritable())
    return false;
  value_type_ = kString;
  string_value_ = text;
  // Each SetValue() resets the fields of the other types, so no value of an earlier type stays
  // behind its getter.
  double_value_ = 0.0;
  precision_ = 0;
  integer_value_ = 0;
  return true;
}

bool VariableStore::AutomationVariable::SetValue(double value,
                                                 unsigned precision) {
  if (!CheckWritable())
    return false;
  value_type_ = kDouble;
  double_value_ = value;
  // Stored unchecked; a precision too large to print only shows up in GetValueAsString().
  precision_ = precision;
  integer_value_ = 0;
  string_value_.clear();
  return true;
}

bool VariableStore::AutomationVariable::SetValue(int64_t value) {
  if (!CheckWritable())
    return false;
  value_type_ = kInteger;
  integer_value_ = value;
  double_value_ = 0.0;
  precision_ = 0;
  string_value_.clear();
  return true;
}

bool VariableStore::AutomationVariable::GetValueAsString(
    std::string* out) const {
  if (!out) {
    TSQ_LOG(ERROR) << kLogPrefix
                   << "null value pointer passed to GetValueAsString()";
    return false;
  }
  // An int64_t needs at most 20 characters, so integers fit. A double may not: 0.5 with precision
  // 37 takes 39 characters plus the terminator and just fits, while precision 38 does not.
  char text[kNumberTextSize];
  switch (value_type_) {
    case kInteger:
      if (core::PrintString(text, sizeof(text), "%" PRId64, integer_value_))
        *out = text;
      break;
    // The precision sets the digits after the point: 3.14159 with precision 2 gives "3.14".
    case kDouble:
      // More digits than the buffer holds cannot fit, and would not survive
      // the conversion to printf's int precision either.
      if (precision_ < kNumberTextSize &&
          core::PrintString(text, sizeof(text), "%.*f",
                            static_cast<int>(precision_), double_value_)) {
        *out = text;
      }
      break;
    case kString:
      *out = string_value_;
      break;
  }
  // Tests the caller's string, not the printing. Pass an empty one, so that true means a value was
  // written.
  return !out->empty();
}

VariableStore::VariableStore() = default;
VariableStore::~VariableStore() = default;

const VariableStore::AutomationVariable* VariableStore::FindVariable(
    const char* key) const {
  if (core::StringIsEmpty(key))
    return nullptr;
  auto it = variables_.find(key);
  return it == variables_.end() ? nullptr : &it->second;
}

bool VariableStore::SetString(const char* key,
                              const char* value,
                              bool read_only) {
  // Checked here because the insert path would accept empty text: the constructor has no such
  // test, only SetValue() does.
  if (core::StringIsEmpty(value))
    return false;
  return SetVariable(&variables_, key, read_only, value);
}

bool VariableStore::SetDouble(const char* key,
                              double value,
                              unsigned precision,
                              bool read_only) {
  return SetVariable(&variables_, key, read_only, value, precision);
}

bool VariableStore::SetInteger(const char* key, int64_t value, bool read_only) {
  // The value must stay an int64_t, as its type selects the integer overloads.
  return SetVariable(&variables_, key, read_only, value);
}

bool VariableStore::GetVariableAsString(const char* key,
                                        std::string* out) const {
  const AutomationVariable* variable = FindVariable(key);
  if (!out || !variable)
    return false;
  return variable->GetValueAsString(out);
}

bool VariableStore::CopyVariable(const VariableStore& source, const char* key) {
  const AutomationVariable* variable = source.FindVariable(key);
  // The lookup in this store also makes copying from itself return false, and an empty key already
  // fails in the source.
  if (!variable || FindVariable(key))
    return false;
  // A separate copy: later changes in either store don't reach the other, and a read-only variable
  // stays read-only here.
  variables_.emplace(key, *variable);
  return true;
}

}  // namespace tsq_shell::automation
