// The remote shell configuration: the XML document, published by the maker on
// its static-content host, that says which web-app URL a shell of a given
// version loads for a channel ("release" or "canary").
#ifndef TSQ_SHELL_CEF_OBJECTS_SHELL_CONFIGURATION_H_
#define TSQ_SHELL_CEF_OBJECTS_SHELL_CONFIGURATION_H_

#include <cstdint>
#include <string>

namespace tsq_shell {

// A dotted four-part version ("11.2.0.17"), most significant part first. A
// value type; not thread-safe for writes, like any value.
class Version {
 public:
  // Results of CompareWith.
  enum CompareResult {
    kInvalid = 0,  // Either side is invalid.
    kLower = 1,    // This is lower than the other.
    kEqual = 2,
    kHigher = 3,
  };

  // Invalid until a text has been read.
  Version();
  // As SetFromString(text).
  explicit Version(const char* text);
  Version(const Version&);
  Version& operator=(const Version&);
  ~Version();

  // Reads exactly four non-empty decimal numbers separated by "."; nothing
  // else may appear in the text. A part that does not fit in 32 bits fails.
  // Returns whether the text was read; on failure the version is invalid.
  // |text| may be null (a failure).
  bool SetFromString(const char* text);

  // One of CompareResult.
  int CompareWith(const Version& other) const;

  // False when either side is invalid.
  bool operator<(const Version& other) const;
  bool operator<=(const Version& other) const;
  bool operator>(const Version& other) const;
  bool operator>=(const Version& other) const;
  bool operator==(const Version& other) const;
  // True when either side is invalid or the two differ.
  bool operator!=(const Version& other) const;

  bool is_valid() const { return valid_; }
  // Part |index| (0 to 3, most significant first); 0 while invalid.
  uint32_t component(int index) const;

 private:
  static constexpr int kComponentCount = 4;

  bool valid_ = false;
  uint32_t components_[kComponentCount] = {};
};

namespace shell_configuration {

// The web-app channel the shell asks for.
inline constexpr char kReleaseChannel[] = "release";
inline constexpr char kCanaryChannel[] = "canary";

// Chooses the web-app URL for |shell_version| on the channel |webapp_version|
// ("release" or "canary") from the configuration |config_xml|, read as
// exactly |config_length| bytes (never past them; the text need not end in a
// NUL). Returns the URL of the entry whose version range holds the shell
// version, else the document's fallback URL, else "". A document that does
// not validate gives the fallback URL as far as it was read, and logs why.
// Stateless; any thread.
std::string GetWebappURL(const char* config_xml,
                         size_t config_length,
                         const char* shell_version,
                         const char* webapp_version);
// As above for a NUL-terminated document.
std::string GetWebappURL(const char* config_xml,
                         const char* shell_version,
                         const char* webapp_version);

}  // namespace shell_configuration
}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_SHELL_CONFIGURATION_H_
