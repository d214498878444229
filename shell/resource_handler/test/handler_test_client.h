// Test support: a CEF client for the in-process engine that hands every
// request for the shell's pseudo-host to a handler the test makes.
#ifndef TSQ_SHELL_RESOURCE_HANDLER_TEST_HANDLER_TEST_CLIENT_H_
#define TSQ_SHELL_RESOURCE_HANDLER_TEST_HANDLER_TEST_CLIENT_H_

#include <functional>
#include <string>
#include <utility>

#include "platform/cef/cef_client.h"
#include "platform/cef/cef_request_handler.h"
#include "platform/cef/cef_resource_request_handler.h"

namespace tsq_shell::test {

// Requests to "https://velkor-shell/" go to the factory (a null handler
// lets the request through to the network); all others go to the network.
// The engine calls the factory on its IO thread.
class HandlerTestClient : public CefClient,
                          public CefRequestHandler,
                          public CefResourceRequestHandler {
 public:
  using Factory = std::function<CefRefPtr<CefResourceHandler>(
      CefRefPtr<CefRequest> request)>;

  explicit HandlerTestClient(Factory factory,
                             std::string prefix = "https://velkor-shell/")
      : factory_(std::move(factory)), prefix_(std::move(prefix)) {}

  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser>,
      CefRefPtr<CefFrame>,
      CefRefPtr<CefRequest> request,
      bool,
      bool,
      const CefString&,
      bool&) override {
    return request->GetURL().ToString().rfind(prefix_, 0) == 0 ? this : nullptr;
  }
  CefRefPtr<CefResourceHandler> GetResourceHandler(
      CefRefPtr<CefBrowser>,
      CefRefPtr<CefFrame>,
      CefRefPtr<CefRequest> request) override {
    return factory_(request);
  }

 private:
  const Factory factory_;
  const std::string prefix_;

  IMPLEMENT_REFCOUNTING(HandlerTestClient);
};

}  // namespace tsq_shell::test

#endif  // TSQ_SHELL_RESOURCE_HANDLER_TEST_HANDLER_TEST_CLIENT_H_
