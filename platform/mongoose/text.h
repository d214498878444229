// Small text helpers of the HTTP layer. Case folding touches ASCII letters
// only, as HTTP names and tokens are ASCII.
#ifndef TSQ_PLATFORM_MONGOOSE_TEXT_H_
#define TSQ_PLATFORM_MONGOOSE_TEXT_H_

#include <string_view>

namespace tsq_mongoose {

// Like strcmp() over the whole of both texts, ignoring ASCII case.
int CompareIgnoreCase(std::string_view a, std::string_view b);

inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareIgnoreCase(a, b) == 0;
}

// |text| without leading and trailing blanks and tabs.
std::string_view Trim(std::string_view text);

}  // namespace tsq_mongoose

#endif  // TSQ_PLATFORM_MONGOOSE_TEXT_H_
