// Frames under the Chromium engine: cross-origin frames' requests, their
// names and addresses, and a frame's upload to its own server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nlohmann/json.hpp"
#include "platform/cef/cef_frame.h"
#include "platform/cef/chromium/test/chromium_engine_test.h"
#include "platform/cef/engine/intercepted_urls.h"
#include "platform/devtools/test/byte_pattern.h"
#include "testing/soak.h"

namespace tsq_platform::cef_engine {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using tsq_platform::devtools::Pattern;

TEST_F(ChromiumEngineTest, CrossOriginFramesAreInterceptedWithoutTheBridge) {
  AddFrameAndSeeItsRequest();
}

// The browser reports a new frame apart from the frame's requests, and the
// report may come last. Until it comes, the requests wait: taken for the main
// frame's, a sub-frame's document would replace the app.
TEST_F(ChromiumEngineTest, AFramesRequestsBeforeItIsReportedStayTheFramesOwn) {
  AddFrameAndSeeItsRequest();
  std::vector<std::string> seen = server_->sub_frame_requests();
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& r) {
    return r.starts_with("https://other.test/frame in ");
  })) << ::testing::PrintToString(seen);
  EXPECT_EQ(browser_->GetMainFrame()->GetURL().ToString(), kAppUrl);
}

// The web app finds its frames by the names it gave them, also after the
// frame has moved to another site and back to the app's own.
TEST_F(ChromiumEngineTest, FramesKeepTheNamesThePageGaveThem) {
  AppendFrame("panel", "https://other.test/frame");
  CefRefPtr<CefFrame> frame;
  ASSERT_TRUE(RunUntil([&] {
    frame = browser_->GetFrame("panel");
    return frame && frame->GetURL().ToString() == "https://other.test/frame";
  }));
  EXPECT_EQ(frame->GetName().ToString(), "panel");
  EXPECT_FALSE(frame->IsMain());
  const int64_t id = frame->GetIdentifier();
  std::vector<CefString> names;
  browser_->GetFrameNames(names);
  EXPECT_THAT(names, Contains(CefString("panel")));
  Eval("document.querySelector('iframe').src = 'https://app.test/second'");
  ASSERT_TRUE(RunUntil([&] {
    frame = browser_->GetFrame("panel");
    return frame && frame->GetURL().ToString() == "https://app.test/second";
  }));
  EXPECT_EQ(frame->GetIdentifier(), id);
  EXPECT_EQ(browser_->GetMainFrame()->GetName().ToString(), "");
}

// Piece k of a frame's generated upload: k as four little-endian bytes, then
// the pattern, so that a lost, repeated or swapped piece changes the sum.
constexpr uint64_t kUploadPiece = uint64_t{1} << 20;

uint32_t UploadChecksum(uint64_t pieces) {
  const std::string tail = Pattern(kUploadPiece - 4);
  uint32_t h = 0;
  for (uint64_t k = 0; k < pieces; ++k) {
    for (int b = 0; b < 4; ++b)
      h = h * 31 + static_cast<unsigned char>((k >> (8 * b)) & 255);
    for (unsigned char c : tail)
      h = h * 31 + c;
  }
  return h;
}

