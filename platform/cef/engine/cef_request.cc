/*
 * Implements a request and its body as three nested, reference-counted objects: the request holds
 * a body, and the body holds a list of elements. Each object has its own mutex for its data and a
 * read-only flag that starts false and is never cleared once set. Freezing a request passes down
 * to the body and elements attached at that time. From then on the public setters do nothing, or
 * return false where they have a result. The two free functions near the end let engine code set
 * details and freeze a request through the public interface type.
 */
#include "platform/cef/cef_request.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "platform/cef/engine/header_map.h"
#include "platform/cef/engine/request_details.h"

namespace tsq_platform::cef_engine {

namespace {

// One piece of a request body: empty, a file name, bytes or a stream. Each setter drops the data
// of the other kinds, so |type_| agrees with what is stored.
class PostDataElementImpl final : public CefPostDataElement {
 public:
  PostDataElementImpl() = default;
  PostDataElementImpl(const PostDataElementImpl&) = delete;
  PostDataElementImpl& operator=(const PostDataElementImpl&) = delete;

  // Needs no lock because the flag is atomic. PostDataImpl::MakeReadOnly() calls this while
  // holding its own mutex.
  void MakeReadOnly() { read_only_ = true; }

  bool IsReadOnly() override { return read_only_; }
  void SetToEmpty() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (read_only_)
      return;
    type_ = PDE_TYPE_EMPTY;
    bytes_.clear();
    file_.clear();
    stream_ = nullptr;
  }
  void SetToFile(const CefString& file_name) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (read_only_)
      return;
    type_ = PDE_TYPE_FILE;
    bytes_.clear();
    stream_ = nullptr;
    file_ = file_name.ToString();
  }
  void SetToBytes(size_t size, const void* bytes) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (read_only_)
      return;
    type_ = PDE_TYPE_BYTES;
    file_.clear();
    stream_ = nullptr;
    // A null |bytes| counts as size 0: the element still has the bytes type, but no content.
    bytes_.assign(static_cast<const char*>(bytes), bytes ? size : 0);
  }
  void SetToStream(CefRefPtr<CefStreamReader> stream, int64_t length) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (read_only_)
      return;
    // A null stream makes the element empty, so the stream type implies that there is a stream to
    // read.
    type_ = stream ? PDE_TYPE_STREAM : PDE_TYPE_EMPTY;
    bytes_.clear();
    file_.clear();
    stream_ = stream;
    stream_length_ = length;
  }
  CefRefPtr<CefStreamReader> GetStream() override {
    std::lock_guard<std::mutex> lock(mu_);
    return stream_;
  }
  int64_t GetStreamLength() override {
    std::lock_guard<std::mutex> lock(mu_);
    // The other setters leave |stream_length_| as it was, so the stream itself decides whether the
    // length means anything; without one the result is -1.
    return stream_ ? stream_length_ : -1;
  }
  cef_postdataelement_type_t GetType() override {
    std::lock_guard<std::mutex> lock(mu_);
    return type_;
  }
  CefString GetFile() override {
    std::lock_guard<std::mutex> lock(mu_);
    return file_;
  }
  size_t GetBytesCount() override {
    std::lock_guard<std::mutex> lock(mu_);
    return bytes_.size();
  }
  size_t GetBytes(size_t size, void* bytes) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!bytes)
      return 0;
    // Copies from the start on each call and keeps no read position. With 10 bytes stored, a size
    // of 4 gives the first 4 and a size of 64 gives all 10.
    const size_t n = std::min(size, bytes_.size());
    memcpy(bytes, bytes_.data(), n);
    return n;
  }

 private:
  ~PostDataElementImpl() override = default;

  std::mutex mu_;
  std::atomic<bool> read_only_{false};
  cef_postdataelement_type_t type_ = PDE_TYPE_EMPTY;
  std::string bytes_;
  std::string file_;
  CefRefPtr<CefStreamReader> stream_;
  int64_t stream_length_ = -1;
  IMPLEMENT_REFCOUNTING(PostDataElementImpl);
};

// An ordered list of body elements without nulls or duplicates. Elements are compared by pointer,
// so two objects with equal content count as different.
class PostDataImpl final : public CefPostData {
 public:
  PostDataImpl() = default;
  PostDataImpl(const PostDataImpl&) = delete;
  PostDataImpl& operator=(const PostDataImpl&) = delete;

