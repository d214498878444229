/*
 * Expands printf-like formats without handing the caller's format to the C library. FormatString
 * scans the text, parses each conversion into a Spec and passes it with the next argument to a
 * formatter chosen by the conversion letter. Each formatter looks at the type the argument really
 * holds: numbers go through snprintf with a rebuilt format, while text and pointers are padded
 * here. An argument that doesn't suit its conversion falls back to its plain text.
 */
#include "Shared/ObjectModel/format.h"

#include <cstdio>
#include <cstring>

namespace tsq_shared {
namespace {

// Field widths and precisions above this are taken as this, so a stray
// format cannot ask for gigabytes of padding.
constexpr int kMaxFieldSize = 4096;

// A width or precision of -1 means none was given. Zero is a real precision: "%.f" has a dot
// without digits and is read as precision 0.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  char conversion = 0;
};

// Runs snprintf with a format of one conversion built from |spec|, which
// holds only flags and digits, so the format is always well formed.
template <typename T>
std::string PrintOne(const Spec& spec, const char* length, T value) {
  std::string format = "%" + spec.flags;
  if (spec.width >= 0)
    format += std::to_string(spec.width);
  if (spec.precision >= 0)
    format += "." + std::to_string(spec.precision);
  format += length;
  format += spec.conversion;
  // The first call only measures; the second writes into a buffer of that size.
  int size = snprintf(nullptr, 0, format.c_str(), value);
  // Covers an error as well as output that is truly empty, such as "%.0d" applied to 0.
  if (size <= 0)
    return std::string();
  // One byte more for the terminator snprintf writes; the resize below drops it again.
  std::string text(static_cast<size_t>(size) + 1, '\0');
  snprintf(text.data(), text.size(), format.c_str(), value);
  text.resize(static_cast<size_t>(size));
  return text;
}

// Pads text to the field width (on the left unless the '-' flag is given)
// and cuts it to the precision, as %s does.
std::string PadText(const Spec& spec, std::string text) {
  // Cutting comes before padding, so "%5.2s" of "xyz" gives three spaces and "xy". Both sizes
  // count bytes.
  if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision))
    text.resize(static_cast<size_t>(spec.precision));
  if (spec.width > 0 && text.size() < static_cast<size_t>(spec.width)) {
    std::string padding(static_cast<size_t>(spec.width) - text.size(), ' ');
    bool left = spec.flags.find('-') != std::string::npos;
    text = left ? text + padding : padding + text;
  }
  return text;
}

// The argument as text for %@ and %s.
std::string ArgText(const FormatArg& arg) {
  const FormatArg::Value& value = arg.value();
  if (const auto* s = std::get_if<std::string>(&value))
    return *s;
  if (const auto* object = std::get_if<ObjectPtr>(&value))
    return DescriptionOf(object->get());
  if (const auto* p = std::get_if<const void*>(&value))
    return PointerText(*p);
  if (const auto* i = std::get_if<int64_t>(&value))
    return std::to_string(*i);
  if (const auto* u = std::get_if<uint64_t>(&value))
    return std::to_string(*u);
  if (const auto* d = std::get_if<double>(&value))
    return Number(*d).Description();
  // A long double is narrowed to double here, to share Number's way of describing values.
  return Number(static_cast<double>(std::get<long double>(value)))
      .Description();
}

// Fills a signed and an unsigned view of the same 64 bits and lets the conversion choose between
// them: -1 under %u prints 18446744073709551615. The "ll" length matches these widened values,
// whatever length the caller's format named.
std::string FormatInteger(const Spec& spec, const FormatArg& arg) {
  const FormatArg::Value& value = arg.value();
  bool is_signed = spec.conversion == 'd' || spec.conversion == 'i';
  long long s = 0;
  unsigned long long u = 0;
  if (const auto* i = std::get_if<int64_t>(&value)) {
    s = *i;
    u = static_cast<unsigned long long>(*i);
  } else if (const auto* v = std::get_if<uint64_t>(&value)) {
    s = static_cast<long long>(*v);
    u = *v;
  } else if (const auto* p = std::get_if<const void*>(&value)) {
    u = reinterpret_cast<uintptr_t>(*p);
    s = static_cast<long long>(u);
  } else if (const auto* d = std::get_if<double>(&value)) {
    s = static_cast<long long>(*d);
    u = static_cast<unsigned long long>(s);
  } else if (const auto* ld = std::get_if<long double>(&value)) {
    s = static_cast<long long>(*ld);
    u = static_cast<unsigned long long>(s);
  } else {
    // Strings and objects have no integer value; show them as they are.
    return PadText(spec, ArgText(arg));
  }
  return is_signed ? PrintOne(spec, "ll", s) : PrintOne(spec, "ll", u);
}