// A site of its own on 127.0.0.1, as a frame's server elsewhere would be:
// GET /frame is the frame's page; a POST is read and dropped as it arrives,
// answered with its size and checksum. A thread per connection: the browser
// keeps idle connections open beside the one it uses.
class UploadSite {
 public:
  explicit UploadSite(std::string page) : page_(std::move(page)) {}
  ~UploadSite() { Stop(); }
  bool Start(int port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address),
             sizeof(address)) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) !=
            0) {
      return false;
    }
    port_ = ntohs(address.sin_port);
    accepter_ = std::thread([this] { Accept(); });
    return true;
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_)
        return;
      stopped_ = true;
      for (int fd : connections_)
        shutdown(fd, SHUT_RDWR);
    }
    if (listener_ >= 0)
      shutdown(listener_, SHUT_RDWR);
    if (accepter_.joinable())
      accepter_.join();
    for (std::thread& thread : threads_)
      thread.join();
    if (listener_ >= 0)
      close(listener_);
  }
  int port() const { return port_; }
  uint64_t received() const { return received_; }

 private:
  void Accept() {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard<std::mutex> lock(mu_);
      if (fd < 0 || stopped_) {
        if (fd >= 0)
          close(fd);
        return;
      }
      connections_.push_back(fd);
      threads_.emplace_back([this, fd] {
        Serve(fd);
        close(fd);
      });
    }
  }
  // Requests on one connection until it closes.
  void Serve(int fd) {
    std::string buffer;
    char chunk[1 << 16];
    for (;;) {
      size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n <= 0)
          return;
        buffer.append(chunk, static_cast<size_t>(n));
      }
      const std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      std::string lower = head;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      uint64_t length = 0;
      const size_t field = lower.find("\r\ncontent-length:");
      if (field != std::string::npos)
        length = std::stoull(lower.substr(field + 17));
      uint64_t count = 0;
      uint32_t h = 0;
      auto take = [&](const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i)
          h = h * 31 + static_cast<unsigned char>(data[i]);
        count += n;
        received_ += n;
      };
      const size_t first = std::min<uint64_t>(buffer.size(), length);
      take(buffer.data(), first);
      buffer.erase(0, first);
      while (count < length) {
        const ssize_t n =
            read(fd, chunk, std::min<uint64_t>(sizeof(chunk), length - count));
        if (n <= 0)
          return;
        take(chunk, static_cast<size_t>(n));
      }
      const bool post = head.starts_with("POST ");
      const std::string body =
          post ? std::to_string(count) + " " + std::to_string(h) : page_;
      const std::string answer =
          std::string("HTTP/1.1 200 OK\r\nContent-Type: ") +
          (post ? "text/plain" : "text/html") +
          "\r\nCache-Control: no-store\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      if (write(fd, answer.data(), answer.size()) !=
          static_cast<ssize_t>(answer.size())) {
        return;
      }
    }
  }
  const std::string page_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<uint64_t> received_{0};
  std::mutex mu_;
  bool stopped_ = false;
  std::vector<int> connections_;
  std::thread accepter_;
  std::vector<std::thread> threads_;
};