  void MakeReadOnly() {
    std::lock_guard<std::mutex> lock(mu_);
    read_only_ = true;
    for (auto& element : elements_) {
      // Elements of another implementation cannot be frozen this way and are skipped, though the
      // list itself no longer changes.
      if (auto* impl = dynamic_cast<PostDataElementImpl*>(element.get()))
        impl->MakeReadOnly();
    }
  }

  bool IsReadOnly() override { return read_only_; }
  bool HasExcludedElements() override { return false; }
  size_t GetElementCount() override {
    std::lock_guard<std::mutex> lock(mu_);
    return elements_.size();
  }
  void GetElements(ElementVector& elements) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Replaces the caller's vector with references to the same element objects, not copies, so a
    // change made to a writable element shows up in this body too.
    elements = elements_;
  }
  bool RemoveElement(CefRefPtr<CefPostDataElement> element) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (read_only_)
      return false;
    auto it = std::find(elements_.begin(), elements_.end(), element);
    if (it == elements_.end())
      return false;
    elements_.erase(it);
    return true;
  }
  bool AddElement(CefRefPtr<CefPostDataElement> element) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Refuses a frozen list, a null element and an element already present, all with the same
    // false result.
    if (read_only_ || !element ||
        std::find(elements_.begin(), elements_.end(), element) !=
            elements_.end()) {
      return false;
    }
    elements_.push_back(element);
    return true;
  }
  void RemoveElements() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!read_only_)
      elements_.clear();
  }

 private:
  ~PostDataImpl() override = default;

  std::mutex mu_;
  std::atomic<bool> read_only_{false};
  ElementVector elements_;
  IMPLEMENT_REFCOUNTING(PostDataImpl);
};

// The request itself. Strings and headers are handed out as copies made under the mutex, while the
// body is handed out as a shared reference.
class RequestImpl final : public CefRequest {
 public:
  RequestImpl() = default;
  RequestImpl(const RequestImpl&) = delete;
  RequestImpl& operator=(const RequestImpl&) = delete;

  // Ignores |read_only_|, so the engine can still set these values on a frozen request. It is not
  // part of the CefRequest interface; SetRequestDetails() is the way in.
  void SetDetails(uint64_t identifier,
                  cef_resource_type_t resource_type,
                  cef_transition_type_t transition_type) {
    std::lock_guard<std::mutex> lock(mu_);
    identifier_ = identifier;
    resource_type_ = resource_type;
    transition_type_ = transition_type;
  }
  void MakeReadOnly() {
    // Held while the body takes its own mutex. The order is request first, then body; code that
    // took them the other way round could deadlock.
    std::lock_guard<std::mutex> lock(mu_);
    read_only_ = true;
    // The body is frozen in place, so anyone else holding a reference to it finds it read-only as
    // well.
    if (auto* impl = dynamic_cast<PostDataImpl*>(post_data_.get()))
      impl->MakeReadOnly();
  }

