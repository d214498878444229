// Request paths of directory serving: decoded once, split, and kept inside
// the served folder.
#ifndef TSQ_PLATFORM_MONGOOSE_REQUEST_PATH_H_
#define TSQ_PLATFORM_MONGOOSE_REQUEST_PATH_H_

#include <string>
#include <string_view>
#include <vector>

namespace tsq_mongoose {

// Turns the raw path of a request into segments relative to the served
// folder: percent-decoded exactly once, then split at "/", with empty and "."
// segments dropped. Returns false for a path that does not start with "/", a
// broken escape, a decoded NUL, or a ".." segment (whether written plainly or
// escaped). |segments| is filled only on success.
bool SplitRequestPath(std::string_view raw_path,
                      std::vector<std::string>* segments);

// |segment| percent-encoded for use in a path: unreserved characters and the
// sub-delimiters allowed in a segment are kept, everything else is escaped.
std::string EncodePathSegment(std::string_view segment);

}  // namespace tsq_mongoose

#endif  // TSQ_PLATFORM_MONGOOSE_REQUEST_PATH_H_
