// Data files of the static-content host, fetched by the shell for the page.
#ifndef TSQ_SHELL_CEF_OBJECTS_VSTATIC_RESOURCE_HANDLER_H_
#define TSQ_SHELL_CEF_OBJECTS_VSTATIC_RESOURCE_HANDLER_H_

#include <cstdint>
#include <string>

#include "platform/cef/cef_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/resource_handler/buffered_resource_handler_base.h"

namespace tsq_shell {

// VstaticResourceHandler answers a page's request for a data file (JSON,
// XML, HTML, zip) of the static-content host by fetching the same URL
// through the file service's URL reader and answering with the bytes, with
// CORS headers that allow the requesting origin (the request's Origin, else
// its referrer's origin). A fetch that ends normally answers 200 with the
// bytes whatever status the static host gave; one that fails answers 404
// with no body.
//
// Ownership: reference counted, one per request; the pending read holds a
// reference until its completion has run, so a request the engine cancels
// meanwhile never leaves the completion a freed handler.
// Threads: everything on the engine's IO thread, where the URL reader also
// completes; no lock.
class VstaticResourceHandler : public BufferedResourceHandlerBase {
 public:
  // |manager| may be null (every request answers 404).
  VstaticResourceHandler(scoped_refptr<file_io::FileIOManagerBase> manager,
                         const char* url);
  VstaticResourceHandler(const VstaticResourceHandler&) = delete;
  VstaticResourceHandler& operator=(const VstaticResourceHandler&) = delete;

  bool OpenResponseInternal(CefRefPtr<CefRequest> request,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override;
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirect_url) override;

  // The completion of the URL read; |context| is the handler, whose pending
  // reference it releases. IO thread.
  static void ReadDataCallback(bool success,
                               const char* data,
                               uint32_t size,
                               void* context);
  // Takes in the outcome of the read and continues the request.
  void ProcessData(bool success, const char* data, uint32_t size);

 private:
  ~VstaticResourceHandler() override;

  const std::string url_;
  CefRefPtr<CefCallback> callback_;
  const scoped_refptr<file_io::FileIOManagerBase> manager_;
  // The origin the answer allows when the request had no Origin header.
  std::string referrer_origin_;
  // Set while Open waits for ReadDataFromURL, which may complete at once.
  bool opening_ = false;
  bool completed_while_opening_ = false;

  IMPLEMENT_REFCOUNTING(VstaticResourceHandler);
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_VSTATIC_RESOURCE_HANDLER_H_
