// The round trip of a small request through a threaded resource handler,
// driven as the engine drives it: Open hands the work to a worker, the
// worker answers and continues the request, then the headers and the body
// are read. One IO thread asks one request after another (the web app's
// calls), and four ask at once (the frame requests of four capture
// browsers). The handler's own work is nothing, so the figure is the cost
// of getting the work onto a worker and the answer back. Run a build without
// sanitizers for meaningful figures.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/cef/cef_base.h"
#include "shell/resource_handler/test/resource_handler_driver.h"
#include "shell/resource_handler/threaded_resource_handler_base.h"

namespace {

class SmallAnswerHandler : public tsq_shell::ThreadedResourceHandlerBase {
 public:
  SmallAnswerHandler() = default;
  SmallAnswerHandler(const SmallAnswerHandler&) = delete;
  SmallAnswerHandler& operator=(const SmallAnswerHandler&) = delete;

  bool OpenResponseInternal(CefRefPtr<CefRequest>,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override {
    StartWorker(handle_request, callback);
    return true;
  }
  void DoWorkOnThread() override {
    set_status(200);
    body().SetStringData("{}");
    ContinueRequest();
  }
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString&) override {
    SetBufferedResponse(response, response_length, "text/json");
  }

 private:
  ~SmallAnswerHandler() override = default;

  IMPLEMENT_REFCOUNTING(SmallAnswerHandler);
};

void BM_ThreadedHandlerRoundTrip(benchmark::State& state) {
  CefRefPtr<CefRequest> request = tsq_shell::test::MakeRequest(
      "https://velkor-shell/api/bench?method=status", "GET");
  for (auto _ : state) {
    CefRefPtr<SmallAnswerHandler> handler = new SmallAnswerHandler();
    tsq_shell::test::HandlerAnswer answer =
        tsq_shell::test::DriveRequest(handler, request);
    if (answer.status != 200 || answer.body != "{}") {
      state.SkipWithError("the handler did not answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThreadedHandlerRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(4);

}  // namespace
