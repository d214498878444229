// An HTTP request as the engine hands it to request and resource handlers,
// with its upload body in elements.
#ifndef TSQ_PLATFORM_CEF_CEF_REQUEST_H_
#define TSQ_PLATFORM_CEF_CEF_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_stream.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_types.h"

class CefPostData;

// A request. Requests the engine hands to handlers are read-only: setters do
// nothing on them. A request is used by one thread at a time.
class CefRequest : public virtual CefBaseRefCounted {
 public:
  // Header names map to values; a name may repeat. Ordered by name, with
  // case-sensitive names.
  using HeaderMap = std::multimap<CefString, CefString>;

  // A new, writable request: method "GET", no URL, no headers, no body.
  static CefRefPtr<CefRequest> Create();

  virtual bool IsReadOnly() = 0;
  virtual CefString GetURL() = 0;
  virtual void SetURL(const CefString& url) = 0;
  virtual CefString GetMethod() = 0;
  virtual void SetMethod(const CefString& method) = 0;
  virtual void SetReferrer(const CefString& referrer_url,
                           cef_referrer_policy_t policy) = 0;
  virtual CefString GetReferrerURL() = 0;
  virtual cef_referrer_policy_t GetReferrerPolicy() = 0;
  // The body, or null when the request has none.
  virtual CefRefPtr<CefPostData> GetPostData() = 0;
  virtual void SetPostData(CefRefPtr<CefPostData> post_data) = 0;
  virtual void GetHeaderMap(HeaderMap& header_map) = 0;
  virtual void SetHeaderMap(const HeaderMap& header_map) = 0;
  // The first value of the header whose name equals |name| ignoring ASCII
  // case; empty when there is none.
  virtual CefString GetHeaderByName(const CefString& name) = 0;
  // Replaces the header's values when |overwrite|, else adds a value; an
  // empty value with |overwrite| removes the header.
  virtual void SetHeaderByName(const CefString& name,
                               const CefString& value,
                               bool overwrite) = 0;
  virtual void Set(const CefString& url,
                   const CefString& method,
                   CefRefPtr<CefPostData> post_data,
                   const HeaderMap& header_map) = 0;
  virtual int GetFlags() = 0;
  virtual void SetFlags(int flags) = 0;
  virtual CefString GetFirstPartyForCookies() = 0;
  virtual void SetFirstPartyForCookies(const CefString& url) = 0;
  virtual cef_resource_type_t GetResourceType() = 0;
  virtual cef_transition_type_t GetTransitionType() = 0;
  // The engine's identifier of this request; 0 for a request made with
  // Create that was never sent.
  virtual uint64_t GetIdentifier() = 0;
};

class CefPostDataElement;

// The body of a request: an ordered list of elements.
class CefPostData : public virtual CefBaseRefCounted {
 public:
  using ElementVector = std::vector<CefRefPtr<CefPostDataElement>>;

  static CefRefPtr<CefPostData> Create();

  virtual bool IsReadOnly() = 0;
  // True when the engine left out elements it could not represent.
  virtual bool HasExcludedElements() = 0;
  virtual size_t GetElementCount() = 0;
  virtual void GetElements(ElementVector& elements) = 0;
  virtual bool RemoveElement(CefRefPtr<CefPostDataElement> element) = 0;
  virtual bool AddElement(CefRefPtr<CefPostDataElement> element) = 0;
  virtual void RemoveElements() = 0;
};

// One element of a body: nothing, bytes, a file path or a stream.
class CefPostDataElement : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefPostDataElement> Create();

  virtual bool IsReadOnly() = 0;
  virtual void SetToEmpty() = 0;
  virtual void SetToFile(const CefString& file_name) = 0;
  // Copies |size| bytes.
  virtual void SetToBytes(size_t size, const void* bytes) = 0;
  // A body read as it arrives, of |length| bytes (-1 when unknown). The
  // stream's Read may block; read it off the IO thread. A Read that returns
  // 0 before Eof() is true means the body was cut short.
  virtual void SetToStream(CefRefPtr<CefStreamReader> stream,
                           int64_t length) = 0;
  virtual cef_postdataelement_type_t GetType() = 0;
  virtual CefString GetFile() = 0;
  // The stream of a PDE_TYPE_STREAM element, else null; read it once.
  virtual CefRefPtr<CefStreamReader> GetStream() = 0;
  // The announced length of a PDE_TYPE_STREAM element, -1 when unknown.
  virtual int64_t GetStreamLength() = 0;
  virtual size_t GetBytesCount() = 0;
  // Copies up to |size| bytes into |bytes|; returns the number copied.
  virtual size_t GetBytes(size_t size, void* bytes) = 0;
};

#endif  // TSQ_PLATFORM_CEF_CEF_REQUEST_H_
