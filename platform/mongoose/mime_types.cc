/*
 * Finds a content type by cutting a path down to the extension of its last component and scanning
 * a fixed table for it. The first matching row wins, and a path that matches no row falls through
 * to the generic binary type. The views returned point at string literals, so they stay valid for
 * the whole run.
 */
#include "platform/mongoose/mime_types.h"

#include "platform/mongoose/text.h"

namespace tsq_mongoose {

namespace {

// The extension is stored without its dot, because the lookup compares it with the text after the
// dot.
struct MimeType {
  std::string_view extension;
  std::string_view type;
};

// Text types name their character set, since documents are written in UTF-8
// and a browser would otherwise guess.
constexpr MimeType kMimeTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"webm", "video/webm"},
    {"ogv", "video/ogg"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"wasm", "application/wasm"},
    {"zip", "application/zip"},
};

}  // namespace

std::string_view MimeTypeForPath(std::string_view path) {
  // Cutting at the last slash first keeps a dot in a folder name from counting: "/v1.2/readme"
  // leaves "readme", which has no extension.
  size_t slash = path.rfind('/');
  std::string_view name =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last dot decides, so "app.min.js" gives "js"; "name." gives an empty extension, which
  // matches no row.
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view extension = name.substr(dot + 1);
    for (const MimeType& entry : kMimeTypes) {
      if (EqualsIgnoreCase(entry.extension, extension))
        return entry.type;
    }
  }
  return "application/octet-stream";
}

}  // namespace tsq_mongoose
