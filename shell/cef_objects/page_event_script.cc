/*
 * Builds the JavaScript text that creates an event and dispatches it in the page. Every text from
 * a caller passes through JsonStringLiteral, which decodes it one code point at a time and writes
 * it back escaped, so that the text cannot end its literal and run as script. The functions keep
 * no state. Null texts are turned into empty ones first, because a string_view must not be built
 * from a null pointer.
 */
#include "shell/cef_objects/page_event_script.h"

#include <cstdio>

#include "platform/cef/cef_string.h"

namespace tsq_shell::cef_objects {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes one UTF-8 sequence at |text[*pos]| and advances past it. Overlong
// forms, surrogates, values past U+10FFFF and cut-off sequences give U+FFFD
// for their first byte only, so the next byte is read afresh.
char32_t NextCodePoint(std::string_view text, size_t* pos) {
  const auto byte = [&](size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(*pos);
  size_t length = 0;
  char32_t code_point = 0;
  // The smallest value that needs this many bytes. 0xC0 0xAF decodes to 0x2F, below 0x80, and is
  // refused as overlong.
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++*pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code_point = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code_point = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code_point = lead & 0x07;
    minimum = 0x10000;
  } else {
    ++*pos;
    return kReplacementCharacter;
  }
  // Checked before any continuation byte is read. In a text ending in 0xE2 0x80 the lead asks for
  // 3 bytes and 2 remain, so each of the two gives its own U+FFFD.
  if (*pos + length > text.size()) {
    ++*pos;
    return kReplacementCharacter;
  }
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(*pos + i);
    if ((next & 0xC0) != 0x80) {
      ++*pos;
      return kReplacementCharacter;
    }
    // Each continuation byte adds six bits: 0xE2 0x80 0xA8 gives 0x2, then 0x80, then 0x2028.
    code_point = (code_point << 6) | (next & 0x3F);
  }
  if (code_point < minimum || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    ++*pos;
    return kReplacementCharacter;
  }
  *pos += length;
  return code_point;
}

void AppendUnicodeEscape(std::string* out, char32_t c) {
  // Six characters and the terminator fit for values up to 0xFFFF; JsonStringLiteral passes
  // nothing above U+2029.
  char escape[8];
  std::snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned>(c));
  out->append(escape);
}

std::string Text(const char* text) {
  return text ? text : "";
}

}  // namespace

std::string JsonStringLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = NextCodePoint(text, &pos);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        // Line and paragraph separators end a line in older script
        // engines; DEL is escaped with the other control characters.
        if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029)
          AppendUnicodeEscape(&out, c);
        else
          tsq_platform::cef_engine::AppendUtf8(&out, c);
    }
  }
  out.push_back('"');
  return out;
}

// The script uses var because a var may be declared again, so the same page can run one such
// script per message.
std::string CustomEventScript(const char* type,
                              const char* data,
                              uint32_t message_id) {
  return "var tsqShellEvent2 = new CustomEvent(" +
         JsonStringLiteral(Text(type)) +
         ", {detail: {data: " + JsonStringLiteral(Text(data)) +
         ", messageId: " + std::to_string(message_id) +
         "}});\nwindow.velkorShell.dispatchEvent(tsqShellEvent2);";
}

std::string FrameRequestNotificationScript(const char* transaction_id,
                                           bool succeeded,
                                           const char* name,
                                           const char* data) {
  // The outcome travels as quoted text. In JavaScript the string "false" counts as true, so a page
  // has to compare the text.
  return "var tsqShellEvent = new CustomEvent(\"shellNotification\", "
         "{detail: {transactionId: " +
         JsonStringLiteral(Text(transaction_id)) + ", succeeded: \"" +
         (succeeded ? "true" : "false") +
         "\", name: " + JsonStringLiteral(Text(name)) +
         ", data: " + JsonStringLiteral(Text(data)) +
         "}});\nwindow.velkorShell.dispatchEvent(tsqShellEvent);";
}

}  // namespace tsq_shell::cef_objects
