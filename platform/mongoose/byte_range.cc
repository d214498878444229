/*
 * Sorts a Range header into one of three outcomes by cutting it at "=" and "-" and parsing the
 * sides as decimal numbers. Syntax is judged before the file size, so a malformed header gives
 * kWhole even for an empty file. *range is written only on the two paths that return kPartial.
 */
#include "platform/mongoose/byte_range.h"

#include <charconv>
#include <optional>

#include "platform/mongoose/text.h"

namespace tsq_mongoose {

namespace {

std::optional<uint64_t> ParsePosition(std::string_view text) {
  uint64_t value = 0;
  if (text.empty())
    return std::nullopt;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports overflow and takes no sign here; the test of end refuses trailing
  // characters, as in "2-3".
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

}  // namespace

RangeKind ParseByteRange(std::string_view header,
                         uint64_t size,
                         ByteRange* range) {
  header = Trim(header);
  size_t equals = header.find('=');
  if (equals == std::string_view::npos ||
      !EqualsIgnoreCase(Trim(header.substr(0, equals)), "bytes")) {
    return RangeKind::kWhole;
  }
  std::string_view range_set = Trim(header.substr(equals + 1));
  if (range_set.find(',') != std::string_view::npos)
    return RangeKind::kWhole;
  size_t dash = range_set.find('-');
  if (dash == std::string_view::npos)
    return RangeKind::kWhole;
  std::string_view first_text = Trim(range_set.substr(0, dash));
  std::string_view last_text = Trim(range_set.substr(dash + 1));

  if (first_text.empty()) {
    // The last N bytes.
    std::optional<uint64_t> suffix = ParsePosition(last_text);
    if (!suffix)
      return RangeKind::kWhole;
    if (*suffix == 0 || size == 0)
      return RangeKind::kUnsatisfiable;
    // With 100 bytes, a suffix of 10 starts at 90, and one of 500 starts at 0 instead of wrapping
    // round.
    range->first = *suffix >= size ? 0 : size - *suffix;
    range->last = size - 1;
    return RangeKind::kPartial;
  }

  std::optional<uint64_t> first = ParsePosition(first_text);
  if (!first)
    return RangeKind::kWhole;
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    std::optional<uint64_t> given_last = ParsePosition(last_text);
    // Tested before the comparison with the file size: for 100 bytes, 200-150 gives kWhole but
    // 200-300 is unsatisfiable.
    if (!given_last || *given_last < *first)
      return RangeKind::kWhole;
    if (*given_last < last)
      last = *given_last;
  }
  if (*first >= size)
    return RangeKind::kUnsatisfiable;
  range->first = *first;
  range->last = last;
  return RangeKind::kPartial;
}

}  // namespace tsq_mongoose
