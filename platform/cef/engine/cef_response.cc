/*
 * Holds one HTTP response's status, headers, URL and error in memory behind a single mutex, so
 * getters and setters may be called from different threads. Setters work until
 * MakeResponseReadOnly sets a flag; from then on they return without changing anything. Getters
 * hand out copies made under the lock, so a caller does not see a string or map that is half
 * written.
 */
#include "platform/cef/cef_response.h"

#include <atomic>
#include <mutex>

#include "platform/cef/engine/header_map.h"
#include "platform/cef/engine/request_details.h"

namespace tsq_platform::cef_engine {

namespace {

class ResponseImpl final : public CefResponse {
 public:
  ResponseImpl() = default;
  ResponseImpl(const ResponseImpl&) = delete;
  ResponseImpl& operator=(const ResponseImpl&) = delete;

  // Nothing in this class clears the flag, so freezing is one-way.
  void MakeReadOnly() { read_only_ = true; }

  bool IsReadOnly() override { return read_only_; }
  cef_errorcode_t GetError() override {
    std::lock_guard<std::mutex> lock(mu_);
    return error_;
  }
  void SetError(cef_errorcode_t error) override {
    std::lock_guard<std::mutex> lock(mu_);
    // A frozen response drops the write without telling the caller; the other setters do the same.
    // Code that needs to know must ask IsReadOnly first.
    if (!read_only_)
      error_ = error;
  }
  int GetStatus() override {
    std::lock_guard<std::mutex> lock(mu_);
    return status_;
  }
  void SetStatus(int status) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!read_only_)
      status_ = status;
  }
  CefString GetStatusText() override {
    std::lock_guard<std::mutex> lock(mu_);
    return status_text_;
  }
  void SetStatusText(const CefString& status_text) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!read_only_)
      status_text_ = status_text;
  }
  CefString GetMimeType() override {
    std::lock_guard<std::mutex> lock(mu_);
    return mime_type_;
  }
  void SetMimeType(const CefString& mime_type) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!read_only_)
      mime_type_ = mime_type;
  }
  CefString GetCharset() override {
    std::lock_guard<std::mutex> lock(mu_);
    return charset_;
  }
  void SetCharset(const CefString& charset) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!read_only_)
      charset_ = charset;
  }
  CefString GetHeaderByName(const CefString& name) override {
    std::lock_guard<std::mutex> lock(mu_);
    // The lookup ignores case: "cache-control" finds a header stored as "Cache-Control".
    return FindHeader(headers_, name);
  }
  void SetHeaderByName(const CefString& name,
                       const CefString& value,
                       bool overwrite) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!read_only_)
      SetHeader(headers_, name, value, overwrite);
  }
  void GetHeaderMap(HeaderMap& header_map) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Replaces whatever the caller's map held instead of adding to it.
    header_map = headers_;
  }
  void SetHeaderMap(const HeaderMap& header_map) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!read_only_)
      headers_ = header_map;
  }
  CefString GetURL() override {
    std::lock_guard<std::mutex> lock(mu_);
    return url_;
  }
  void SetURL(const CefString& url) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!read_only_)
      url_ = url;
  }

 private:
  ~ResponseImpl() override = default;

  std::mutex mu_;
  // Atomic because MakeReadOnly and IsReadOnly touch it without taking mu_.
  std::atomic<bool> read_only_{false};
  cef_errorcode_t error_ = ERR_NONE;
  // Stays 0 until a status has been set.
  int status_ = 0;
  CefString status_text_;
  CefString mime_type_;
  CefString charset_;
  HeaderMap headers_;
  CefString url_;
  IMPLEMENT_REFCOUNTING(ResponseImpl);
};

}  // namespace

void MakeResponseReadOnly(CefRefPtr<CefResponse> response) {
  // The cast yields null for a null response or for another CefResponse implementation, and both
  // are then left as they are.
  if (auto* impl = dynamic_cast<ResponseImpl*>(response.get()))
    impl->MakeReadOnly();
}

}  // namespace tsq_platform::cef_engine

CefRefPtr<CefResponse> CefResponse::Create() {
  return new tsq_platform::cef_engine::ResponseImpl();
}
