// Test support for the browser tests of the real tessary: a web site of
// the test's own, and the pages it serves.
#ifndef TSQ_SHELL_LINUX_TEST_FOLDER_SERVER_H_
#define TSQ_SHELL_LINUX_TEST_FOLDER_SERVER_H_

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "platform/mongoose/mongoose.h"

namespace tsq_shell::test {

// Serves one folder on a free loopback port from a thread of its own, as a
// web site would.
class FolderServer {
 public:
  explicit FolderServer(std::string root) : root_(std::move(root)) {
    mg_mgr_init(&manager_);
    options_.root_dir = root_.c_str();
    options_.extra_headers = nullptr;
    mg_connection* listener =
        mg_http_listen(&manager_, "127.0.0.1:0", &Serve, &options_);
    port_ = listener ? listener->port : 0;
    thread_ = std::thread([this] {
      while (!stop_)
        mg_mgr_poll(&manager_, 50);
    });
  }
  FolderServer(const FolderServer&) = delete;
  FolderServer& operator=(const FolderServer&) = delete;
  ~FolderServer() {
    stop_ = true;
    thread_.join();
    mg_mgr_free(&manager_);
  }

  std::string origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
  }
  int port() const { return port_; }

 private:
  static void Serve(mg_connection* c, int event, void* data) {
    if (event == MG_EV_HTTP_MSG) {
      mg_http_serve_dir(c, static_cast<mg_http_message*>(data),
                        static_cast<mg_http_serve_opts*>(c->fn_data));
    }
  }

  const std::string root_;
  mg_mgr manager_{};
  mg_http_serve_opts options_{};
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

inline void Write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Replaces every "NAME" in `text` with `value`.
inline std::string Fill(std::string text,
                        const std::string& name,
                        const std::string& value) {
  for (size_t at = text.find(name); at != std::string::npos;
       at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
  return text;
}

}  // namespace tsq_shell::test

#endif  // TSQ_SHELL_LINUX_TEST_FOLDER_SERVER_H_
