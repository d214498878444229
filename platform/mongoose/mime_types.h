// Content types of served files, chosen by file name extension.
#ifndef TSQ_PLATFORM_MONGOOSE_MIME_TYPES_H_
#define TSQ_PLATFORM_MONGOOSE_MIME_TYPES_H_

#include <string_view>

namespace tsq_mongoose {

// The content type for |path| by the extension of its last component
// (compared without regard to ASCII case); "application/octet-stream" when
// the extension is unknown or missing.
std::string_view MimeTypeForPath(std::string_view path);

}  // namespace tsq_mongoose

#endif  // TSQ_PLATFORM_MONGOOSE_MIME_TYPES_H_
