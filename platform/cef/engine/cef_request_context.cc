/*
 * Supplies the request contexts that callers see: small reference-counted objects holding a global
 * flag and a cache path, both fixed at construction. CreateContext builds a new non-global one
 * through NewRequestContext, which also accepts the flag as true. GetGlobalContext builds nothing
 * and instead asks the current EngineContext for the context it holds.
 */
#include "platform/cef/cef_request_context.h"

#include <string>
#include <utility>

#include "platform/cef/engine/engine_context.h"
#include "platform/cef/engine/request_context_impl.h"

namespace tsq_platform::cef_engine {

namespace {

class RequestContextImpl final : public CefRequestContext {
 public:
  RequestContextImpl(bool global, std::string cache_path)
      : global_(global), cache_path_(std::move(cache_path)) {}
  RequestContextImpl(const RequestContextImpl&) = delete;
  RequestContextImpl& operator=(const RequestContextImpl&) = delete;

  bool IsGlobal() override { return global_; }
  bool IsSame(CefRefPtr<CefRequestContext> other) override {
    // Identity goes by address: two contexts with the same cache path are still different ones.
    return other.get() == this;
  }
  CefString GetCachePath() override { return cache_path_; }

 private:
  ~RequestContextImpl() override = default;

  const bool global_;
  const std::string cache_path_;
  IMPLEMENT_REFCOUNTING(RequestContextImpl);
};

}  // namespace

CefRefPtr<CefRequestContext> NewRequestContext(bool global,
                                               const std::string& cache_path) {
  return new RequestContextImpl(global, cache_path);
}

}  // namespace tsq_platform::cef_engine

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  auto context = tsq_platform::cef_engine::EngineContext::Get();
  // Null while there is no EngineContext, so callers have to check the result.
  return context ? context->global_request_context() : nullptr;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(
    const CefRequestContextSettings& settings,
    CefRefPtr<CefRequestContextHandler> /*handler*/) {
  return tsq_platform::cef_engine::NewRequestContext(
      false, settings.cache_path.ToString());
}
