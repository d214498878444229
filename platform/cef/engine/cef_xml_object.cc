/*
 * Turns an XML document into a tree of CefXmlObject nodes with expat. The stream form of Load
 * collects the bytes and hands them to the byte form, which empties the object, runs a short-lived
 * Parser over them and, on failure, empties the object again and composes the error text. The
 * parser's callbacks hang the root element under the object that was loaded, so that object is a
 * container and no element itself. Parents hold references to their children, and Clear cuts a
 * child's way back before letting it go.
 */
#include "platform/cef/cef_xml_object.h"

#include <expat.h>

#include <algorithm>

#include "platform/cef/cef_stream.h"

namespace {

// Null for XML_ENCODING_NONE lets expat find the encoding from the document itself; a name
// overrides what the XML declaration says.
const char* EncodingName(cef_xml_encoding_type_t encoding) {
  switch (encoding) {
    case XML_ENCODING_UTF8:
      return "UTF-8";
    case XML_ENCODING_UTF16LE:
      return "UTF-16LE";
    case XML_ENCODING_UTF16BE:
      return "UTF-16BE";
    case XML_ENCODING_ASCII:
      return "US-ASCII";
    case XML_ENCODING_NONE:
      break;
  }
  return nullptr;
}

bool IsWhiteSpace(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  });
}

}  // namespace

// Builds the tree from expat's callbacks. Lives for one Load.
class CefXmlObject::Parser {
 public:
  Parser(CefXmlObject* container, cef_xml_encoding_type_t encoding)
      : parser_(XML_ParserCreate(EncodingName(encoding))) {
    open_.push_back(container);
    if (!parser_)
      return;
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Parser::OnStart, &Parser::OnEnd);
    XML_SetCharacterDataHandler(parser_, &Parser::OnText);
    XML_SetEntityDeclHandler(parser_, &Parser::OnEntityDeclaration);
    // Never read an external DTD or parameter entity.
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser() {
    if (parser_)
      XML_ParserFree(parser_);
  }

