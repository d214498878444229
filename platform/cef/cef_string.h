// The string type of the CEF-shaped layer. Engine strings are UTF-8 here, so
// a CefString converts to and from std::string without loss; wide-string
// conversions go through UTF-8 <-> UTF-32.
#ifndef TSQ_PLATFORM_CEF_CEF_STRING_H_
#define TSQ_PLATFORM_CEF_CEF_STRING_H_

#include <cstddef>
#include <string>
#include <string_view>

class CefString {
 public:
  CefString() = default;
  CefString(const char* s) : value_(s ? s : "") {}
  CefString(const char* s, size_t length)
      : value_(s ? std::string(s, length) : "") {}
  CefString(const std::string& s) : value_(s) {}
  CefString(std::string&& s) : value_(std::move(s)) {}
  CefString(std::string_view s) : value_(s) {}
  CefString(const std::wstring& s) { FromWString(s); }
  CefString(const wchar_t* s) {
    FromWString(s ? std::wstring(s) : std::wstring());
  }

  // The UTF-8 text.
  const std::string& ToString() const { return value_; }
  std::wstring ToWString() const;
  void FromString(const std::string& s) { value_ = s; }
  void FromWString(const std::wstring& s);

  const char* c_str() const { return value_.c_str(); }
  size_t length() const { return value_.length(); }
  size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }
  void clear() { value_.clear(); }

  operator std::string() const { return value_; }

  friend bool operator==(const CefString& a, const CefString& b) {
    return a.value_ == b.value_;
  }
  friend bool operator==(const CefString& a, const char* b) {
    return a.value_ == (b ? b : "");
  }
  friend bool operator==(const CefString& a, const std::string& b) {
    return a.value_ == b;
  }
  friend auto operator<=>(const CefString& a, const CefString& b) {
    return a.value_ <=> b.value_;
  }

 private:
  std::string value_;
};

namespace tsq_platform::cef_engine {

// Appends |code_point| to |out| as UTF-8; surrogates and values past U+10FFFF
// become U+FFFD.
void AppendUtf8(std::string* out, char32_t code_point);

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_CEF_STRING_H_
