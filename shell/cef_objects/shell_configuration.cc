/*
 * Turns a downloaded or cached XML document into the one web-app URL that fits this shell's
 * version and channel. DownloadConfigFile asks the file service for the document;
 * ProcessConfigFile takes the outcome, picks the fresh or the cached text and hands it to
 * GetWebappURL. That runs a ShellConfigParser, which leaves a sorted list of version ranges and a
 * fallback URL, and then searches the list from the highest range down. Invalid versions make the
 * ordering operators of Version false, and the range checks and the search both allow for that.
 */
#include "shell/cef_objects/shell_configuration.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "build_settings.h"
#include "shell/core/logging.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/preference_manager_base.h"
#include "shell/core/string_utils.h"

namespace tsq_shell {

Version::Version() = default;

Version::Version(const char* text) {
  SetFromString(text);
}

Version::Version(const Version&) = default;
Version& Version::operator=(const Version&) = default;
Version::~Version() = default;

bool Version::SetFromString(const char* text) {
  // Cleared before any check, so a failed read never leaves the previous version in place.
  valid_ = false;
  for (uint32_t& component : components_)
    component = 0;
  if (!text)
    return false;
  // Admits digits and dots only. The number conversion below would otherwise accept leading spaces
  // or a sign, as in "1.-2.0.0".
  for (const char* c = text; *c; ++c) {
    if (!core::IsDigit(*c) && *c != '.')
      return false;
  }
  // The parts are gathered here and copied to the member only when all four are good, so a failure
  // halfway leaves zeros.
  uint32_t components[kComponentCount] = {};
  const char* cursor = text;
  for (int i = 0; i < kComponentCount; ++i) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = core::StringToUnsignedLong(cursor, &end, 10);
    // An empty part, as in "1..2.3", converts nothing and leaves end at cursor. The limit check
    // matters where unsigned long is wider than 32 bits: there 4294967296 converts without ERANGE
    // but does not fit a component.
    if (errno == ERANGE || end == cursor ||
        value > std::numeric_limits<uint32_t>::max()) {
      return false;
    }
    components[i] = static_cast<uint32_t>(value);
    const bool last = i == kComponentCount - 1;
    // The first three parts must stop at a dot and the fourth at the end of the text, so "1.2.3"
    // and "1.2.3.4.5" both fail.
    if (last ? *end != '\0' : *end != '.')
      return false;
    cursor = end + 1;
  }
  for (int i = 0; i < kComponentCount; ++i)
    components_[i] = components[i];
  valid_ = true;
  return true;
}

int Version::CompareWith(const Version& other) const {
  if (!valid_ || !other.valid_)
    return kInvalid;
  for (int i = 0; i < kComponentCount; ++i) {
    if (components_[i] < other.components_[i])
      return kLower;
    if (components_[i] > other.components_[i])
      return kHigher;
  }
  return kEqual;
}

bool Version::operator<(const Version& other) const {
  return CompareWith(other) == kLower;
}

bool Version::operator<=(const Version& other) const {
  // Tests for the two accepted results by name, since kInvalid is also a non-zero-free plain value
  // of the enum and a numeric comparison such as "at most kEqual" would let it through.
  const int result = CompareWith(other);
  return result == kLower || result == kEqual;
}

bool Version::operator>(const Version& other) const {
  return CompareWith(other) == kHigher;
}

bool Version::operator>=(const Version& other) const {
  const int result = CompareWith(other);
  return result == kHigher || result == kEqual;
}

bool Version::operator==(const Version& other) const {
  return CompareWith(other) == kEqual;
}

bool Version::operator!=(const Version& other) const {
  // Not the same as "lower or higher": kInvalid also counts as different, so an invalid version is
  // unequal even to itself.
  return CompareWith(other) != kEqual;
}

uint32_t Version::component(int index) const {
  // An index out of range gives 0 too, so a caller that must tell a real 0 apart has to check
  // is_valid() and the index.
  if (!valid_ || index < 0 || index >= kComponentCount)
    return 0;
  return components_[index];
}

