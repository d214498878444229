#include "shell/core/http_utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "shell/core/string_utils.h"

namespace tsq_shell::core {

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
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr",
                                       "May", "Jun", "Jul", "Aug",
                                       "Sep", "Oct", "Nov", "Dec"};

// Reads |text| by atoi rules (leading blanks and a sign, digits up to the
// first other character, 0 when there are none) into a 64-bit number. False
// when the number does not fit, instead of the undefined result atoi gives.
bool ReadLikeAtoi(const std::string& text, int64_t* out) {
  errno = 0;
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE)
    return false;
  *out = value;
  return true;
}

}  // namespace

bool GetHttpResponseTime(long time, char* buffer, unsigned int size) {
  if (!buffer || size == 0)
    return false;
  time_t seconds = static_cast<time_t>(time);
  struct tm utc = {};
  if (!gmtime_r(&seconds, &utc) || utc.tm_wday < 0 || utc.tm_wday > 6 ||
      utc.tm_mon < 0 || utc.tm_mon > 11) {
    return false;
  }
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
  return false;
}

bool ParseHttpRangeRequestString(const char* header, HttpByteRanges* ranges) {
  if (StringIsEmpty(header) || !ranges || std::strlen(header) < 8 ||
      !StringBeginsWith(header, "bytes", true) || !std::strchr(header, '-')) {
    return false;
  }
  // The first six characters, normally "bytes=", are skipped unread.
  const char* range_set = header + 6;
  std::vector<std::string> pieces;
  if (std::strchr(range_set, ','))
    SplitString(range_set, ',', &pieces);
  else
    pieces.emplace_back(range_set);

  for (const std::string& piece : pieces) {
    if (piece.empty())
      return false;
    std::vector<std::string> bounds;
    SplitString(piece.c_str(), '-', &bounds);
    // A suffix range ("-500") starts with the separator.
    if (bounds.empty() || bounds[0].empty())
      return false;
    int64_t first = 0;
    int64_t last = -1;
    if (!ReadLikeAtoi(bounds[0], &first))
      return false;
    if (bounds.size() > 1 && !bounds[1].empty()) {
      if (!ReadLikeAtoi(bounds[1], &last) || first > last)
        return false;
    }
    ranges->emplace_back(first, last);
  }
  return !ranges->empty();
}

}  // namespace tsq_shell::core