  bool Parse(const char* data, size_t size, std::string* error) {
    if (!parser_) {
      *error = "the XML parser could not be created";
      return false;
    }
    // XML_Parse takes an int length, so long documents go in pieces.
    constexpr size_t kChunk = 1 << 20;
    size_t offset = 0;
    // Loops at least once, so an empty document still reaches expat and fails with "no element
    // found". 2500000 bytes go as 1048576, 1048576 and 402848, with |last| set on the third call.
    do {
      size_t length = std::min(kChunk, size - offset);
      bool last = offset + length == size;
      if (XML_Parse(parser_, data ? data + offset : "",
                    static_cast<int>(length),
                    last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
        *error = "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) +
                 ", column " +
                 std::to_string(XML_GetCurrentColumnNumber(parser_) + 1) +
                 ": " +
                 (problem_.empty()
                      ? std::string(XML_ErrorString(XML_GetErrorCode(parser_)))
                      : problem_);
        return false;
      }
      offset += length;
    } while (offset < size);
    return true;
  }

 private:
  static void XMLCALL OnStart(void* user_data,
                              const XML_Char* name,
                              const XML_Char** attributes) {
    auto* self = static_cast<Parser*>(user_data);
    // The container is not an element of the document.
    if (static_cast<int>(self->open_.size()) > kMaxDepth) {
      // The stack also holds the container, so its size here is the depth of the element about to
      // open. One at depth kMaxDepth gets in, the next level down ends the parse.
      self->Stop("elements are nested too deeply");
      return;
    }
    CefRefPtr<CefXmlObject> element(new CefXmlObject(name));
    for (size_t i = 0; attributes[i] && attributes[i + 1]; i += 2)
      element->attributes_.emplace_back(attributes[i], attributes[i + 1]);
    CefXmlObject* parent = self->open_.back();
    element->parent_ = parent;
    // From here on children_ keeps the element alive; open_ holds plain pointers only.
    parent->children_.push_back(element);
    self->open_.push_back(element.get());
  }

  static void XMLCALL OnEnd(void* user_data, const XML_Char* /*name*/) {
    auto* self = static_cast<Parser*>(user_data);
    // Decided at the end tag, when all text and children are known. An element without children
    // keeps even a value of pure spaces.
    CefXmlObject* element = self->open_.back();
    // Indentation between child elements is not a value.
    if (element->HasChildren() && IsWhiteSpace(element->value_))
      element->value_.clear();
    self->open_.pop_back();
  }

  static void XMLCALL OnText(void* user_data,
                             const XML_Char* text,
                             int length) {
    // Expat may hand over one run of text in several calls, for instance around a character
    // reference, so the pieces are appended.
    auto* self = static_cast<Parser*>(user_data);
    if (self->open_.size() > 1 && length > 0)
      self->open_.back()->value_.append(text, static_cast<size_t>(length));
  }

  static void XMLCALL OnEntityDeclaration(void* user_data,
                                          const XML_Char* /*name*/,
                                          int /*is_parameter_entity*/,
                                          const XML_Char* /*value*/,
                                          int /*value_length*/,
                                          const XML_Char* /*base*/,
                                          const XML_Char* /*system_id*/,
                                          const XML_Char* /*public_id*/,
                                          const XML_Char* /*notation_name*/) {
    // Fires at the declaration, before a reference could be expanded, and so refuses entities that
    // are never used as well. The predefined ones such as amp need no declaration and still work.
    static_cast<Parser*>(user_data)->Stop(
        "entity declarations are not allowed");
  }

  void Stop(const char* problem) {
    // The first problem wins, as callbacks may still arrive after the stop. Parse shows it in
    // place of expat's own text, which would only say that parsing was aborted.
    if (problem_.empty())
      problem_ = problem;
    XML_StopParser(parser_, XML_FALSE);
  }

  XML_Parser parser_;
  // The container, then the elements that are open, innermost last.
  std::vector<CefXmlObject*> open_;
  std::string problem_;
};

CefXmlObject::CefXmlObject(const CefString& name) : name_(name.ToString()) {}

CefXmlObject::~CefXmlObject() {
  Clear();
}

bool CefXmlObject::Load(CefRefPtr<CefStreamReader> stream,
                        cef_xml_encoding_type_t encoding,
                        const CefString& uri,
                        CefString* load_error) {
  std::string data;
  if (stream) {
    char buffer[64 * 1024];
    size_t read = 0;
    while ((read = stream->Read(buffer, 1, sizeof(buffer))) > 0)
      data.append(buffer, read);
  }
  return Load(data.data(), data.size(), encoding, uri, load_error);
}

bool CefXmlObject::Load(const void* data,
                        size_t size,
                        cef_xml_encoding_type_t encoding,
                        const CefString& uri,
                        CefString* load_error) {
  // Loading replaces earlier content but keeps the name. A null |data| counts as an empty document
  // whatever |size| says.
  Clear();
  std::string error;
  bool parsed = false;
  {
    // The scope ends the parser, with its plain pointers into the tree, before a failure clears
    // that tree.
    Parser parser(this, encoding);
    parsed =
        parser.Parse(static_cast<const char*>(data), data ? size : 0, &error);
  }
  if (parsed)
    return true;
  Clear();
  if (load_error) {
    std::string text = "XML error";
    if (!uri.empty())
      text += " in " + uri.ToString();
    *load_error = text + " at " + error;
  }
  return false;
}

void CefXmlObject::Clear() {
  // A caller may still hold a child, whose parent_ would otherwise point to a destroyed object.
  for (const CefRefPtr<CefXmlObject>& child : children_)
    child->parent_ = nullptr;
  children_.clear();
  attributes_.clear();
  value_.clear();
}

bool CefXmlObject::HasAttribute(const CefString& name) const {
  return FindAttribute(name.ToString()) != nullptr;
}

CefString CefXmlObject::GetAttributeValue(const CefString& name) const {
  const std::string* value = FindAttribute(name.ToString());
  return value ? CefString(*value) : CefString();
}

const std::string* CefXmlObject::FindAttribute(const std::string& name) const {
  // Binds by reference, so the pointer returned is into attributes_ and good only until Clear.
  for (const auto& [attribute, value] : attributes_) {
    if (attribute == name)
      return &value;
  }
  return nullptr;
}

size_t CefXmlObject::GetAttributes(AttributeMap& attributes) const {
  attributes.clear();
  for (const auto& attribute : attributes_)
    attributes[attribute.first] = attribute.second;
  return attributes.size();
}

CefRefPtr<CefXmlObject> CefXmlObject::FindChild(const CefString& name) const {
  for (const CefRefPtr<CefXmlObject>& child : children_) {
    if (child->name_ == name.ToString())
      return child;
  }
  return nullptr;
}

size_t CefXmlObject::FindChildren(const CefString& name,
                                  ObjectVector& children) const {
  children.clear();
  for (const CefRefPtr<CefXmlObject>& child : children_) {
    if (child->name_ == name.ToString())
      children.push_back(child);
  }
  return children.size();
}

size_t CefXmlObject::GetChildren(ObjectVector& children) const {
  children = children_;
  return children.size();
}
