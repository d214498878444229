/*
 * Formats HTTP dates, looks up MIME types by file extension and hands Range headers to the
 * engine's parser. The date and MIME functions check their arguments, then write through
 * PrintString into the caller's buffer and return its result, so a text that doesn't fit is
 * reported as a failure. No state is kept between calls; the tables are constant.
 */
#include "shell/core/http_utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/cef/engine/http_byte_ranges.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::core {

// The null row ends the lookup loop, so it must stay last. Extensions are compared whole, which is
// why "jpg" and "jpeg" each need a row.
const MimeTypeEntry kBasicMimeTypes[] = {
    {"bmp", "image/bmp"},
    {"gif", "image/gif"},
    {"ico", "image/x-icon"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"css", "text/css"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"js", "application/x-javascript"},
    {"json", "text/json"},
    {"txt", "text/plain"},
    {"xml", "text/xml"},
    {"aac", "audio/aac"},
    {"mid", "audio/mid"},
    {"mp3", "audio/x-mp3"},
    {"m4a", "audio/m4a"},
    {"opus", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"spx", "audio/ogg"},
    {"wav", "audio/x-wav"},
    {"avi", "video/x-msvideo"},
    {"mpg", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mp4", "video/mp4"},
    {"m4v", "video/x-m4v"},
    {"ogv", "video/ogg"},
    {"webm", "video/webm"},
    {"zip", "application/x-zip-compressed"},
    {nullptr, nullptr},
};

namespace {

// HTTP dates use the English names whatever the process's locale says.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed",
                                     "Thu", "Fri", "Sat"};
// Indexed by tm_mon, which counts from 0: March is 2. The order of the names therefore matters.
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr",
                                       "May", "Jun", "Jul", "Aug",
                                       "Sep", "Oct", "Nov", "Dec"};

}  // namespace

bool GetHttpResponseTime(long time, char* buffer, unsigned int size) {
  if (!buffer || size == 0)
    return false;
  time_t seconds = static_cast<time_t>(time);
  struct tm utc = {};
  // gmtime_r fills the local struct instead of storage shared between threads, and gives null when
  // the year doesn't fit its field. The range checks keep the two name lookups below within their
  // arrays.
  if (!gmtime_r(&seconds, &utc) || utc.tm_wday < 0 || utc.tm_wday > 6 ||
      utc.tm_mon < 0 || utc.tm_mon > 11) {
    return false;
  }
  // tm_year counts from 1900. For 1646661909 the fields are weekday 1, day 7, month 2 and year
  // 122, giving "Mon, 07 Mar 2022 14:05:09 GMT".
  return PrintString(buffer, size, "%s, %02d %s %d %02d:%02d:%02d GMT",
                     kDayNames[utc.tm_wday], utc.tm_mday,
                     kMonthNames[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour,
                     utc.tm_min, utc.tm_sec);
}

bool GetMimeType(const char* extension, char* buffer, unsigned int size) {
  if (!extension || !buffer || size == 0)
    return false;
  for (const MimeTypeEntry* row = kBasicMimeTypes; row->extension; ++row) {
    if (CompareStringsNoCase(extension, row->extension) == 0)
      return PrintString(buffer, size, "%s", row->mime_type);
  }
  // An unknown extension leaves the buffer as the caller passed it.
  return false;
}

bool ParseHttpRangeRequestString(const char* header, HttpByteRanges* ranges) {
  if (StringIsEmpty(header))
    return false;
  // `ranges` is passed on unchecked, so the answer for a null list comes from the parser.
  return tsq_platform::cef_engine::ParseHttpByteRanges(header, ranges);
}

}  // namespace tsq_shell::core
