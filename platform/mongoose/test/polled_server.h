// A manager listening on a free loopback port and polled on a thread of its
// own, for tests of the HTTP layer.
#ifndef TSQ_PLATFORM_MONGOOSE_TEST_POLLED_SERVER_H_
#define TSQ_PLATFORM_MONGOOSE_TEST_POLLED_SERVER_H_

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/mongoose/mongoose.h"

namespace tsq_mongoose::test {

// Owned by the test. The handler runs on the polling thread; Stop() (or the
// destructor) ends the thread and frees the manager.
class PolledServer {
 public:
  using Handler = std::function<void(mg_connection*, mg_http_message*)>;

  explicit PolledServer(Handler handler);
  ~PolledServer();
  PolledServer(const PolledServer&) = delete;
  PolledServer& operator=(const PolledServer&) = delete;

  // Listens on "127.0.0.1:|port|" (0 for a free port) and starts polling.
  // A |request_deadline_ms| above 0 replaces the layer's request deadline.
  bool Start(int port = 0, int request_deadline_ms = 0);
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT".
  std::string origin() const;

 private:
  static void OnEvent(mg_connection* c, int ev, void* ev_data);

  Handler handler_;
  mg_mgr mgr_{};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int port_ = 0;
};

}  // namespace tsq_mongoose::test

#endif  // TSQ_PLATFORM_MONGOOSE_TEST_POLLED_SERVER_H_
