// The answer to a request that its sender may not make.
#ifndef TSQ_SHELL_RESOURCE_HANDLER_FORBIDDEN_RESOURCE_HANDLER_H_
#define TSQ_SHELL_RESOURCE_HANDLER_FORBIDDEN_RESOURCE_HANDLER_H_

#include "shell/resource_handler/buffered_resource_handler_base.h"

namespace tsq_shell {

// Answers 403 with no body, at once.
//
// Ownership: reference counted; one per request, held by the engine.
// Threads: as ResourceHandlerBase.
class ForbiddenResourceHandler : public BufferedResourceHandlerBase {
 public:
  ForbiddenResourceHandler();
  ForbiddenResourceHandler(const ForbiddenResourceHandler&) = delete;
  ForbiddenResourceHandler& operator=(const ForbiddenResourceHandler&) = delete;

  bool OpenResponseInternal(CefRefPtr<CefRequest> request,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override;
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirect_url) override;

 private:
  ~ForbiddenResourceHandler() override;

  IMPLEMENT_REFCOUNTING(ForbiddenResourceHandler);
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_RESOURCE_HANDLER_FORBIDDEN_RESOURCE_HANDLER_H_