std::string FormatFloating(const Spec& spec, const FormatArg& arg) {
  const FormatArg::Value& value = arg.value();
  // Kept apart from the double path because the "L" length must agree with the type passed to
  // snprintf.
  if (const auto* ld = std::get_if<long double>(&value))
    return PrintOne(spec, "L", *ld);
  double d;
  if (const auto* v = std::get_if<double>(&value))
    d = *v;
  else if (const auto* i = std::get_if<int64_t>(&value))
    d = static_cast<double>(*i);
  else if (const auto* u = std::get_if<uint64_t>(&value))
    d = static_cast<double>(*u);
  else
    return PadText(spec, ArgText(arg));
  return PrintOne(spec, "", d);
}

std::string FormatPointer(const Spec& spec, const FormatArg& arg) {
  const FormatArg::Value& value = arg.value();
  const void* pointer = nullptr;
  if (const auto* p = std::get_if<const void*>(&value))
    pointer = *p;
  else if (const auto* object = std::get_if<ObjectPtr>(&value))
    pointer = object->get();
  else if (const auto* u = std::get_if<uint64_t>(&value))
    pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(*u));
  else if (const auto* i = std::get_if<int64_t>(&value))
    pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(*i));
  else
    return PadText(spec, ArgText(arg));
  // Goes through PointerText rather than snprintf's %p, whose output differs between platforms;
  // null comes out as "0x0".
  return PadText(spec, PointerText(pointer));
}

std::string FormatCharacter(const Spec& spec, const FormatArg& arg) {
  const FormatArg::Value& value = arg.value();
  // Plain char is signed on some platforms and unsigned on others, so a character may arrive as
  // either integer kind. The cast keeps the low byte: 321 gives 'A' (65).
  if (const auto* i = std::get_if<int64_t>(&value))
    return PadText(spec, std::string(1, static_cast<char>(*i)));
  if (const auto* u = std::get_if<uint64_t>(&value))
    return PadText(spec, std::string(1, static_cast<char>(*u)));
  return PadText(spec, ArgText(arg));
}

int ReadNumber(std::string_view format, size_t* pos) {
  int number = 0;
  while (*pos < format.size() && format[*pos] >= '0' && format[*pos] <= '9') {
    // Capping at every digit keeps the product small, so it can't overflow: 999999999 goes 9, 99,
    // 999, 4096 and stays there while the remaining digits are consumed.
    number = std::min(kMaxFieldSize, number * 10 + (format[*pos] - '0'));
    ++*pos;
  }
  return number;
}

}  // namespace

std::string FormatString(std::string_view format,
                         std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size());
  size_t next_arg = 0;
  size_t pos = 0;
  while (pos < format.size()) {
    char c = format[pos];
    if (c != '%') {
      out += c;
      ++pos;
      continue;
    }
    // Remembers where the '%' stands, so that an unusable conversion can be copied out whole.
    size_t start = pos++;
    Spec spec;
    // strchr also matches the terminator of its list, hence the separate test for a NUL character
    // in the format. A leading zero is taken as a flag here, so "%02d" yields flag "0" and width
    // 2.
    while (pos < format.size() && strchr("-+ #0'", format[pos]) != nullptr &&
           format[pos] != '\0') {
      spec.flags += format[pos++];
    }
    if (pos < format.size() && format[pos] >= '0' && format[pos] <= '9')
      spec.width = ReadNumber(format, &pos);
    if (pos < format.size() && format[pos] == '.') {
      ++pos;
      spec.precision = ReadNumber(format, &pos);
    }
    // Length modifiers are skipped and not stored, since PrintOne adds the one that fits the
    // argument's type.
    while (pos < format.size() && strchr("hlqLzjt", format[pos]) != nullptr &&
           format[pos] != '\0') {
      ++pos;
    }
    // The format ended in the middle of a conversion, as in "50%"; the rest is kept as written.
    if (pos >= format.size()) {
      out.append(format.substr(start));
      break;
    }
    spec.conversion = format[pos++];
    // Decided before the argument check, so "%%" uses up no argument.
    if (spec.conversion == '%') {
      out += '%';
      continue;
    }
    // No argument is consumed on this path, so the next valid conversion gets it: "%n %k %@" with
    // 1 gives "%n %k 1". A '*' width also ends up here, which leaves "%*d" in the output
    // unchanged.
    if (strchr("@sdiuoxXcfFeEgGaAp", spec.conversion) == nullptr ||
        spec.conversion == '\0' || next_arg >= args.size()) {
      // Not a conversion this formatter knows, or no argument left for it:
      // keep the text as written rather than guess.
      out.append(format.substr(start, pos - start));
      continue;
    }
    const FormatArg& arg = args[next_arg++];
    switch (spec.conversion) {
      case '@':
      case 's':
        out += PadText(spec, ArgText(arg));
        break;
      case 'c':
        out += FormatCharacter(spec, arg);
        break;
      case 'p':
        out += FormatPointer(spec, arg);
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        out += FormatInteger(spec, arg);
        break;
      // Only the floating letters f F e E g G a A get this far, as the check above turned away
      // unknown ones.
      default:
        out += FormatFloating(spec, arg);
        break;
    }
  }
  return out;
}

}  // namespace tsq_shared
