// The remote shell configuration: the XML document, published by the maker on
// its static-content host, that says which web-app URL a shell of a given
// version loads for a channel ("release" or "canary").
#ifndef TSQ_SHELL_CEF_OBJECTS_SHELL_CONFIGURATION_H_
#define TSQ_SHELL_CEF_OBJECTS_SHELL_CONFIGURATION_H_

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_stream.h"
#include "platform/cef/cef_xml_object.h"
#include "shell/core/file_io_manager_base.h"

namespace tsq_shell {

namespace core {
class PlatformUtilsBase;
}  // namespace core
namespace preferences {
class PreferenceManagerBase;
}  // namespace preferences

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

// The web-app channels a document may name.
inline constexpr char kReleaseChannel[] = "release";
inline constexpr char kCanaryChannel[] = "canary";

// One web-app location kept from a document: the URL for shell versions from
// |oldest| to |newest| (both inclusive; |newest| invalid for no upper bound).
struct URLSpec {
  std::string url;       // what GetWebappURL returns
  std::string url_text;  // what the validation messages print
  Version oldest;
  Version newest;
};

// Reads one configuration document for one channel and checks it. Every
// warning and error of the parse is written to messages(), one after the
// other without separators. Used for one parse on one thread, then
// destroyed.
class ShellConfigParser {
 public:
  // |webapp_version| is the channel whose entries are kept; borrowed, it
  // must outlive the parser.
  explicit ShellConfigParser(const char* webapp_version);
  ShellConfigParser(const ShellConfigParser&) = delete;
  ShellConfigParser& operator=(const ShellConfigParser&) = delete;
  ~ShellConfigParser();

  // Parses the document |reader| yields. True when it is valid; |specs| then
  // holds the entries of the channel sorted by their oldest version. The
  // fallback URL is stored in |fallback| as soon as it is read, so a failed
  // parse leaves whatever fallback came before the failure.
  bool ParseInternal(CefRefPtr<CefStreamReader> reader,
                     std::vector<URLSpec>* specs,
                     std::string* fallback);

  // Whether the element's name is exactly |name|, byte for byte.
  static bool NameEquals(const CefRefPtr<CefXmlObject>& element,
                         const char* name);

  // Reads a "FallbackUrl" element, the |index|-th child of the root, into
  // |fallback|. False when it names no URL.
  bool ParseFallbackUrl(const CefRefPtr<CefXmlObject>& element,
                        int index,
                        std::string* fallback);

  // Everything the parse wrote so far.
  std::string messages() const { return stream_.str(); }

 private:
  // Reads a "UrlSpec" element, the |index|-th child of the root, and keeps
  // it in |specs| when it is of the requested channel. False when the entry
  // is malformed; an entry of an unknown channel is skipped with a warning.
  bool ParseUrlSpec(const CefRefPtr<CefXmlObject>& element,
                    int index,
                    std::vector<URLSpec>* specs);
  // Writes "Child <index> of VelkorConfig (<element>".
  void WriteChildPrefix(int index, const char* element);

  std::ostringstream stream_;
  const char* const webapp_version_;
};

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

// Preferences of the configuration, section "Settings": the last downloaded
// document that gave a URL, and the name of an internal document to use
// instead of the published one.
inline constexpr char kLastKnownConfigKey[] = "last_known_shell_config";
inline constexpr char kConfigUrlOverrideKey[] = "config_url_override";

// Where the document is published: "https://<static-content host>" followed
// by "/velkor/config/shell_config.xml", or by "/velkor/internal_config/" and
// the "config_url_override" preference when that is a non-empty string.
// |preferences| may be null. Any thread.
std::string GetConfigFileUrl(preferences::PreferenceManagerBase* preferences);

// Starts the download of the document at GetConfigFileUrl(preferences)
// through the file service's URL reader; |completion| is called once with
// the outcome on the engine's IO thread and |context| (the caller's, not
// owned). False, and no call, without a file service or a completion.
bool DownloadConfigFile(
    const scoped_refptr<file_io::FileIOManagerBase>& file_io_manager,
    preferences::PreferenceManagerBase* preferences,
    file_io::URLReadCompletion completion,
    void* context);

// What the CEF client does with a finished download of the document: picks
// the web-app URL for this shell's version (from |platform|) and the channel
// |webapp_version|. A failed or empty download falls back to the document
// cached in the preferences; a downloaded document that gives a URL replaces
// the cached one. Returns the URL to load, or "" (with its log line) when
// there is none. |data| is read as exactly |size| bytes. |preferences| and
// |platform| are borrowed and may be null. Runs on the thread that completes
// the download; may block briefly on the preference store.
std::string ProcessConfigFile(bool success,
                              const char* data,
                              uint32_t size,
                              preferences::PreferenceManagerBase* preferences,
                              core::PlatformUtilsBase* platform,
                              const char* webapp_version);

}  // namespace shell_configuration
}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_SHELL_CONFIGURATION_H_