double Median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A cross-origin frame uploads 1 GB (64 MB outside the soak run) to its own
// server. The upload goes from the browser to that server alone, never
// through the engine, and the app's own requests to the shell keep answering
// as fast as they did before it.
TEST_F(ChromiumEngineTest, AFramesGigabyteUploadLeavesTheAppsRequestsFast) {
  const uint64_t kPieces = tsq_testing::SoakSize(64, 1024);
  // The frame builds the body once, as a file would be, then sends it when
  // the app says so.
  UploadSite site(R"(<!doctype html><script>
const tail = new Uint8Array()" +
                  std::to_string(kUploadPiece - 4) + R"();
for (let i = 0; i < tail.length; ++i) tail[i] = (i * 7 + (i >> 9)) & 255;
const parts = [];
for (let k = 0; k < )" +
                  std::to_string(kPieces) + R"(; ++k)
  parts.push(new Uint32Array([k]), tail);
const body = new Blob(parts);
addEventListener('message', (e) => {
  if (e.data !== 'go') return;
  fetch('/upload', {method: 'POST', body})
      .then(r => r.text())
      .then(t => parent.postMessage('uploaded ' + t, '*'),
            e => parent.postMessage('failed ' + e, '*'));
});
// The browser builds a blob after its constructor returns; its last bytes
// are there once it is whole.
body.slice(body.size - 4).arrayBuffer().then(
    () => parent.postMessage('ready ' + body.size, '*'));
</script>)");
  ASSERT_TRUE(site.Start(site_port_));
  ASSERT_TRUE(SetInterceptedUrls(browser_, {"https://velkor-shell/*"}));
  const std::string frame_url =
      "http://127.0.0.1:" + std::to_string(site.port()) + "/frame";
  // The frame's messages to the app, by the word they start with.
  Eval(R"(window.fromUpload = (prefix) => new Promise(done => {
    const seen = (e) => {
      if (typeof e.data !== 'string' || !e.data.startsWith(prefix)) return;
      removeEventListener('message', seen);
      done(e.data);
    };
    addEventListener('message', seen);
  });
  window.callShell = async () => {
    const start = performance.now();
    const text = await (await fetch('https://velkor-shell/echo')).text();
    if (text !== 'GET:') throw new Error('echo gave ' + text);
    return performance.now() - start;
  };
  0)");
  // The app's calls with nothing else going on.
  const nlohmann::json idle_calls = Eval(R"((async () => {
    for (let i = 0; i < 5; ++i) await callShell();
    const idle = [];
    for (let i = 0; i < 25; ++i) idle.push(await callShell());
    return idle;
  })())");
  ASSERT_TRUE(idle_calls.is_array()) << idle_calls;
  const uint64_t kSize = kPieces * kUploadPiece;
  ASSERT_EQ(Eval(R"((async () => {
    const ready = fromUpload('ready ');
    const f = document.createElement('iframe');
    f.src = ')" + frame_url +
                     R"(';
    document.body.appendChild(f);
    return await ready;
  })())",
                 4 * 60 * 1000),
            "ready " + std::to_string(kSize));
  const nlohmann::json got = Eval(R"((async () => {
    let result = null;
    fromUpload('').then(r => { result = r; });
    document.querySelector('iframe').contentWindow.postMessage('go', '*');
    const during = [];
    while (result === null) during.push(await callShell());
    // The last call may have ended after the upload.
    during.pop();
    return {during, result};
  })())",
                                  5 * 60 * 1000);
  ASSERT_FALSE(got.contains("exception"))
      << got << "; the site received " << site.received() << " bytes";
  EXPECT_EQ(got["result"], "uploaded " + std::to_string(kSize) + " " +
                               std::to_string(UploadChecksum(kPieces)));
  EXPECT_EQ(site.received(), kSize);
  // Not one request of the upload's paused on its way.
  for (const std::string& request : server_->requests())
    EXPECT_THAT(request, ::testing::Not(HasSubstr("/upload"))) << request;
  const std::vector<double> idle = idle_calls.get<std::vector<double>>();
  const std::vector<double> during = got["during"].get<std::vector<double>>();
  ASSERT_GE(during.size(), 3u) << "the upload ended too soon to measure";
  const double idle_median = Median(idle);
  const double during_median = Median(during);
  const double during_max = *std::max_element(during.begin(), during.end());
  std::cout << "app requests: idle median " << idle_median << " ms, during "
            << during.size() << " calls median " << during_median << " ms, max "
            << during_max << " ms\n";
  RecordProperty("idle_median_ms", std::to_string(idle_median));
  RecordProperty("upload_median_ms", std::to_string(during_median));
  RecordProperty("upload_max_ms", std::to_string(during_max));
  // Within twice the idle time, with 10 ms to spare for calls of a few
  // milliseconds on a busy machine; and no call held for seconds, as one
  // queued behind an upload on its way through the engine would be.
  EXPECT_LE(during_median, 2 * idle_median + 10);
  EXPECT_LT(during_max, 5000);
}

// A frame whose document the network could not give keeps the address that
// failed, which the web app sets the frame up by, not the error page's.
TEST_F(ChromiumEngineTest, AFrameThatFailedToLoadKeepsItsAddress) {
  AppendFrame("lost", "https://nowhere.test/site/page.html");
  CefRefPtr<CefFrame> frame;
  EXPECT_TRUE(RunUntil([&] {
    frame = browser_->GetFrame("lost");
    return frame && !frame->GetURL().empty() &&
           frame->GetURL().ToString() != "about:blank";
  }));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->GetURL().ToString(), "https://nowhere.test/site/page.html");
}

}  // namespace
}  // namespace tsq_platform::cef_engine