namespace shell_configuration {

namespace {

// This name and the URI below only label the document for the XML loader; the content comes from
// the stream reader.
constexpr char kDocumentObjectName[] = "ConfigurationFile";
constexpr char kDocumentUri[] = "dummy";
// The element names are matched exactly, including case, and are also printed in the parser's
// messages.
constexpr char kRootName[] = "VelkorConfig";
constexpr char kUrlSpecName[] = "UrlSpec";
constexpr char kFallbackUrlName[] = "FallbackUrl";
constexpr char kUrlName[] = "Url";
constexpr char kVersionName[] = "Version";
constexpr char kOldestVersionName[] = "OldestShellVersion";
constexpr char kNewestVersionName[] = "NewestShellVersion";

constexpr char kSettingsSection[] = "Settings";
constexpr char kConfigPath[] = "/velkor/config/shell_config.xml";
constexpr char kInternalConfigFolder[] = "/velkor/internal_config/";

// A stored, non-empty string preference, or "".
std::string ReadStringPreference(
    preferences::PreferenceManagerBase* preferences,
    const char* key) {
  if (!preferences)
    return std::string();
  char* value = nullptr;
  const bool stored =
      preferences->GetString(kSettingsSection, key, &value, nullptr);
  std::string text;
  // Both conversions hand over arrays that this function must free with delete[]. They are
  // released whether or not a text was obtained, and deleting null does nothing.
  if (stored && value) {
    char* utf8 = nullptr;
    if (core::TsqCharToUtf8(value, &utf8) > 0)
      text = utf8;
    delete[] utf8;
  }
  delete[] value;
  return text;
}

std::string ValueOf(const CefRefPtr<CefXmlObject>& element) {
  return element->GetValue().ToString();
}

bool IsKnownChannel(const char* channel) {
  // The null test comes first because strcmp may not be given a null pointer.
  return channel && (std::strcmp(channel, kReleaseChannel) == 0 ||
                     std::strcmp(channel, kCanaryChannel) == 0);
}

}  // namespace

// A null channel becomes an empty text, which equals no known channel, so no entry would be kept.
ShellConfigParser::ShellConfigParser(const char* webapp_version)
    : webapp_version_(webapp_version ? webapp_version : "") {}

ShellConfigParser::~ShellConfigParser() = default;

bool ShellConfigParser::NameEquals(const CefRefPtr<CefXmlObject>& element,
                                   const char* name) {
  return element && name && element->GetName().ToString() == name;
}

// Leaves the parenthesis open for the caller's text to follow.
void ShellConfigParser::WriteChildPrefix(int index, const char* element) {
  stream_ << "Child " << index << " of " << kRootName << " (" << element;
}

// Works in two stages: it reads the root's children in document order, then checks the kept
// entries as a sorted whole. A malformed entry ends the first stage at once, so a fallback element
// placed after it is never read, while one placed before it is still returned to the caller.
bool ShellConfigParser::ParseInternal(CefRefPtr<CefStreamReader> reader,
                                      std::vector<URLSpec>* specs,
                                      std::string* fallback) {
  CefRefPtr<CefXmlObject> document(new CefXmlObject(kDocumentObjectName));
  CefString load_error;
  if (!reader ||
      !document->Load(reader, XML_ENCODING_ASCII, kDocumentUri, &load_error)) {
    stream_ << load_error.ToString();
    return false;
  }
  CefRefPtr<CefXmlObject> root = document->FindChild(kRootName);
  if (!root) {
    stream_ << "Top-level tag must be " << kRootName;
    return false;
  }

  CefXmlObject::ObjectVector children;
  root->GetChildren(children);
  for (size_t i = 0; i < children.size(); ++i) {
    const CefRefPtr<CefXmlObject>& child = children[i];
    // Counts from 0 over all children of the root, including those skipped with a warning.
    const int index = static_cast<int>(i);
    if (NameEquals(child, kUrlSpecName)) {
      if (!ParseUrlSpec(child, index, specs))
        return false;
    } else if (NameEquals(child, kFallbackUrlName)) {
      if (!ParseFallbackUrl(child, index, fallback))
        return false;
    } else {
      stream_ << "[Warning] Child " << index << " of " << kRootName
              << " has unexpected name '" << child->GetName().ToString() << "'";
    }
  }

  // Only entries of the requested channel are in the list, so a document with nothing but canary
  // entries fails for "release". By now every child has been read, so the fallback is available
  // wherever it stood.
  if (specs->empty()) {
    stream_ << "At least one UrlSpec for a release must be provided.";
    return false;
  }
  // Sorting lets the loop below compare neighbours only. Each range ends no lower than it starts,
  // so if no neighbours overlap, no two entries do.
  std::stable_sort(
      specs->begin(), specs->end(),
      [](const URLSpec& a, const URLSpec& b) { return a.oldest < b.oldest; });
  for (size_t i = 0; i < specs->size(); ++i) {
    const URLSpec& spec = (*specs)[i];
    // Must come before the overlap check of the next entry: a comparison with an invalid upper
    // bound is false and would hide the overlap. Only the highest range may be open-ended.
    if (i + 1 < specs->size() && !spec.newest.is_valid()) {
      stream_ << "The release at " << spec.url_text
              << " has no upper version bound, but is not the most recent "
                 "release";
      return false;
    }
    if (i > 0 && spec.oldest < (*specs)[i - 1].newest) {
      stream_ << "There is overlap between the version intervals for "
              << "release urls " << (*specs)[i - 1].url_text << " and "
              << spec.url_text;
      return false;
    }
  }
  return true;
}

bool ShellConfigParser::ParseUrlSpec(const CefRefPtr<CefXmlObject>& element,
                                     int index,
                                     std::vector<URLSpec>* specs) {
  URLSpec spec;
  std::string oldest_text;
  std::string newest_text;
  // Two separate facts: the channel is one this shell knows, and it is the one asked for. An entry
  // of the other known channel is checked in full before it is dropped, so a malformed canary
  // entry also fails a "release" parse.
  bool channel_recognised = false;
  bool channel_requested = false;

  CefXmlObject::ObjectVector children;
  element->GetChildren(children);
  for (const CefRefPtr<CefXmlObject>& child : children) {
    const std::string value = ValueOf(child);
    if (NameEquals(child, kUrlName)) {
      spec.url = value;
      spec.url_text = value;
    } else if (NameEquals(child, kOldestVersionName)) {
      oldest_text = value;
    } else if (NameEquals(child, kNewestVersionName)) {
      newest_text = value;
    } else if (NameEquals(child, kVersionName)) {
      if (!IsKnownChannel(value.c_str())) {
        stream_ << "[Warning] ";
        WriteChildPrefix(index, kUrlSpecName);
        stream_ << ") has "
                << "unrecognized webapp version '" << value << "';"
                << "skipping this entry.";
        // Returns success at once, before the required children are checked, so an entry for an
        // unknown channel cannot fail the document even when it is incomplete.
        return true;
      }
      channel_recognised = true;
      channel_requested = value == webapp_version_;
    } else {
      stream_ << "[Warning] ";
      WriteChildPrefix(index, kUrlSpecName);
      stream_ << ") has child with "
              << "unexpected name '" << child->GetName().ToString() << "'";
    }
  }

  if (spec.url.empty() || !channel_recognised || oldest_text.empty()) {
    WriteChildPrefix(index, kUrlSpecName);
    stream_ << ") needs to have all of the "
            << "following children: " << kUrlName << ", " << kVersionName
            << ", and " << kOldestVersionName;
    return false;
  }
  if (!spec.oldest.SetFromString(oldest_text.c_str())) {
    WriteChildPrefix(index, kUrlSpecName);
    stream_ << ") uses invalid version id " << oldest_text;
    return false;
  }
  // The upper bound is optional; without it spec.newest stays invalid, which stands for an open
  // end.
  if (!newest_text.empty()) {
    if (!spec.newest.SetFromString(newest_text.c_str())) {
      WriteChildPrefix(index, kUrlSpecName);
      stream_ << ") uses invalid version id " << newest_text;
      return false;
    }
    // Equal bounds pass and describe a range of a single version.
    if (spec.newest < spec.oldest) {
      WriteChildPrefix(index, kUrlSpecName);
      stream_ << ") has an invalid version id "
              << "range " << oldest_text << " to " << newest_text;
      return false;
    }
  }
  if (channel_requested)
    specs->push_back(spec);
  return true;
}

bool ShellConfigParser::ParseFallbackUrl(const CefRefPtr<CefXmlObject>& element,
                                         int index,
                                         std::string* fallback) {
  CefXmlObject::ObjectVector children;
  element->GetChildren(children);
  for (const CefRefPtr<CefXmlObject>& child : children) {
    // With several such children the last one wins.
    if (NameEquals(child, kUrlName)) {
      *fallback = ValueOf(child);
    } else {
      stream_ << "[Warning] ";
      WriteChildPrefix(index, kFallbackUrlName);
      stream_ << ") has child "
              << "with unexpected name '" << child->GetName().ToString() << "'";
    }
  }
  if (fallback->empty()) {
    WriteChildPrefix(index, kFallbackUrlName);
    stream_ << " needs to "
            << "specify a URL.";
    return false;
  }
  return true;
}

std::string GetWebappURL(const char* config_xml,
                         size_t config_length,
                         const char* shell_version,
                         const char* webapp_version) {
  // A bad shell version or channel is refused before the document is read, so these cases give ""
  // and not the fallback URL.
  const Version version(shell_version);
  if (!version.is_valid()) {
    TSQ_LOG(ERROR) << "Invalid shell version string detected "
                   << (shell_version ? shell_version : "");
    return std::string();
  }
  if (!IsKnownChannel(webapp_version)) {
    TSQ_LOG(ERROR) << "Invalid webapp version specified: "
                   << (webapp_version ? webapp_version : "<empty>");
    return std::string();
  }

  // The reader keeps a copy of exactly these bytes, so the parse never looks
  // past the end of the caller's buffer.
  CefRefPtr<CefStreamReader> reader = CefStreamReader::CreateForData(
      config_xml, config_xml ? config_length : 0);
  // Lives only for this call, which keeps the borrowed channel text valid for as long as the
  // parser uses it.
  ShellConfigParser parser(webapp_version);
  std::vector<URLSpec> specs;
  std::string fallback;
  if (!parser.ParseInternal(reader, &specs, &fallback)) {
    TSQ_LOG(ERROR) << "Error parsing config XML: " << parser.messages();
    // Empty unless the parser had stored a fallback before it failed.
    return fallback;
  }
  for (size_t i = specs.size(); i-- > 0;) {
    const URLSpec& spec = specs[i];
    const bool last = i + 1 == specs.size();
    // An invalid upper bound makes the first comparison false, so the open end of the last entry
    // needs its own test.
    const bool below_newest =
        spec.newest >= version || (last && !spec.newest.is_valid());
    if (spec.oldest <= version && below_newest)
      return spec.url;
  }
  return fallback;
}

std::string GetWebappURL(const char* config_xml,
                         const char* shell_version,
                         const char* webapp_version) {
  return GetWebappURL(config_xml, core::StrLen(config_xml), shell_version,
                      webapp_version);
}

std::string GetConfigFileUrl(preferences::PreferenceManagerBase* preferences) {
  const std::string origin =
      std::string("https://") + build_settings::kStaticContentHost;
  const std::string override_name =
      ReadStringPreference(preferences, kConfigUrlOverrideKey);
  // The override replaces only the part after the internal folder: "beta.xml" gives the path
  // "/velkor/internal_config/beta.xml" on the same host.
  if (!override_name.empty())
    return origin + kInternalConfigFolder + override_name;
  return origin + kConfigPath;
}

bool DownloadConfigFile(
    const scoped_refptr<file_io::FileIOManagerBase>& file_io_manager,
    preferences::PreferenceManagerBase* preferences,
    file_io::URLReadCompletion completion,
    void* context) {
  if (!file_io_manager || !completion)
    return false;
  // The URL text is a temporary that lives only until this call returns.
  return file_io_manager->ReadDataFromURL(GetConfigFileUrl(preferences).c_str(),
                                          completion, context);
}

std::string ProcessConfigFile(bool success,
                              const char* data,
                              uint32_t size,
                              preferences::PreferenceManagerBase* preferences,
                              core::PlatformUtilsBase* platform,
                              const char* webapp_version) {
  // A download reported as successful but empty counts as failed and leads to the cached document.
  // A non-empty one is used as it is: if it gives no URL, the cache is not tried.
  const bool downloaded = success && data && size != 0;
  std::string document;
  if (downloaded) {
    TSQ_LOG(INFO) << "Using shell config file from "
                  << build_settings::kStaticContentDomain;
    document.assign(data, size);
  } else {
    TSQ_LOG(WARNING) << "Configuration download failed!";
    document = ReadStringPreference(preferences, kLastKnownConfigKey);
    if (!document.empty())
      TSQ_LOG(INFO) << "Using shell config file from preferences";
  }

  std::string shell_version;
  // The order matters: the platform is asked for its version only when there is a document and a
  // platform to ask.
  if (document.empty() || !platform ||
      !platform->GetVersionString(&shell_version)) {
    TSQ_LOG(ERROR) << "VelkorCefClient failed to process a shell config.";
    return std::string();
  }

  const std::string url = GetWebappURL(document.data(), document.size(),
                                       shell_version.c_str(), webapp_version);
  // The URL may be the document's fallback, even from a document that did not validate; such a
  // download still counts as giving a URL and is cached below.
  if (url.empty()) {
    TSQ_LOG(ERROR) << "VelkorCefClient parsed shell config but found no url "
                      "for shell version "
                   << shell_version;
    return std::string();
  }
  // Only a fresh download is cached: the cached text itself is already
  // there, and a document that gave no URL must not replace a good one.
  if (downloaded && preferences) {
    // Converts the UTF-8 document to the text form of the preference store; ReadStringPreference
    // converts it back.
    std::string text;
    core::Utf8ToTsqString(document.c_str(), &text);
    preferences->SetString(kSettingsSection, kLastKnownConfigKey, text.c_str());
  }
  TSQ_LOG(INFO) << "URL obtained from shell configuration: " << url;
  return url;
}

}  // namespace shell_configuration
}  // namespace tsq_shell
