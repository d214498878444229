/*
 * Checks how a shell version and an XML configuration document are turned into the URL of the web
 * application to load. The tests work outwards: first version parsing and ordering, then the URL
 * chosen from a document, then the parser's own results and messages, and last the choice between
 * a downloaded document and the one cached in preferences. Small builders assemble the XML, so a
 * case shows only what matters to it. Log lines and parser messages are compared as text, so
 * rewording one in the code under test means changing the tables here too.
 */
#include "shell/cef_objects/shell_configuration.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/cef_stream.h"
#include "platform/cef/cef_xml_object.h"
#include "shell/core/test/fake_platform_utils.h"
#include "shell/core/test/fake_preference_manager.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell {
namespace {

TEST(VersionTest, ReadsOnlyFourDottedNumbers) {
  struct Case {
    const char* text;
    bool valid;
    // Refused rows give {}, which fills the array with zeros, so the loop below also demands that
    // a failed read leaves each component at 0.
    uint32_t parts[4];
  } cases[] = {
      {"1.2.3.4", true, {1, 2, 3, 4}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"10.09.0.017", true, {10, 9, 0, 17}},
      {"4294967295.0.0.4294967295", true, {4294967295u, 0, 0, 4294967295u}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1..2.3", false, {}},
      {"1.2.3.", false, {}},
      {".1.2.3", false, {}},
      {"a1.2.3.4", false, {}},
      {"1.2.3.4 ", false, {}},
      {" 1.2.3.4", false, {}},
      {"+1.2.3.4", false, {}},
      {"1.-2.3.4", false, {}},
      {"", false, {}},
      {"....", false, {}},
      // A part past 32 bits would otherwise be cut to a different version.
      {"4294967296.0.0.0", false, {}},
      {"1.2.3.18446744073709551616", false, {}},
      {"1.2.99999999999999999999999.4", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Version version;
    EXPECT_EQ(c.valid, version.SetFromString(c.text));
    EXPECT_EQ(c.valid, version.is_valid());
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(c.parts[i], version.component(i)) << "part " << i;
    // The constructor has no return value, so is_valid() is how a caller learns that the text was
    // refused.
    EXPECT_EQ(c.valid, Version(c.text).is_valid());
  }
  EXPECT_FALSE(Version(nullptr).is_valid());
  EXPECT_FALSE(Version().is_valid());
}

// A Version may be read into more than once. After "1.2.3" is refused, the first part must be 0
// and not the 1 left from the earlier value.
TEST(VersionTest, FailedReadForgetsTheOldValue) {
  Version version("1.2.3.4");
  ASSERT_TRUE(version.is_valid());
  EXPECT_FALSE(version.SetFromString("1.2.3"));
  EXPECT_FALSE(version.is_valid());
  EXPECT_EQ(0u, version.component(0));
  // The left side is invalid now, so it equals nothing, not even the value it held before.
  EXPECT_FALSE(version == Version("1.2.3.4"));
}

TEST(VersionTest, ComparesPartByPartFromTheFirst) {
  struct Case {
    const char* a;
    const char* b;
    // Holds one of Version's result constants. kInvalid is expected when either side fails to
    // parse, even if both texts are the same.
    int expected;
  } cases[] = {
      {"1.2.3.4", "1.2.3.5", Version::kLower},
      {"1.2.3.5", "1.2.3.4", Version::kHigher},
      {"1.2.3.4", "1.2.3.4", Version::kEqual},
      {"1.2.3.4", "01.002.3.4", Version::kEqual},
      {"2.0.0.0", "1.9.9.9", Version::kHigher},
      {"10.0.0.0", "9.99.99.99", Version::kHigher},
      {"1.10.0.0", "1.9.0.0", Version::kHigher},
      {"1.2.3.4", "1.2.3", Version::kInvalid},
      {"bad", "1.2.3.4", Version::kInvalid},
      {"bad", "bad", Version::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    const Version a(c.a);
    const Version b(c.b);
    EXPECT_EQ(c.expected, a.CompareWith(b));
    // For a kInvalid row the expected value is false here and for <=, >, >= and ==, so an invalid
    // version has no place in the order.
    EXPECT_EQ(c.expected == Version::kLower, a < b);
    EXPECT_EQ(c.expected == Version::kLower || c.expected == Version::kEqual,
              a <= b);
    EXPECT_EQ(c.expected == Version::kHigher, a > b);
    EXPECT_EQ(c.expected == Version::kHigher || c.expected == Version::kEqual,
              a >= b);
    EXPECT_EQ(c.expected == Version::kEqual, a == b);
    // The one operator that is true for kInvalid: "bad" != "bad" holds, much as NaN differs from
    // itself.
    EXPECT_EQ(c.expected != Version::kEqual, a != b);
  }
}

}  // namespace
}  // namespace tsq_shell

namespace tsq_shell::shell_configuration {
namespace {

// One "UrlSpec" element; a null field is left out.
std::string Spec(const char* url,
                 const char* channel,
                 const char* oldest,
                 const char* newest = nullptr) {
  // Values go in without escaping, so a text holding < or & would change the markup itself.
  std::string xml = "<UrlSpec>";
  if (url)
    xml += std::string("<Url>") + url + "</Url>";
  if (channel)
    xml += std::string("<Version>") + channel + "</Version>";
  // Null and "" differ: null writes no element, "" writes an empty one. The parser cases "missing
  // oldest" and "empty oldest" need both forms.
  if (oldest)
    xml +=
        std::string("<OldestShellVersion>") + oldest + "</OldestShellVersion>";
  // Without this element the range has no upper end.
  if (newest)
    xml +=
        std::string("<NewestShellVersion>") + newest + "</NewestShellVersion>";
  return xml + "</UrlSpec>";
}

// Builds the element whose URL is used when no entry holds the shell version. It has no channel,
// so it serves release and canary alike. The url must not be null, since it is appended to a
// std::string.
std::string Fallback(const char* url) {
  return std::string("<FallbackUrl><Url>") + url + "</Url></FallbackUrl>";
}

// Wraps the children in the root element that the parser demands. Their order is kept, and parser
// messages count them from 0, so the first one passed is "Child 0".
std::string Document(const std::string& children) {
  return "<?xml version=\"1.0\"?>\n<VelkorConfig>" + children +
         "</VelkorConfig>";
}

// The example of the format's description: two release ranges with a gap
// between them, and a fallback.
const std::string& ExampleDocument() {
  static const std::string document = Document(
      Spec("https://a.example/v10", "release", "10.0.0.0", "10.9.9.9") +
      Spec("https://a.example/v11", "release", "11.0.0.0") +
      Fallback("https://a.example/fallback"));
  return document;
}

TEST(GetWebappUrlTest, ChoosesTheRangeThatHoldsTheShellVersion) {
  // Touching ranges, listed out of order: the entries are sorted before they
  // are checked, and the shared version belongs to the later entry.
  const std::string touching = Document(
      Spec("https://a.example/second", "release", "11.0.0.0") +
      Spec("https://a.example/first", "release", "10.0.0.0", "11.0.0.0"));
  struct Case {
    const std::string* document;
    const char* shell_version;
    const char* expected;
  } cases[] = {
      {&ExampleDocument(), "10.5.0.0", "https://a.example/v10"},
      {&ExampleDocument(), "10.0.0.0", "https://a.example/v10"},
      {&ExampleDocument(), "10.9.9.9", "https://a.example/v10"},
      {&ExampleDocument(), "11.2.0.0", "https://a.example/v11"},
      {&ExampleDocument(), "11.0.0.0", "https://a.example/v11"},
      {&ExampleDocument(), "4294967295.0.0.0", "https://a.example/v11"},
      {&ExampleDocument(), "10.9.9.10", "https://a.example/fallback"},
      {&ExampleDocument(), "9.0.0.0", "https://a.example/fallback"},
      {&ExampleDocument(), "9.99.99.99", "https://a.example/fallback"},
      {&touching, "10.99.0.0", "https://a.example/first"},
      {&touching, "11.0.0.0", "https://a.example/second"},
      {&touching, "11.0.0.1", "https://a.example/second"},
      // No fallback in the document.
      {&touching, "9.0.0.0", ""},
  };
  // The index goes into the trace because some rows share a shell version and differ in their
  // document, such as the two with 11.0.0.0.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.shell_version);
    EXPECT_EQ(c.expected,
              GetWebappURL(c.document->c_str(), c.shell_version, "release"));
  }
}

TEST(GetWebappUrlTest, EachChannelSeesOnlyItsEntries) {
  const std::string document =
      Document(Spec("https://a.example/canary", "canary", "1.0.0.0") +
               Spec("https://a.example/release", "release", "1.0.0.0") +
               Fallback("https://a.example/fallback"));
  EXPECT_EQ("https://a.example/release",
            GetWebappURL(document.c_str(), "2.0.0.0", "release"));
  EXPECT_EQ("https://a.example/canary",
            GetWebappURL(document.c_str(), "2.0.0.0", "canary"));
  // Only canary entries: a release shell finds none to keep.
  const std::string canary_only =
      Document(Spec("https://a.example/canary", "canary", "1.0.0.0") +
               Fallback("https://a.example/fallback"));
  EXPECT_EQ("https://a.example/fallback",
            GetWebappURL(canary_only.c_str(), "2.0.0.0", "release"));
}

// A bad argument gives an empty URL, not the fallback that the document does contain. Channel
// names are case-sensitive, so "Release" is refused just like "beta". A null version is logged as
// nothing and a null channel as <empty>.
TEST(GetWebappUrlTest, RefusesBadArgumentsWithTheirLogLine) {
  struct Case {
    const char* shell_version;
    const char* channel;
    const char* log_line;
  } cases[] = {
      {"11.0.0", "release", "Invalid shell version string detected 11.0.0\n"},
      {nullptr, "release", "Invalid shell version string detected \n"},
      {"11.0.0.0", "beta", "Invalid webapp version specified: beta\n"},
      {"11.0.0.0", "Release", "Invalid webapp version specified: Release\n"},
      {"11.0.0.0", nullptr, "Invalid webapp version specified: <empty>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log_line);
    // Created before the call and anew for each case, so that the text searched below belongs to
    // this call.
    core::test::LogCapture log;
    EXPECT_EQ("", GetWebappURL(ExampleDocument().c_str(), c.shell_version,
                               c.channel));
    const std::string text = log.Text();
    // The "] " closes the prefix of a log line, so the match fixes where the message starts, and
    // the line break in log_line fixes where it ends.
    EXPECT_NE(std::string::npos, text.find(std::string("] ") + c.log_line))
        << text;
  }
}

// A failed parse gives no entry's URL, but a fallback read before the failure still counts, so the
// order of children matters. A bad entry stops the reading at once, and a fallback after it is
// lost. Overlap is found only after the children have been read, so even a fallback in last place
// is returned.
TEST(GetWebappUrlTest, FailedParseGivesTheFallbackReadSoFar) {
  struct Case {
    const char* name;
    std::string document;
    const char* expected;
    const char* message;
  } cases[] = {
      {"overlap, fallback last",
       Document(Spec("https://a.example/a", "release", "10.0.0.0", "11.0.0.0") +
                Spec("https://a.example/b", "release", "10.5.0.0") +
                Fallback("https://a.example/fallback")),
       "https://a.example/fallback",
       "There is overlap between the version intervals for release urls "
       "https://a.example/a and https://a.example/b"},
      {"overlap, no fallback",
       Document(Spec("https://a.example/a", "release", "10.0.0.0", "11.0.0.0") +
                Spec("https://a.example/b", "release", "10.5.0.0")),
       "",
       "There is overlap between the version intervals for release urls "
       "https://a.example/a and https://a.example/b"},
      {"bad entry after the fallback",
       Document(Fallback("https://a.example/fallback") +
                Spec(nullptr, "release", "10.0.0.0")),
       "https://a.example/fallback",
       "Child 1 of VelkorConfig (UrlSpec) needs to have all of the following "
       "children: Url, Version, and OldestShellVersion"},
      {"bad entry before the fallback",
       Document(Spec(nullptr, "release", "10.0.0.0") +
                Fallback("https://a.example/fallback")),
       "",
       "Child 0 of VelkorConfig (UrlSpec) needs to have all of the following "
       "children: Url, Version, and OldestShellVersion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::test::LogCapture log;
    EXPECT_EQ(c.expected,
              GetWebappURL(c.document.c_str(), "10.7.0.0", "release"));
    const std::string text = log.Text();
    // The line break straight after the message makes the search fail if the parser adds a further
    // message to it.
    EXPECT_NE(std::string::npos,
              text.find(std::string("] Error parsing config XML: ") +
                        c.message + "\n"))
        << text;
  }
}

TEST(GetWebappUrlTest, ReadsExactlyTheGivenBytes) {
  // The document sits in a buffer with no terminator after it, as a download
  // arrives; the sanitizers catch any read past its end.
  const std::string& document = ExampleDocument();
  // Allocated at exactly the document's size. Passing document.data() instead would hide a read
  // one byte too far, because a std::string keeps a terminator there.
  std::unique_ptr<char[]> bytes(new char[document.size()]);
  std::memcpy(bytes.get(), document.data(), document.size());
  EXPECT_EQ("https://a.example/v11",
            GetWebappURL(bytes.get(), document.size(), "11.0.0.0", "release"));

  // Bytes after the length are not part of the document.
  const std::string padded = document + "<garbage";
  // Reading on into the padding would meet an unfinished tag after the root element, which is not
  // well-formed XML.
  EXPECT_EQ(
      "https://a.example/v11",
      GetWebappURL(padded.data(), document.size(), "11.0.0.0", "release"));
  // A document cut short does not parse.
  EXPECT_EQ("", GetWebappURL(document.data(), document.size() / 2, "11.0.0.0",
                             "release"));
  // A null pointer has to be refused even though the length claims 100 bytes.
  EXPECT_EQ("", GetWebappURL(nullptr, 100, "11.0.0.0", "release"));
}

TEST(GetWebappUrlTest, DocumentsThatAreNotConfigurations) {
  const char* documents[] = {
      "",
      "<html><body>404 Not Found</body></html>",
      "Service unavailable",
      // Entities are refused outright, so neither a local file nor an
      // expansion bomb can be pulled into the URL.
      "<?xml version=\"1.0\"?><!DOCTYPE VelkorConfig [<!ENTITY u SYSTEM "
      "\"file:///etc/hostname\">]><VelkorConfig><UrlSpec><Url>&u;</Url>"
      "<Version>release</Version><OldestShellVersion>1.0.0.0"
      "</OldestShellVersion></UrlSpec></VelkorConfig>",
      "<?xml version=\"1.0\"?><!DOCTYPE VelkorConfig [<!ENTITY a \"aaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;\">]><VelkorConfig><FallbackUrl><Url>&b;"
      "</Url></FallbackUrl></VelkorConfig>",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    EXPECT_EQ("", GetWebappURL(document, "11.0.0.0", "release"));
  }
}

// The exact messages of one parse, read from the parser itself.
struct ParseCase {
  const char* name;
  std::string document;
  // The expected result of ParseInternal. Warnings alone leave it true.
  bool valid;
  // Compared with the whole text gathered by the parser, where messages follow each other with no
  // separator.
  std::string messages;
};

// Asks the parser directly for the release channel, so that messages can be matched in full. A
// warning lets the parse go on, and the next message is joined straight to it: "skipping this
// entry.At least one UrlSpec" is a warning followed by an error. An error has no [Warning] tag and
// makes the parse fail, even when it concerns an entry of the other channel.
TEST(ShellConfigParserTest, MessagesOfAParse) {
  const ParseCase cases[] = {
      {"no root", "<Config/>", false, "Top-level tag must be VelkorConfig"},
      {"no entry", Document(Fallback("https://f")), false,
       "At least one UrlSpec for a release must be provided."},
      {"unknown channel",
       Document(Spec("https://a", "beta", "1.0.0.0") +
                Spec("https://b", "release", "1.0.0.0")),
       true,
       "[Warning] Child 0 of VelkorConfig (UrlSpec) has unrecognized webapp "
       "version 'beta';skipping this entry."},
      {"only an unknown channel",
       Document(Spec("https://a", "beta", "1.0.0.0")), false,
       "[Warning] Child 0 of VelkorConfig (UrlSpec) has unrecognized webapp "
       "version 'beta';skipping this entry.At least one UrlSpec for a release "
       "must be provided."},
      {"unknown channel skips the remaining checks",
       Document("<UrlSpec><Version>beta</Version><OldestShellVersion>x"
                "</OldestShellVersion></UrlSpec>" +
                Spec("https://b", "release", "1.0.0.0")),
       true,
       "[Warning] Child 0 of VelkorConfig (UrlSpec) has unrecognized webapp "
       "version 'beta';skipping this entry."},
      {"unexpected names",
       Document("<Note/>" +
                std::string("<UrlSpec><Url>https://a</Url><Owner>x</Owner>"
                            "<Version>release</Version><OldestShellVersion>"
                            "1.0.0.0</OldestShellVersion></UrlSpec>") +
                "<FallbackUrl><Url>https://f</Url><Why/></FallbackUrl>"),
       true,
       "[Warning] Child 0 of VelkorConfig has unexpected name 'Note'"
       "[Warning] Child 1 of VelkorConfig (UrlSpec) has child with unexpected "
       "name 'Owner'"
       "[Warning] Child 2 of VelkorConfig (FallbackUrl) has child with "
       "unexpected name 'Why'"},
      {"missing channel", Document(Spec("https://a", nullptr, "1.0.0.0")),
       false,
       "Child 0 of VelkorConfig (UrlSpec) needs to have all of the following "
       "children: Url, Version, and OldestShellVersion"},
      {"missing oldest", Document(Spec("https://a", "release", nullptr)), false,
       "Child 0 of VelkorConfig (UrlSpec) needs to have all of the following "
       "children: Url, Version, and OldestShellVersion"},
      {"empty oldest", Document(Spec("https://a", "release", "")), false,
       "Child 0 of VelkorConfig (UrlSpec) needs to have all of the following "
       "children: Url, Version, and OldestShellVersion"},
      {"invalid oldest", Document(Spec("https://a", "release", "1.0.0")), false,
       "Child 0 of VelkorConfig (UrlSpec) uses invalid version id 1.0.0"},
      {"invalid newest",
       Document(Spec("https://a", "release", "1.0.0.0", "2.0.0.0.0")), false,
       "Child 0 of VelkorConfig (UrlSpec) uses invalid version id 2.0.0.0.0"},
      {"newest below oldest",
       Document(Spec("https://a", "release", "2.0.0.0", "1.9.0.0")), false,
       "Child 0 of VelkorConfig (UrlSpec) has an invalid version id range "
       "2.0.0.0 to 1.9.0.0"},
      {"a canary entry is checked too",
       Document(Spec("https://b", "release", "1.0.0.0") +
                Spec("https://c", "canary", "1.x.0.0")),
       false,
       "Child 1 of VelkorConfig (UrlSpec) uses invalid version id 1.x.0.0"},
      {"open range before the last",
       Document(Spec("https://a", "release", "1.0.0.0") +
                Spec("https://b", "release", "2.0.0.0")),
       false,
       "The release at https://a has no upper version bound, but is not the "
       "most recent release"},
      {"fallback without url", Document("<FallbackUrl></FallbackUrl>"), false,
       "Child 0 of VelkorConfig (FallbackUrl needs to specify a URL."},
      {"not xml", "<VelkorConfig>", false, ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new parser, list and fallback for each case keep the results limited to one parse.
    ShellConfigParser parser(kReleaseChannel);
    std::vector<URLSpec> specs;
    std::string fallback;
    CefRefPtr<CefStreamReader> reader =
        CefStreamReader::CreateForData(c.document.data(), c.document.size());
    EXPECT_EQ(c.valid, parser.ParseInternal(reader, &specs, &fallback));
    // Only the unclosed document has no expected text. Its message comes from loading the XML, so
    // the test asks just that there is one.
    if (c.messages.empty())
      EXPECT_FALSE(parser.messages().empty()) << "a load error is expected";
    else
      EXPECT_EQ(c.messages, parser.messages());
  }
}

TEST(ShellConfigParserTest, KeepsSortedEntriesAndTheLastValues) {
  // A child given twice keeps its later value; a second fallback replaces
  // the first.
  const std::string document =
      Document(Fallback("https://f/one") +
               "<UrlSpec><Url>https://x/old</Url><Url>https://x/b</Url>"
               "<Version>canary</Version><Version>release</Version>"
               "<OldestShellVersion>3.0.0.0</OldestShellVersion></UrlSpec>" +
               Spec("https://x/a", "release", "1.0.0.0", "2.0.0.0") +
               Fallback("https://f/two"));
  ShellConfigParser parser(kReleaseChannel);
  std::vector<URLSpec> specs;
  std::string fallback;
  ASSERT_TRUE(parser.ParseInternal(
      CefStreamReader::CreateForData(document.data(), document.size()), &specs,
      &fallback))
      << parser.messages();
  // Repeated children and a second fallback are taken without even a warning.
  EXPECT_EQ("", parser.messages());
  EXPECT_EQ("https://f/two", fallback);
  // Has to be an ASSERT: with fewer than two entries, the indexing below would run past the end of
  // the vector.
  ASSERT_EQ(2u, specs.size());
  EXPECT_EQ("https://x/a", specs[0].url);
  EXPECT_TRUE(specs[0].newest == Version("2.0.0.0"));
  EXPECT_EQ("https://x/b", specs[1].url);
  EXPECT_TRUE(specs[1].oldest == Version("3.0.0.0"));
  // An entry without a newest version keeps an invalid Version there, which is how an open range
  // is represented.
  EXPECT_FALSE(specs[1].newest.is_valid());
}

// A name matches only in full: a different case or a trailing space makes it another name. A null
// element or a null name gives false.
TEST(ShellConfigParserTest, NamesCompareExactly) {
  CefRefPtr<CefXmlObject> element(new CefXmlObject("UrlSpec"));
  EXPECT_TRUE(ShellConfigParser::NameEquals(element, "UrlSpec"));
  EXPECT_FALSE(ShellConfigParser::NameEquals(element, "urlspec"));
  EXPECT_FALSE(ShellConfigParser::NameEquals(element, "UrlSpec "));
  EXPECT_FALSE(ShellConfigParser::NameEquals(element, nullptr));
  EXPECT_FALSE(ShellConfigParser::NameEquals(nullptr, "UrlSpec"));
}

// The published document is used when there is no override, when the override is empty and when
// there are no preferences at all. The override "qa/shell.xml" is a path added below the internal
// folder, not a complete URL.
TEST(GetConfigFileUrlTest, PublishedOrInternalDocument) {
  preferences::test::FakePreferenceManager preferences;
  EXPECT_EQ("https://static.vantor-tessary.com/velkor/config/shell_config.xml",
            GetConfigFileUrl(&preferences));
  EXPECT_EQ("https://static.vantor-tessary.com/velkor/config/shell_config.xml",
            GetConfigFileUrl(nullptr));
  // An empty override has to count as none, or the result would be the address of the bare
  // internal folder.
  preferences.SetString("Settings", "config_url_override", "");
  EXPECT_EQ("https://static.vantor-tessary.com/velkor/config/shell_config.xml",
            GetConfigFileUrl(&preferences));
  preferences.SetString("Settings", "config_url_override", "qa/shell.xml");
  EXPECT_EQ(
      "https://static.vantor-tessary.com/velkor/internal_config/qa/shell.xml",
      GetConfigFileUrl(&preferences));
}

// Counts the writes of the cached document.
class CountingPreferences : public preferences::test::FakePreferenceManager {
 public:
  // Counts each call, whatever its section or key, then passes the value to the base class so that
  // later reads find it.
  bool SetString(const char* section,
                 const char* key,
                 const char* value) override {
    ++writes;
    return FakePreferenceManager::SetString(section, key, value);
  }
  // Public, so the test can reset it once its own set-up writes are done.
  int writes = 0;
};

// Reads the cached document back.
std::string Cached(preferences::PreferenceManagerBase* preferences) {
  // GetString hands over a buffer that the caller must free with delete[].
  char* value = nullptr;
  preferences->GetString("Settings", "last_known_shell_config", &value, "");
  // The text is copied before the buffer is freed, and a null becomes an empty string.
  std::string text = value ? value : "";
  delete[] value;
  return text;
}

// Runs one download result against a shell at 11.2.0.17. The cached document is used only if the
// download failed or brought no bytes. A document that arrived but gives no URL yields an empty
// result and leaves the cache as it was. Only the case whose download gives a URL expects a write,
// so a bad answer does not overwrite the last good document.
TEST(ProcessConfigFileTest, DownloadOrCachedDocument) {
  // Open at the top, so it holds 11.2.0.17. If the cache were used in a case that should not touch
  // it, a URL would appear where none is expected.
  const std::string cached =
      Document(Spec("https://a.example/cached", "release", "1.0.0.0"));
  const std::string no_match =
      Document(Spec("https://a.example/old", "release", "1.0.0.0", "2.0.0.0"));
  const std::string error_page = "<html><body>503</body></html>";
  struct Case {
    const char* name;
    // Passed separately from the bytes: one case reports failure along with a complete document,
    // which must then be ignored.
    bool success;
    const std::string* download;  // null: no bytes
    bool has_cache;
    // False gives the platform an empty version, and then not even a good download yields a URL.
    bool has_version;
    const char* url;
    // The cached document afterwards ("" when none), and the writes.
    const std::string* cache_after;
    // Counted after the cache is filled, so 0 means that ProcessConfigFile wrote nothing.
    int writes;
    // Pairs of a severity letter and a message: "W" with "Configuration download failed!" asks for
    // a line that starts with W and ends with that message. Lines that are not listed go
    // unchecked.
    std::vector<std::string> log_lines;
  } cases[] = {
      {"download",
       true,
       &ExampleDocument(),
       true,
       true,
       "https://a.example/v11",
       &ExampleDocument(),
       1,
       {"I", "Using shell config file from vantor-tessary.com", "I",
        "URL obtained from shell configuration: https://a.example/v11"}},
      {"failed download, cached",
       false,
       &ExampleDocument(),
       true,
       true,
       "https://a.example/cached",
       &cached,
       0,
       {"W", "Configuration download failed!", "I",
        "Using shell config file from preferences", "I",
        "URL obtained from shell configuration: https://a.example/cached"}},
      {"empty download, cached",
       true,
       nullptr,
       true,
       true,
       "https://a.example/cached",
       &cached,
       0,
       {"W", "Configuration download failed!"}},
      {"failed download, nothing cached",
       false,
       nullptr,
       false,
       true,
       "",
       nullptr,
       0,
       {"W", "Configuration download failed!", "E",
        "VelkorCefClient failed to process a shell config."}},
      // An answer that is no configuration is not replaced by the cache.
      {"error page",
       true,
       &error_page,
       true,
       true,
       "",
       &cached,
       0,
       {"E",
        "VelkorCefClient parsed shell config but found no url for shell "
        "version 11.2.0.17"}},
      {"no entry for this version",
       true,
       &no_match,
       true,
       true,
       "",
       &cached,
       0,
       {"E",
        "VelkorCefClient parsed shell config but found no url for shell "
        "version 11.2.0.17"}},
      {"no shell version",
       true,
       &ExampleDocument(),
       true,
       false,
       "",
       &cached,
       0,
       {"E", "VelkorCefClient failed to process a shell config."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::test::LogCapture log;
    CountingPreferences preferences;
    if (c.has_cache) {
      preferences.SetString("Settings", "last_known_shell_config",
                            cached.c_str());
      // The set-up call above also went through the counting SetString and must not be charged to
      // ProcessConfigFile.
      preferences.writes = 0;
    }
    core::test::FakePlatformUtils platform;
    platform.version = c.has_version ? "11.2.0.17" : "";
    // The download arrives in a buffer of exactly its size.
    std::unique_ptr<char[]> bytes;
    // Without a download, bytes stays null and size stays 0, which is how an empty answer is
    // passed on.
    uint32_t size = 0;
    if (c.download) {
      size = static_cast<uint32_t>(c.download->size());
      bytes.reset(new char[size]);
      std::memcpy(bytes.get(), c.download->data(), size);
    }
    EXPECT_EQ(c.url, ProcessConfigFile(c.success, bytes.get(), size,
                                       &preferences, &platform, "release"));
    // A null cache_after expects the empty string that Cached gives when nothing is stored.
    EXPECT_EQ(c.cache_after ? *c.cache_after : std::string(),
              Cached(&preferences));
    EXPECT_EQ(c.writes, preferences.writes);
    const std::string text = log.Text();
    // Takes the list two at a time. Each search starts again at the top of the log, so the order
    // of the lines is not checked.
    for (size_t i = 0; i + 1 < c.log_lines.size(); i += 2) {
      const size_t at = text.find("] " + c.log_lines[i + 1] + "\n");
      // Has to be an ASSERT: with npos, the rfind below would start from the end of the log and
      // test the letter of an unrelated line.
      ASSERT_NE(std::string::npos, at) << c.log_lines[i + 1] << "\n" << text;
      // Goes back from the message to the previous line break; the character after it is the
      // severity letter. For the first line of the log rfind returns npos, and npos + 1 wraps to
      // 0, the start of the text.
      EXPECT_EQ(c.log_lines[i][0], text[text.rfind('\n', at) + 1])
          << c.log_lines[i + 1];
    }
  }
}

TEST(ProcessConfigFileTest, WorksWithoutPreferences) {
  core::test::FakePlatformUtils platform;
  platform.version = "10.1.0.0";
  const std::string& document = ExampleDocument();
  EXPECT_EQ("https://a.example/v10",
            ProcessConfigFile(true, document.data(),
                              static_cast<uint32_t>(document.size()), nullptr,
                              &platform, "release"));
  EXPECT_EQ(
      "", ProcessConfigFile(false, nullptr, 0, nullptr, &platform, "release"));
  // Without platform utilities there is no shell version to look up, so even a good document gives
  // no URL.
  EXPECT_EQ("", ProcessConfigFile(true, document.data(),
                                  static_cast<uint32_t>(document.size()),
                                  nullptr, nullptr, "release"));
}

}  // namespace
}  // namespace tsq_shell::shell_configuration
