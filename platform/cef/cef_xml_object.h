// A small XML document tree of the CEF-shaped layer, read with expat.
#ifndef TSQ_PLATFORM_CEF_CEF_XML_OBJECT_H_
#define TSQ_PLATFORM_CEF_CEF_XML_OBJECT_H_

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"

class CefStreamReader;

// How the bytes of a document are encoded. XML_ENCODING_NONE reads the
// document's own declaration (UTF-8 when it has none); the others override
// it.
enum cef_xml_encoding_type_t {
  XML_ENCODING_NONE = 0,
  XML_ENCODING_UTF8,
  XML_ENCODING_UTF16LE,
  XML_ENCODING_UTF16BE,
  XML_ENCODING_ASCII,
};

// One element: its name, its attributes, and either child elements or a text
// value. Loading a document makes its top-level element the only child of the
// object it is loaded into, so a container named by the caller holds the
// whole document.
//
// Documents are outside input, so loading is strict: no DTD or external
// entity is ever fetched, a document that declares entities is refused
// (which also rules out entity-expansion bombs), and nesting deeper than
// kMaxDepth elements is refused. Names, values and attributes are UTF-8.
//
// Reference counted; a parent holds its children. Used by one thread at a
// time.
class CefXmlObject : public CefBaseRefCounted {
 public:
  using ObjectVector = std::vector<CefRefPtr<CefXmlObject>>;
  using AttributeMap = std::map<CefString, CefString>;

  static constexpr int kMaxDepth = 256;

  // An empty element named |name|.
  explicit CefXmlObject(const CefString& name);

  CefXmlObject(const CefXmlObject&) = delete;
  CefXmlObject& operator=(const CefXmlObject&) = delete;

  // Replaces this object's content with the document read from |stream| to
  // its end. |uri| names the document in error texts. On failure returns
  // false, leaves the object empty and, when |load_error| is not null, sets
  // it to a text naming the line, the column and the problem.
  bool Load(CefRefPtr<CefStreamReader> stream,
            cef_xml_encoding_type_t encoding,
            const CefString& uri,
            CefString* load_error);
  // The same for |size| bytes at |data|; never reads past them.
  bool Load(const void* data,
            size_t size,
            cef_xml_encoding_type_t encoding,
            const CefString& uri,
            CefString* load_error);

  // Removes the children, attributes and value; keeps the name.
  void Clear();

  CefString GetName() const { return name_; }
  // The element that holds this one; null for a top-level object and once
  // the parent is gone.
  CefRefPtr<CefXmlObject> GetParent() const { return parent_; }

  // The element's text: its character data, CDATA included, exactly as
  // written. An element with children has a value only when that text is
  // more than white space.
  bool HasValue() const { return !value_.empty(); }
  CefString GetValue() const { return value_; }

  bool HasAttributes() const { return !attributes_.empty(); }
  size_t GetAttributeCount() const { return attributes_.size(); }
  bool HasAttribute(const CefString& name) const;
  // Empty when the attribute is absent.
  CefString GetAttributeValue(const CefString& name) const;
  // Fills |attributes| and returns their number.
  size_t GetAttributes(AttributeMap& attributes) const;

  bool HasChildren() const { return !children_.empty(); }
  size_t GetChildCount() const { return children_.size(); }
  bool HasChild(const CefString& name) const {
    return FindChild(name) != nullptr;
  }
  // The first child named |name|, or null.
  CefRefPtr<CefXmlObject> FindChild(const CefString& name) const;
  // Fills |children| with the children named |name|, in document order, and
  // returns their number.
  size_t FindChildren(const CefString& name, ObjectVector& children) const;
  // Fills |children| with every child in document order and returns their
  // number.
  size_t GetChildren(ObjectVector& children) const;

 private:
  class Parser;

  ~CefXmlObject() override;

  // The value of the attribute |name|, or null.
  const std::string* FindAttribute(const std::string& name) const;

  std::string name_;
  // Not owned: the parent owns this object. Cleared when the parent goes.
  CefXmlObject* parent_ = nullptr;
  std::string value_;
  std::vector<std::pair<std::string, std::string>> attributes_;
  ObjectVector children_;

  IMPLEMENT_REFCOUNTING(CefXmlObject);
};

#endif  // TSQ_PLATFORM_CEF_CEF_XML_OBJECT_H_
