/*
 * Decides by level alone which lines the toolbox logger keeps; the message text is never looked
 * at. One filter follows the verbose switch through an atomic flag, while the set-based ones test
 * membership in a set fixed at creation. Attaching starts an observation of the user defaults that
 * refreshes the flag, and detaching ends it, so the two calls must be paired before the filter is
 * destroyed. The Create functions check the levels first and answer null instead of building a
 * filter from an unusable set.
 */
#include "Shared/toolbox_logger/plx_log_filters.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "Shared/ObjectModel/assertion_handler.h"
#include "Shared/ObjectModel/user_defaults.h"

namespace tsq_shared {
namespace {

constexpr char kBlanks[] = " \t\n\r\v\f";

constexpr int32_t kHighestLevel = 4;

// The leading integer of the text as the desktop's string-to-integer reading
// gives it: blanks skipped, an optional sign, then digits; 0 when there are
// none; the nearest limit when it does not fit.
long long LeadingInteger(const std::string& text) {
  size_t i = text.find_first_not_of(kBlanks);
  if (i == std::string::npos)
    return 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i) {
    int digit = text[i] - '0';
    // Checked before multiplying, because signed overflow is undefined. With value
    // 922337203685477580 a next digit 7 still fits and gives LLONG_MAX, while an 8 does not; after
    // a minus sign that case returns LLONG_MIN, which is then the exact value.
    if (value > (LLONG_MAX - digit) / 10)
      return negative ? LLONG_MIN : LLONG_MAX;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// The levels from low to high that lie within 0 to 4.
std::set<int32_t> LevelRange(int32_t low, int32_t high) {
  std::set<int32_t> levels;
  // Clamping both ends also bounds the loop for extreme arguments. A range of -2 to 4 gives 0 to
  // 4, and 5 to 4 gives an empty set.
  for (int32_t level = std::max(low, 0); level <= std::min(high, kHighestLevel);
       ++level) {
    levels.insert(level);
  }
  return levels;
}

bool ValidLevels(const std::set<int32_t>& levels) {
  // The set is sorted, so its first and last elements bound the rest. Emptiness is tested first
  // because an empty set has no element to dereference.
  return !levels.empty() && *levels.begin() >= 0 &&
         *levels.rbegin() <= kHighestLevel;
}

}  // namespace

bool IsVerboseLoggingEnabled(const UserDefaults* defaults) {
  // A variable that is set but empty still counts as present: it reads as 0, so logging is off and
  // the defaults are not asked.
  if (const char* value = getenv(kPLXVerboseLoggingKey)) {
    std::string text = value;
    size_t start = text.find_first_not_of(kBlanks);
    text = start == std::string::npos ? std::string() : text.substr(start);
    if (!text.empty()) {
      char first =
          static_cast<char>(toupper(static_cast<unsigned char>(text[0])));
      if (first == 'Y' || first == 'T')
        return true;
    }
    // "-3" is on; "no" has no digits and "0x1" stops at the x after reading 0, so both are off.
    return LeadingInteger(text) != 0;
  }
  return defaults && defaults->GetBool(kPLXVerboseLoggingKey);
}

PLXLogLevelFilter::PLXLogLevelFilter(UserDefaults* defaults)
    : defaults_(defaults ? defaults : StandardUserDefaults()),
      verbose_(IsVerboseLoggingEnabled(nullptr)) {}

PLXLogLevelFilter::~PLXLogLevelFilter() {
  if (!IsObservingUserDefaults())
    return;
  // A destructor may not let an exception out, so a throwing assertion
  // handler ends here.
  try {
    ReportAssertionFailure(
        "PLXLogLevelFilter::~PLXLogLevelFilter", "PLXLogLevelFilter", __LINE__,
        "The user defaults instance is still retained, which means there was "
        "a missing `willDetachFromLogger` call. It is important to balance "
        "the `didAttachToLogger` call with a `willDetachFromLogger` call "
        "because those methods register/unregister the `PLXLogLevelFilter` "
        "instance as an observer of the user defaults instance.");
  } catch (...) {
  }
  // The observer must not outlive the filter it calls.
  StopObservingUserDefaultsIfNeeded();
}

bool PLXLogLevelFilter::FilterAllowsMessage(const std::string&, int32_t level) {
  if (level == kPLXLogLevelDebug)
    return false;
  if (level == kPLXLogLevelInfo)
    return verbose_.load();
  return true;
}

void PLXLogLevelFilter::DidAttachToLogger() {
  StartObservingUserDefaultsIfNeeded();
}

void PLXLogLevelFilter::WillDetachFromLogger() {
  StopObservingUserDefaultsIfNeeded();
}

void PLXLogLevelFilter::StartObservingUserDefaultsIfNeeded() {
  std::lock_guard<std::mutex> hold(observing_lock_);
  // A second observation would overwrite the first one's token, which could then no longer be
  // removed.
  if (observation_)
    return;
  // The callback must not take observing_lock_, which is held during this call while the initial
  // notification already runs it. It captures `this`, so the observation has to end before the
  // filter does.
  observation_ = defaults_->AddObserver(
      kPLXVerboseLoggingKey,
      [this](const std::string&) {
        // Reads the whole switch again, not just the defaults, so that the environment keeps its
        // precedence.
        verbose_.store(IsVerboseLoggingEnabled(defaults_));
      },
      /*initial=*/true);
}

void PLXLogLevelFilter::StopObservingUserDefaultsIfNeeded() {
  std::optional<uint64_t> observation;
  {
    std::lock_guard<std::mutex> hold(observing_lock_);
    // Takes the token and clears the member in one step, so of two concurrent stops only one
    // removes the observer.
    observation.swap(observation_);
  }
  // Outside the lock: removal waits for a notification in progress.
  if (observation)
    defaults_->RemoveObserver(*observation);
}

bool PLXLogLevelFilter::IsObservingUserDefaults() const {
  std::lock_guard<std::mutex> hold(observing_lock_);
  return observation_.has_value();
}

bool PLXLogNoFilter::FilterAllowsMessage(const std::string&, int32_t) {
  return true;
}

std::shared_ptr<PLXLogAllowedLevelFilter> PLXLogAllowedLevelFilter::Create(
    const std::optional<std::set<int32_t>>& allowed_levels) {
  // One level out of range refuses the whole set: {2, 5} gives null, not a filter for 2.
  if (!allowed_levels || !ValidLevels(*allowed_levels))
    return nullptr;
  // Uses `new` because std::make_shared cannot reach the protected constructor.
  return std::shared_ptr<PLXLogAllowedLevelFilter>(
      new PLXLogAllowedLevelFilter(*allowed_levels));
}

PLXLogAllowedLevelFilter::PLXLogAllowedLevelFilter()
    : allowed_levels_(LevelRange(0, kHighestLevel)) {}

bool PLXLogAllowedLevelFilter::FilterAllowsMessage(const std::string&,
                                                   int32_t level) {
  return allowed_levels_.count(level) != 0;
}

std::shared_ptr<PLXLogMininumLevelFilter> PLXLogMininumLevelFilter::Create(
    int32_t minimum_level) {
  std::set<int32_t> levels = LevelRange(minimum_level, kHighestLevel);
  if (!ValidLevels(levels))
    return nullptr;
  return std::shared_ptr<PLXLogMininumLevelFilter>(
      new PLXLogMininumLevelFilter(std::move(levels)));
}

std::shared_ptr<PLXLogMaximumLevelFilter> PLXLogMaximumLevelFilter::Create(
    int32_t maximum_level) {
  // Needed before LevelRange, which would quietly cut a maximum of 5 down to 4. A minimum below 0,
  // by contrast, is accepted and clamped.
  if (maximum_level > kHighestLevel)
    return nullptr;
  std::set<int32_t> levels = LevelRange(0, maximum_level);
  if (!ValidLevels(levels))
    return nullptr;
  return std::shared_ptr<PLXLogMaximumLevelFilter>(
      new PLXLogMaximumLevelFilter(std::move(levels)));
}

}  // namespace tsq_shared