  bool IsReadOnly() override { return read_only_; }
  CefString GetURL() override {
    std::lock_guard<std::mutex> lock(mu_);
    return url_;
  }
  void SetURL(const CefString& url) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!read_only_)
      url_ = url;
  }
  CefString GetMethod() override {
    std::lock_guard<std::mutex> lock(mu_);
    return method_;
  }
  void SetMethod(const CefString& method) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!read_only_)
      method_ = method;
  }
  void SetReferrer(const CefString& referrer_url,
                   cef_referrer_policy_t policy) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (read_only_)
      return;
    referrer_ = referrer_url;
    referrer_policy_ = policy;
  }
  CefString GetReferrerURL() override {
    std::lock_guard<std::mutex> lock(mu_);
    return referrer_;
  }
  cef_referrer_policy_t GetReferrerPolicy() override {
    std::lock_guard<std::mutex> lock(mu_);
    return referrer_policy_;
  }
  CefRefPtr<CefPostData> GetPostData() override {
    std::lock_guard<std::mutex> lock(mu_);
    // Gives the live body object, or null when none was set.
    return post_data_;
  }
  void SetPostData(CefRefPtr<CefPostData> post_data) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!read_only_)
      post_data_ = post_data;
  }
  void GetHeaderMap(HeaderMap& header_map) override {
    std::lock_guard<std::mutex> lock(mu_);
    header_map = headers_;
  }
  void SetHeaderMap(const HeaderMap& header_map) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!read_only_)
      headers_ = header_map;
  }
  CefString GetHeaderByName(const CefString& name) override {
    std::lock_guard<std::mutex> lock(mu_);
    return FindHeader(headers_, name);
  }
  void SetHeaderByName(const CefString& name,
                       const CefString& value,
                       bool overwrite) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!read_only_)
      SetHeader(headers_, name, value, overwrite);
  }
  void Set(const CefString& url,
           const CefString& method,
           CefRefPtr<CefPostData> post_data,
           const HeaderMap& header_map) override {
    // One lock covers all four assignments, so no other thread's change can land between them.
    // Flags, referrer and first-party URL keep their values.
    std::lock_guard<std::mutex> lock(mu_);
    if (read_only_)
      return;
    url_ = url;
    method_ = method;
    post_data_ = post_data;
    headers_ = header_map;
  }
  int GetFlags() override {
    std::lock_guard<std::mutex> lock(mu_);
    return flags_;
  }
  void SetFlags(int flags) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!read_only_)
      flags_ = flags;
  }
  CefString GetFirstPartyForCookies() override {
    std::lock_guard<std::mutex> lock(mu_);
    return first_party_;
  }
  void SetFirstPartyForCookies(const CefString& url) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!read_only_)
      first_party_ = url;
  }
  cef_resource_type_t GetResourceType() override {
    std::lock_guard<std::mutex> lock(mu_);
    return resource_type_;
  }
  cef_transition_type_t GetTransitionType() override {
    std::lock_guard<std::mutex> lock(mu_);
    return transition_type_;
  }
  uint64_t GetIdentifier() override {
    std::lock_guard<std::mutex> lock(mu_);
    return identifier_;
  }

 private:
  ~RequestImpl() override = default;

  std::mutex mu_;
  // Atomic so that IsReadOnly() can answer without the mutex; the setters read it with the mutex
  // held.
  std::atomic<bool> read_only_{false};
  CefString url_;
  // Attaching a body does not change this, so a caller who wants "POST" has to set it.
  CefString method_ = "GET";
  CefString referrer_;
  cef_referrer_policy_t referrer_policy_ = REFERRER_POLICY_DEFAULT;
  CefRefPtr<CefPostData> post_data_;
  HeaderMap headers_;
  int flags_ = UR_FLAG_NONE;
  CefString first_party_;
  cef_resource_type_t resource_type_ = RT_SUB_RESOURCE;
  cef_transition_type_t transition_type_ = TT_EXPLICIT;
  uint64_t identifier_ = 0;
  IMPLEMENT_REFCOUNTING(RequestImpl);
};

}  // namespace

void SetRequestDetails(CefRefPtr<CefRequest> request,
                       uint64_t identifier,
                       cef_resource_type_t resource_type,
                       cef_transition_type_t transition_type) {
  // A null request or another implementation fails the cast, and the call does nothing.
  if (auto* impl = dynamic_cast<RequestImpl*>(request.get()))
    impl->SetDetails(identifier, resource_type, transition_type);
}

// Freezes a request together with its body; there is no way back, so set everything that goes
// through the public setters first.
void MakeRequestReadOnly(CefRefPtr<CefRequest> request) {
  if (auto* impl = dynamic_cast<RequestImpl*>(request.get()))
    impl->MakeReadOnly();
}

}  // namespace tsq_platform::cef_engine

// The new request is writable, with method "GET", no body and identifier 0.
CefRefPtr<CefRequest> CefRequest::Create() {
  return new tsq_platform::cef_engine::RequestImpl();
}

CefRefPtr<CefPostData> CefPostData::Create() {
  return new tsq_platform::cef_engine::PostDataImpl();
}

// The element stays of the empty type until one of its setters gives it content.
CefRefPtr<CefPostDataElement> CefPostDataElement::Create() {
  return new tsq_platform::cef_engine::PostDataElementImpl();
}
