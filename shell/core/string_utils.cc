/*
 * Helpers for C strings that accept null and, for the most part, treat it like an empty string.
 * Small private functions do the shared work: case folding for the comparisons and affix tests,
 * one copier for the two array conversions, and one formatter for the two print functions. Case
 * and digit tests look at ASCII bytes only, so they do not depend on the locale. Functions that
 * return new arrays leave them to the caller, who must release them with delete[].
 */
#include "shell/core/string_utils.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/cef/cef_string.h"

namespace tsq_shell::core {

namespace {

const char* OrEmpty(const char* s) {
  return s ? s : "";
}

// Bytes outside A to Z pass unchanged, so the parts of a multi-byte UTF-8 character are never
// altered.
char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// strcasecmp follows the C locale's tolower; this folds ASCII only in every
// locale, and orders bytes as unsigned like strcmp.
int CompareFolded(const char* a, const char* b, size_t max_length) {
  for (size_t i = 0; i < max_length; ++i) {
    const unsigned char ca = static_cast<unsigned char>(FoldAscii(a[i]));
    const unsigned char cb = static_cast<unsigned char>(FoldAscii(b[i]));
    if (ca != cb)
      return ca < cb ? -1 : 1;
    // Both strings end here, since the bytes are equal. If only one had ended, its zero byte would
    // have sorted it first above: "ab" comes before "abc".
    if (ca == '\0')
      return 0;
  }
  return 0;
}

// Compares the affix against s at offset, folding case when asked.
bool AffixMatches(const char* s,
                  size_t offset,
                  const char* affix,
                  size_t affix_length,
                  bool ignore_case) {
  // The caller has made sure that s has affix_length bytes from offset on; memcmp does not stop at
  // a terminator.
  if (ignore_case)
    return CompareFolded(s + offset, affix, affix_length) == 0;
  return std::memcmp(s + offset, affix, affix_length) == 0;
}

// Returns the length in bytes without the terminator. Empty or null input gives a null array and
// 0, so a caller need not release anything then.
int CopyToNewArray(const char* s, char** out) {
  if (!out)
    return 0;
  if (StringIsEmpty(s)) {
    *out = nullptr;
    return 0;
  }
  *out = DuplicateString(s);
  return static_cast<int>(std::strlen(s));
}

bool PrintStringV(char* buffer,
                  unsigned int size,
                  const char* format,
                  va_list args) {
  if (!buffer || !format || size == 0)
    return false;
  // vsnprintf returns the length the full text needs, without its terminator: 5 characters need a
  // size of 6. A longer text gives false but leaves its cut-off start in the buffer. An empty
  // result is also reported as false.
  const int length = std::vsnprintf(buffer, size, format, args);
  return length > 0 && static_cast<unsigned int>(length) < size;
}

}  // namespace

// ---- Predicates and comparisons -------------------------------------------

bool StringNotEmpty(const char* s) {
  return s && *s != '\0';
}

bool StringIsEmpty(const char* s) {
  return !StringNotEmpty(s);
}

// Null and the empty string compare as equal.
int CompareStrings(const char* a, const char* b) {
  return std::strcmp(OrEmpty(a), OrEmpty(b));
}

// With SIZE_MAX as the limit, only a difference or the terminator ends the comparison.
int CompareStringsNoCase(const char* a, const char* b) {
  return CompareFolded(OrEmpty(a), OrEmpty(b), SIZE_MAX);
}

size_t GetStringLength(const char* s) {
  return s ? std::strlen(s) : 0;
}

size_t StrLen(const char* s) {
  return GetStringLength(s);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An empty pattern finds nothing here, whereas strstr would return s. The result points into s and
// lives no longer than it.
const char* SearchString(const char* s, const char* pattern) {
  if (StringIsEmpty(s) || StringIsEmpty(pattern))
    return nullptr;
  return std::strstr(s, pattern);
}

// An empty prefix gives false, not the usual true.
bool StringBeginsWith(const char* s, const char* prefix, bool ignore_case) {
  if (StringIsEmpty(s) || StringIsEmpty(prefix))
    return false;
  const size_t length = std::strlen(s);
  const size_t prefix_length = std::strlen(prefix);
  if (length < prefix_length)
    return false;
  return AffixMatches(s, 0, prefix, prefix_length, ignore_case);
}

bool StringEndsWith(const char* s, const char* suffix, bool ignore_case) {
  if (StringIsEmpty(s) || StringIsEmpty(suffix))
    return false;
  const size_t length = std::strlen(s);
  const size_t suffix_length = std::strlen(suffix);
  if (length < suffix_length)
    return false;
  // For "report.PDF" and ".pdf" the comparison starts at 10 - 4 = 6. The length check before it
  // keeps this subtraction from wrapping.
  return AffixMatches(s, length - suffix_length, suffix, suffix_length,
                      ignore_case);
}

// Accepts an optional minus and then digits; a plus sign or a space fails. The size is not looked
// at, so a passing string may still exceed an int.
bool StringIsInteger(const char* s) {
  if (StringIsEmpty(s))
    return false;
  if (*s == '-')
    ++s;
  if (*s == '\0')
    return false;
  for (; *s != '\0'; ++s) {
    if (!IsDigit(*s))
      return false;
  }
  return true;
}

bool StringIsDecimalNumber(const char* s) {
  if (StringIsEmpty(s))
    return false;
  bool seen_point = false;
  for (size_t i = 0; s[i] != '\0'; ++i) {
    const char c = s[i];
    if (IsDigit(c))
      continue;
    // A minus counts only as the first character.
    if (c == '-' && i == 0)
      continue;
    if (c == '.' && !seen_point) {
      seen_point = true;
      continue;
    }
    return false;
  }
  // The loop lets through at most one leading minus and one point, so these three are the only
  // strings without a digit that reach this line. Forms such as "5." and "-.5" pass.
  return std::strcmp(s, ".") != 0 && std::strcmp(s, "-") != 0 &&
         std::strcmp(s, "-.") != 0;
}

// *out is written only when the word is recognised, so a caller's default survives a failure.
bool ParseBooleanString(const char* s, bool* out) {
  if (StringIsEmpty(s) || !out)
    return false;
  if (CompareStringsNoCase(s, "true") == 0) {
    *out = true;
    return true;
  }
  if (CompareStringsNoCase(s, "false") == 0) {
    *out = false;
    return true;
  }
  return false;
}

// ---- Copying, formatting and conversion -----------------------------------

char* DuplicateString(const char* s) {
  if (!s)
    return nullptr;
  const size_t length = std::strlen(s);
  char* copy = new char[length + 1];
  // The extra byte copies the terminator along with the text.
  std::memcpy(copy, s, length + 1);
  return copy;
}

// Copies all or nothing: a size of 4 takes at most 3 characters, and on failure dest keeps its
// content. An empty source counts as a failure.
bool CopyString(char* dest, unsigned int size, const char* s) {
  if (!dest || size == 0 || StringIsEmpty(s))
    return false;
  const size_t length = std::strlen(s);
  if (length >= size)
    return false;
  std::memcpy(dest, s, length + 1);
  return true;
}

bool PrintString(char* buffer, unsigned int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool result = PrintStringV(buffer, size, format, args);
  va_end(args);
  return result;
}

bool PrintCharString(char* buffer, unsigned int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool result = PrintStringV(buffer, size, format, args);
  va_end(args);
  return result;
}

std::string ToLowerCase(const char* s) {
  std::string lower(OrEmpty(s));
  for (char& c : lower)
    c = FoldAscii(c);
  return lower;
}

// Both directions copy the bytes as they are; no encoding is changed.
int TsqCharToUtf8(const char* s, char** out) {
  return CopyToNewArray(s, out);
}

int Utf8ToTsqChar(const char* s, char** out) {
  return CopyToNewArray(s, out);
}

int Utf8ToTsqString(const char* s, std::string* out) {
  if (!out)
    return 0;
  // Clearing comes before the test of s, so empty input leaves an empty string and not the old
  // one.
  out->clear();
  if (StringIsEmpty(s))
    return 0;
  out->assign(s);
  return static_cast<int>(out->size());
}

std::string CefStringToTsqString(const CefString& s) {
  return s.empty() ? std::string() : s.ToString();
}

// ---- Numbers ---------------------------------------------------------------

int StringToInt(const char* s) {
  if (StringIsEmpty(s))
    return 0;
  // atoi's overflow is undefined; strtol saturates at the long range, and the
  // clamp below does the same for int, so a huge number from a request cannot
  // turn into an arbitrary value.
  const long value = std::strtol(s, nullptr, 10);
  if (value > INT_MAX)
    return INT_MAX;
  if (value < INT_MIN)
    return INT_MIN;
  return static_cast<int>(value);
}

// strtol must not be given null, so that case is answered here, with a null end as well. A caller
// that reads *end has to allow for it.
long StringToLong(const char* s, char** end, int base) {
  if (!s) {
    if (end)
      *end = nullptr;
    return 0;
  }
  return std::strtol(s, end, base);
}

unsigned long StringToUnsignedLong(const char* s, char** end, int base) {
  if (!s) {
    if (end)
      *end = nullptr;
    return 0;
  }
  return std::strtoul(s, end, base);
}

double StringToDouble(const char* s) {
  if (StringIsEmpty(s))
    return 0;
  return std::strtod(s, nullptr);
}

// Counts the characters after the first point, so "1.250" gives 3 and "7" gives 0. With empty
// input *decimals is left unchanged.
double StringToDouble(const char* s, unsigned int* decimals) {
  if (!decimals || StringIsEmpty(s))
    return 0;
  const char* point = std::strchr(s, '.');
  *decimals = point ? static_cast<unsigned int>(std::strlen(point + 1)) : 0;
  return std::strtod(s, nullptr);
}

// ---- String editing --------------------------------------------------------

void SplitString(const char* s, char delimiter, std::vector<std::string>* out) {
  if (StringIsEmpty(s) || !out)
    return;
  // Reached only with text to split; empty input returns earlier and leaves the old elements in
  // out.
  out->clear();
  const char* start = s;
  for (const char* p = s;; ++p) {
    // The terminator closes a piece just as the delimiter does, so "a,,b" gives "a", "" and "b",
    // and "a," ends with an empty piece.
    if (*p == delimiter || *p == '\0') {
      out->emplace_back(start, p);
      if (*p == '\0')
        break;
      start = p + 1;
    }
  }
}

// Pieces are appended after whatever out already holds. Quotes stay in the pieces: x,"a,b" gives x
// and "a,b" with its quotes. An unclosed quote protects everything up to the end.
void SplitStringIgnoringSubStrings(const char* s,
                                   char delimiter,
                                   std::vector<std::string>* out) {
  if (StringIsEmpty(s) || !out)
    return;
  bool inside_quotes = false;
  const char* start = s;
  for (const char* p = s;; ++p) {
    if (*p == '\0') {
      out->emplace_back(start, p);
      break;
    }
    if (*p == '"') {
      inside_quotes = !inside_quotes;
    } else if (*p == delimiter && !inside_quotes) {
      out->emplace_back(start, p);
      start = p + 1;
    }
  }
}

bool ReplaceSubString(std::string* s,
                      const char* find,
                      const char* replacement) {
  if (!s || !replacement || StringIsEmpty(find))
    return false;
  const size_t find_length = std::strlen(find);
  const size_t replacement_length = std::strlen(replacement);
  size_t position = s->find(find, 0, find_length);
  while (position != std::string::npos) {
    s->replace(position, find_length, replacement, replacement_length);
    // The search goes on behind the inserted text, so replacing "a" with "aa" ends and does not
    // match its own output.
    position = s->find(find, position + replacement_length, find_length);
  }
  // True means the arguments were usable, even if nothing was found.
  return true;
}

void RemoveCharactersFromString(std::string* s, char c) {
  if (!s)
    return;
  std::erase(*s, c);
}

// The characters form a set, not a sequence, and those inside the text stay: "--a-b--" with "-"
// becomes "a-b".
void RemoveSurroundingCharacters(std::string& s,
                                 bool front,
                                 bool back,
                                 const std::string& characters) {
  if (s.empty() || characters.empty())
    return;
  if (back) {
    // If no other character is left, the position is npos and the whole string is erased; the
    // front step then works on an empty string without harm.
    const size_t last = s.find_last_not_of(characters);
    s.erase(last == std::string::npos ? 0 : last + 1);
  }
  if (front) {
    const size_t first = s.find_first_not_of(characters);
    s.erase(0, first == std::string::npos ? s.size() : first);
  }
}

}  // namespace tsq_shell::core
