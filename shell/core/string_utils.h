// String and number helpers of the shell.
//
// Free functions on NUL-terminated UTF-8 text. A null pointer counts as the
// empty string unless a function says otherwise; none of them throws. Case
// folding touches the ASCII letters only: bytes of 0x80 and above are compared
// and copied unchanged, so UTF-8 sequences pass through intact.
//
// Strings handed out as char arrays are allocated with new[] and belong to the
// caller, who frees them with delete[].
//
// Everything here is pure string work, safe on any thread.
#ifndef TSQ_SHELL_CORE_STRING_UTILS_H_
#define TSQ_SHELL_CORE_STRING_UTILS_H_

#include <cstdint>
#include <string>
#include <vector>

class CefString;

namespace tsq_shell::core {

// ---- Predicates and comparisons -------------------------------------------

// True when s is not null and not empty.
bool StringNotEmpty(const char* s);
// True when s is null or empty.
bool StringIsEmpty(const char* s);

// Byte-wise ordering like strcmp: negative, 0 or positive. A null argument
// compares as the empty string.
int CompareStrings(const char* a, const char* b);
// The same, folding ASCII letters only.
int CompareStringsNoCase(const char* a, const char* b);

// Bytes before the NUL; 0 for null.
size_t GetStringLength(const char* s);
size_t StrLen(const char* s);

// ASCII classification, independent of the C locale.
bool IsDigit(char c);
bool IsAlpha(char c);

// The first occurrence of pattern in s, pointing into s; null when either is
// null or empty or there is none.
const char* SearchString(const char* s, const char* pattern);

// Whether s starts (ends) with the affix. False when either is null or empty
// or s is shorter than the affix. ignore_case folds ASCII letters.
bool StringBeginsWith(const char* s, const char* prefix, bool ignore_case);
bool StringEndsWith(const char* s, const char* suffix, bool ignore_case);

// An optional "-" followed by one or more ASCII digits and nothing else. No
// length limit: the text need not fit any integer type.
bool StringIsInteger(const char* s);

// Digits with at most one leading "-" and at most one "."; "-", "." and "-."
// alone are not numbers. No exponent, no "+", no blanks.
bool StringIsDecimalNumber(const char* s);

// "true" or "false" in any case sets *out and returns true. Anything else,
// including null and "", returns false and leaves *out unchanged.
bool ParseBooleanString(const char* s, bool* out);

// ---- Copying, formatting and conversion -----------------------------------

// A new[] copy of s, freed by the caller with delete[]; null for null.
char* DuplicateString(const char* s);

// Copies s with its NUL into dest when dest is not null, size is not 0, s is
// not empty and strlen(s) < size. Otherwise returns false and leaves dest
// unchanged.
bool CopyString(char* dest, unsigned int size, const char* s);

// Formats like vsnprintf into buffer (size bytes). True only when the whole
// text, at least one character long, fitted; a text that did not fit is cut
// and NUL-terminated. False for a null buffer or format or a size of 0.
bool PrintString(char* buffer, unsigned int size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same as PrintString.
bool PrintCharString(char* buffer, unsigned int size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// s with ASCII letters lowered; empty for null.
std::string ToLowerCase(const char* s);

// The shell's own strings are UTF-8, so these conversions are copies.
// *out receives a new[] copy of s (freed by the caller with delete[]) and the
// result is its length. For null or empty s, *out is set to null and the
// result is 0. A null out returns 0 and touches nothing.
int TsqCharToUtf8(const char* s, char** out);
int Utf8ToTsqChar(const char* s, char** out);
// Empties *out, then copies s into it; returns the length (0 for null or
// empty s, and for a null out).
int Utf8ToTsqString(const char* s, std::string* out);
// The engine string as UTF-8; empty when s is empty.
std::string CefStringToTsqString(const CefString& s);

// ---- Numbers ---------------------------------------------------------------

// Reads like atoi (leading blanks and a sign, stops at the first non-digit);
// 0 for null or "". A value outside the int range is clamped to INT_MIN or
// INT_MAX rather than left undefined.
int StringToInt(const char* s);
// strtol and strtoul. A null s returns 0 and sets *end (when given) to null.
long StringToLong(const char* s, char** end, int base);
unsigned long StringToUnsignedLong(const char* s, char** end, int base);
// Reads like atof; 0 for null or "".
double StringToDouble(const char* s);
// As above; *decimals receives the number of characters after the first "."
// (0 without one). With a null decimals, or null or empty s, returns 0 and
// leaves *decimals unchanged.
double StringToDouble(const char* s, unsigned int* decimals);

// ---- String editing --------------------------------------------------------

// Splits s at every delimiter into *out (emptied first), keeping empty
// pieces: ",a" gives "" and "a"; "a," gives "a" and "". Null or empty s, or a
// null out, leaves *out as it was.
void SplitString(const char* s, char delimiter, std::vector<std::string>* out);

// Appends to *out (not emptied) the pieces of s split at delimiters that have
// an even number of double quotes before them, so a delimiter inside a quoted
// stretch stays in its piece. Quotes stay in the pieces. Null or empty s, or a
// null out, does nothing.
void SplitStringIgnoringSubStrings(const char* s,
                                   char delimiter,
                                   std::vector<std::string>* out);

// Replaces every occurrence of find, left to right; inserted text is not
// scanned again. True also when nothing was found and for an empty *s. False
// for a null argument or an empty find.
bool ReplaceSubString(std::string* s,
                      const char* find,
                      const char* replacement);

// Removes every occurrence of c; nothing for a null s.
void RemoveCharactersFromString(std::string* s, char c);

// Strips from the front (when front) and the back (when back) every character
// that occurs in characters. Nothing happens when s or characters is empty.
void RemoveSurroundingCharacters(std::string& s,
                                 bool front,
                                 bool back,
                                 const std::string& characters);

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_STRING_UTILS_H_
