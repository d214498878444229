/*
 * Checks CefXmlObject against small in-memory documents: tree shape and lookups, text and
 * encodings, exact error messages, refused entity declarations, the nesting limit, byte lengths
 * and object lifetime. LoadText wraps a document in a stream and loads it into a fresh container;
 * the byte form of Load is called directly where the length matters. The tests build their own
 * trees and share no state beyond the constant kConfig.
 */
#include "platform/cef/cef_xml_object.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/cef/cef_stream.h"

namespace {

// Returns the container, not the root element, so tests step down with FindChild first; null means
// the load was refused. |error| is empty after a success, because Load then leaves its error text
// alone. The name "dummy" reappears in the expected messages.
CefRefPtr<CefXmlObject> LoadText(const std::string& text,
                                 cef_xml_encoding_type_t encoding,
                                 std::string* error) {
  CefRefPtr<CefXmlObject> container(new CefXmlObject("ConfigurationFile"));
  CefString load_error;
  bool ok =
      container->Load(CefStreamReader::CreateForData(text.data(), text.size()),
                      encoding, "dummy", &load_error);
  *error = load_error.ToString();
  return ok ? container : nullptr;
}

constexpr char kConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<VelkorConfig>
  <UrlSpec kind="main">
    <Url>https://app.example/10/</Url>
    <Version>release</Version>
    <OldestShellVersion>10.0.0.0</OldestShellVersion>
    <NewestShellVersion>10.9.9.9</NewestShellVersion>
  </UrlSpec>
  <!-- a comment -->
  <UrlSpec>
    <Url><![CDATA[https://app.example/11/?a=1&b=2]]></Url>
    <Version>release</Version>
  </UrlSpec>
  <FallbackUrl><Url>https://app.example/fallback/</Url></FallbackUrl>
</VelkorConfig>
)";

TEST(CefXmlObjectTest, LoadsTheDocumentUnderTheContainer) {
  std::string error;
  // The encoding passed in overrides the UTF-8 of the declaration, which works here because the
  // document is plain ASCII.
  CefRefPtr<CefXmlObject> container =
      LoadText(kConfig, XML_ENCODING_ASCII, &error);
  ASSERT_TRUE(container) << error;
  EXPECT_EQ("ConfigurationFile", container->GetName().ToString());
  EXPECT_EQ(1u, container->GetChildCount());
  CefRefPtr<CefXmlObject> config = container->FindChild("VelkorConfig");
  ASSERT_TRUE(config);
  EXPECT_EQ(container.get(), config->GetParent().get());
  // Only line breaks and indentation stand between the child elements, and those are dropped.
  EXPECT_FALSE(config->HasValue());

  CefXmlObject::ObjectVector children;
  // The comment between the two UrlSpec elements makes no node.
  ASSERT_EQ(3u, config->GetChildren(children));
  EXPECT_EQ("UrlSpec", children[0]->GetName().ToString());
  EXPECT_EQ("UrlSpec", children[1]->GetName().ToString());
  EXPECT_EQ("FallbackUrl", children[2]->GetName().ToString());
  EXPECT_EQ(2u, config->FindChildren("UrlSpec", children));
  EXPECT_EQ(0u, config->FindChildren("urlspec", children));

  CefRefPtr<CefXmlObject> first = config->FindChild("UrlSpec");
  EXPECT_EQ("main", first->GetAttributeValue("kind").ToString());
  EXPECT_TRUE(first->HasAttribute("kind"));
  EXPECT_FALSE(first->HasAttribute("Kind"));
  CefXmlObject::AttributeMap attributes;
  EXPECT_EQ(1u, first->GetAttributes(attributes));
  EXPECT_EQ(4u, first->GetChildCount());
  EXPECT_EQ("10.9.9.9",
            first->FindChild("NewestShellVersion")->GetValue().ToString());
  // Searched again because the lookup of "urlspec" emptied |children|.
  ASSERT_EQ(2u, config->FindChildren("UrlSpec", children));
  EXPECT_EQ("https://app.example/11/?a=1&b=2",
            children[1]->FindChild("Url")->GetValue().ToString());
  EXPECT_FALSE(config->FindChild("Missing"));
}

TEST(CefXmlObjectTest, KeepsTextAsWritten) {
  std::string error;
  CefRefPtr<CefXmlObject> container = LoadText(
      "<r><a> padded </a><b>x &amp; &lt;y&gt;</b><c/><d>caf\xC3\xA9</d></r>",
      XML_ENCODING_NONE, &error);
  ASSERT_TRUE(container) << error;
  CefRefPtr<CefXmlObject> root = container->FindChild("r");
  EXPECT_EQ(" padded ", root->FindChild("a")->GetValue().ToString());
  EXPECT_EQ("x & <y>", root->FindChild("b")->GetValue().ToString());
  EXPECT_FALSE(root->FindChild("c")->HasValue());
  EXPECT_EQ("caf\xC3\xA9", root->FindChild("d")->GetValue().ToString());
}

TEST(CefXmlObjectTest, ReadsUtf16) {
  std::string utf16le;
  // Each ASCII character becomes its byte followed by a zero, low byte first. There is no byte
  // order mark, so the encoding argument has to tell expat.
  for (char c : std::string("<r>"))
    utf16le += std::string{c, '\0'};
  // The length is given because the text ends in a zero byte, where a plain C string would stop.
  // U+00E9 comes out as the UTF-8 bytes C3 A9.
  utf16le += std::string("\xE9\0", 2);
  for (char c : std::string("</r>"))
    utf16le += std::string{c, '\0'};
  std::string error;
  CefRefPtr<CefXmlObject> container =
      LoadText(utf16le, XML_ENCODING_UTF16LE, &error);
  ASSERT_TRUE(container) << error;
  EXPECT_EQ("\xC3\xA9", container->FindChild("r")->GetValue().ToString());
}

TEST(CefXmlObjectTest, RefusesMalformedDocumentsWithLineAndColumn) {
  // Lines and columns count from 1, and the position is where expat noticed the problem. In the
  // mismatched tag case column 9 is the name in the closing tag; in the ASCII case six good
  // characters come first, so the first byte above 127 is column 7.
  struct Case {
    const char* text;
    cef_xml_encoding_type_t encoding;
    const char* error;  // The whole load error text.
  } const kCases[] = {
      {"", XML_ENCODING_NONE,
       "XML error in dummy at line 1, column 1: no element found"},
      {"<a><b></a>", XML_ENCODING_NONE,
       "XML error in dummy at line 1, column 9: mismatched tag"},
      {"<a/>\n<b/>", XML_ENCODING_NONE,
       "XML error in dummy at line 2, column 1: junk after document element"},
      {"<a>\n  <b>", XML_ENCODING_NONE,
       "XML error in dummy at line 2, column 6: no element found"},
      {"<a>&nope;</a>", XML_ENCODING_NONE,
       "XML error in dummy at line 1, column 4: undefined entity"},
      {"<a x='1' x='2'/>", XML_ENCODING_NONE,
       "XML error in dummy at line 1, column 10: duplicate attribute"},
      {"<a>caf\xC3\xA9</a>", XML_ENCODING_ASCII,
       "XML error in dummy at line 1, column 7: not well-formed (invalid "
       "token)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(LoadText(c.text, c.encoding, &error));
    EXPECT_EQ(c.error, error);
  }
}

TEST(CefXmlObjectTest, RefusesEntityDeclarations) {
  // Expanded, the first document would hold 3000 characters: a has 10, b 100, c 1000, and c is
  // used three times. The load has to end at the first declaration instead.
  const char* kDocuments[] = {
      // Exponential expansion.
      "<!DOCTYPE r [<!ENTITY a 'aaaaaaaaaa'>"
      "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
      "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>]><r>&c;&c;&c;</r>",
      // An external entity naming a local file.
      "<!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><r>&x;</r>",
      // An external parameter entity.
      "<!DOCTYPE r [<!ENTITY % p SYSTEM 'http://127.0.0.1:9/x.dtd'> %p;]>"
      "<r/>",
  };
  for (const char* document : kDocuments) {
    SCOPED_TRACE(document);
    std::string error;
    EXPECT_FALSE(LoadText(document, XML_ENCODING_NONE, &error));
    EXPECT_NE(std::string::npos,
              error.find("entity declarations are not allowed"))
        << error;
  }

  // A document type without entities is fine, and its external subset is
  // never fetched.
  std::string error;
  CefRefPtr<CefXmlObject> container =
      LoadText("<!DOCTYPE r SYSTEM 'http://127.0.0.1:9/r.dtd'><r>x</r>",
               XML_ENCODING_NONE, &error);
  ASSERT_TRUE(container) << error;
  EXPECT_EQ("x", container->FindChild("r")->GetValue().ToString());
}

TEST(CefXmlObjectTest, LimitsNesting) {
  // The root counts as depth 1 and the container does not count, so kMaxDepth elements pass and
  // one more fails.
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
      text += "<e>";
    for (int i = 0; i < depth; ++i)
      text += "</e>";
    return text;
  };
  std::string error;
  EXPECT_TRUE(
      LoadText(nested(CefXmlObject::kMaxDepth), XML_ENCODING_NONE, &error))
      << error;
  EXPECT_FALSE(
      LoadText(nested(CefXmlObject::kMaxDepth + 1), XML_ENCODING_NONE, &error));
  EXPECT_NE(std::string::npos, error.find("nested too deeply")) << error;
}

TEST(CefXmlObjectTest, LoadsExactlyTheGivenBytes) {
  const std::string text = "<a>1</a>trailing garbage";
  CefRefPtr<CefXmlObject> container(new CefXmlObject("c"));
  // The first 8 bytes are exactly the element a; the text after them must not be looked at.
  EXPECT_TRUE(container->Load(text.data(), 8, XML_ENCODING_NONE, "", nullptr));
  EXPECT_EQ("1", container->FindChild("a")->GetValue().ToString());

  // A failed load leaves the object empty.
  CefString error;
  EXPECT_FALSE(
      container->Load(text.data(), text.size(), XML_ENCODING_NONE, "", &error));
  EXPECT_FALSE(container->HasChildren());
  EXPECT_EQ("XML error at line 1, column 9: junk after document element",
            error.ToString());
  // Null data counts as empty even with a length of 5, and a null stream behaves the same; an
  // empty document is an error.
  EXPECT_FALSE(container->Load(nullptr, 5, XML_ENCODING_NONE, "", nullptr));
  EXPECT_FALSE(container->Load(CefRefPtr<CefStreamReader>(), XML_ENCODING_NONE,
                               "", nullptr));
}

TEST(CefXmlObjectTest, ChildrenOutliveTheirParent) {
  std::string error;
  CefRefPtr<CefXmlObject> container =
      LoadText("<r><a>1</a></r>", XML_ENCODING_NONE, &error);
  ASSERT_TRUE(container);
  CefRefPtr<CefXmlObject> child = container->FindChild("r")->FindChild("a");
  // Drops the last reference to the container and with it r. Only |child| keeps a alive, and the
  // destructor of r has reset its parent.
  container = nullptr;
  // The parent is gone; the child knows it.
  EXPECT_FALSE(child->GetParent());
  EXPECT_EQ("1", child->GetValue().ToString());
}

}  // namespace
