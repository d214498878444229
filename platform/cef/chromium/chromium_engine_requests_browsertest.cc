// The page's requests under the Chromium engine: which of them pause for the
// client's resource handlers, and the bodies that go both ways, ranges and
// streamed answers included.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; the compiler ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nlohmann/json.hpp"
#include "platform/cef/chromium/test/chromium_engine_test.h"
#include "platform/cef/engine/intercepted_urls.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/loopback_stream_server.h"
#include "platform/devtools/stream_body.h"
#include "platform/devtools/test/byte_pattern.h"
#include "platform/devtools/test/loopback_http_client.h"
#include "testing/soak.h"

namespace tsq_platform::cef_engine {
namespace {

using ::testing::Contains;
using tsq_platform::devtools::Checksum;
using tsq_platform::devtools::Pattern;

// The first browser's page loads in the page the browser started with, and
// not before the shell intercepts its requests.
TEST_F(ChromiumEngineTest, TheStartPagesFirstRequestIsIntercepted) {
  const std::vector<std::string> requests = server_->requests();
  ASSERT_GE(requests.size(), 2u) << ::testing::PrintToString(requests);
  EXPECT_EQ(requests[0], std::string("GET ") + kAppUrl + "first");
  EXPECT_EQ(requests[1], "GET https://velkor-shell/first.js");
  EXPECT_EQ(Eval("[document.title, window.firstRan]"),
            nlohmann::json::array({"first", true}));
  // No second page was opened for it.
  EXPECT_EQ(PageTargetCount(), 1u);
}

TEST_F(ChromiumEngineTest, EveryMethodReachesTheResourceHandler) {
  nlohmann::json results = Eval(R"((async () => {
    const out = [];
    for (const m of ['GET', 'POST', 'PUT', 'DELETE', 'PATCH', 'HEAD']) {
      const init = {method: m, headers: {'X-Test': '1'}};
      if (m !== 'GET' && m !== 'HEAD') init.body = 'body-' + m;
      const r = await fetch('https://velkor-shell/echo', init);
      out.push([m, r.status, r.headers.get('X-Method'), await r.text()]);
    }
    return out;
  })())");
  EXPECT_EQ(results, nlohmann::json::parse(R"([
    ["GET", 200, "GET", "GET:"],
    ["POST", 200, "POST", "POST:body-POST"],
    ["PUT", 200, "PUT", "PUT:body-PUT"],
    ["DELETE", 200, "DELETE", "DELETE:body-DELETE"],
    ["PATCH", 200, "PATCH", "PATCH:body-PATCH"],
    ["HEAD", 200, "HEAD", ""]])"));
  // The custom header makes each call preflighted, and the preflight is the
  // handler's to answer too.
  EXPECT_THAT(server_->requests(),
              Contains("OPTIONS https://velkor-shell/echo"));
}

TEST_F(ChromiumEngineTest, BodiesArriveExactBothWays) {
  nlohmann::json result = Eval(R"((async () => {
    const up = await fetch('https://velkor-shell/upload', {
      method: 'POST', body: pattern(5 << 20),
      headers: {'Content-Type': 'application/octet-stream'}});
    const none = await fetch('https://velkor-shell/no-content',
                             {method: 'POST', body: 'x'});
    const large = await fetch('https://velkor-shell/large');
    const bytes = await large.arrayBuffer();
    return [await up.text(), none.status, await none.text(),
            large.url, bytes.byteLength, checksum(bytes)];
  })())");
  const std::string large = Pattern(3 << 20);
  EXPECT_EQ(result,
            nlohmann::json::array(
                {std::to_string(5 << 20), 204, "{\"success\":true}",
                 "https://velkor-shell/large", large.size(), Checksum(large)}));
  EXPECT_TRUE(server_->upload() == Pattern(5 << 20)) << "uploads differ";
}

// Once the client names the URLs it answers, only those and documents pause
// for it, in the page's session and in each frame's own; everything else
// goes to the network without a stop on the way.
TEST_F(ChromiumEngineTest, OnlyTheUrlsTheClientAnswersPause) {
  ASSERT_TRUE(SetInterceptedUrls(browser_, {"https://velkor-shell/*"}));
  EXPECT_EQ(Eval("fetch('https://elsewhere.test/unseen')"
                 ".then(r => r.status, e => 'failed')"),
            "failed");
  EXPECT_EQ(Eval("fetch('https://velkor-shell/echo').then(r => r.text())"),
            "GET:");
  AddFrameAndSeeItsRequest();
  const std::vector<std::string> requests = server_->requests();
  EXPECT_THAT(requests, Contains("GET https://other.test/frame"));
  EXPECT_THAT(requests,
              ::testing::Not(Contains("GET https://elsewhere.test/unseen")));
}

// The browser's local-network checks stay on: a page reaches the loopback
// only through the engine's own stream route.
TEST_F(ChromiumEngineTest, OnlyTheStreamRouteIsOpenOnTheLoopback) {
  std::string error;
  std::unique_ptr<devtools::LoopbackStreamServer> other =
      devtools::LoopbackStreamServer::Start(&error);
  ASSERT_TRUE(other) << error;
  devtools::StreamResponse response;
  response.headers = {{"Access-Control-Allow-Origin", "*"}};
  response.body = devtools::MakeStringBody("local");
  const std::string url = other->Register(std::move(response));
  EXPECT_EQ(Eval("fetch('" + url + "').then(r => r.text(), e => 'refused')"),
            "refused");
  EXPECT_EQ(other->pending_count(), 1u);
  // Bodies above the threshold take the stream route.
  EXPECT_EQ(Eval("fetch('https://velkor-shell/large')"
                 ".then(r => r.arrayBuffer()).then(b => b.byteLength)"),
            3 << 20);
}

// The resident memory of the browser's processes (the browser and all its
// children) and the heap of this process, sampled until stopped; the peaks
// over the samples.
class MemorySampler {
 public:
  explicit MemorySampler(pid_t browser) : browser_(browser) {
    Sample();
    baseline_ = true;
    base_browser_ = peak_browser_;
    base_self_ = peak_self_;
    thread_ = std::thread([this] {
      while (!stop_) {
        Sample();
        std::unique_lock<std::mutex> lock(mu_);
        wake_.wait_for(lock, std::chrono::milliseconds(50),
                       [this] { return stop_.load(); });
      }
    });
  }
  ~MemorySampler() { Stop(); }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
      thread_.join();
  }
  int64_t browser_growth() const { return peak_browser_ - base_browser_; }
  int64_t self_growth() const { return peak_self_ - base_self_; }
  // How much each of the browser's processes grew, for a failure's message.
  std::string growths() const {
    std::string text;
    for (const auto& [pid, growth] : growth_) {
      auto name = names_.find(pid);
      text += (name == names_.end() ? std::string("?") : name->second) + " " +
              std::to_string(growth >> 20) + " MB; ";
    }
    return text;
  }

 private:
  // A file of /proc; empty when the process has gone meanwhile (read
  // with plain calls: the stream library throws on that error).
  static std::string ProcFile(pid_t pid, const char* name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    if (fd < 0)
      return text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
  }
  static int64_t RssOf(pid_t pid) {
    std::istringstream status(ProcFile(pid, "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:"))
        return std::stoll(line.substr(6)) * 1024;
    }
    return 0;
  }
  static pid_t ParentOf(pid_t pid) {
    const std::string text = ProcFile(pid, "stat");
    const size_t end = text.rfind(')');
    if (end == std::string::npos || end + 2 > text.size())
      return 0;
    std::istringstream rest(text.substr(end + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
  }
  void Sample() {
    std::map<pid_t, pid_t> parents;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename();
      if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])))
        parents[std::stoi(name)] = ParentOf(std::stoi(name));
    }
    int64_t browser = 0;
    for (const auto& [pid, parent] : parents) {
      for (pid_t up = pid; up > 1; up = parents.count(up) ? parents[up] : 0) {
        if (up == browser_) {
          const int64_t rss = RssOf(pid);
          // A process started meanwhile (the browser keeps a spare
          // renderer ready, for one) holds nothing of the transfer.
          if (baseline_ && !first_rss_.count(pid)) {
            names_.emplace(pid, "new");
            break;
          }
          browser += rss;
          const int64_t first = first_rss_.emplace(pid, rss).first->second;
          if (rss - first > growth_[pid]) {
            growth_[pid] = rss - first;
            if (!names_.count(pid)) {
              std::string name = ProcFile(pid, "cmdline");
              std::replace(name.begin(), name.end(), '\0', ' ');
              const size_t type = name.find("--type=");
              names_[pid] =
                  type == std::string::npos
                      ? std::string("browser")
                      : name.substr(type, name.find(' ', type) - type);
            }
          }
          break;
        }
      }
    }
    peak_browser_ = std::max(peak_browser_, browser);
#if defined(__SANITIZE_ADDRESS__)
    // Freed blocks wait in the sanitizer's quarantine, which the resident
    // size counts; the live heap is what the engine holds.
    const int64_t self =
        static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const int64_t self = RssOf(getpid());
#endif
    peak_self_ = std::max(peak_self_, self);
  }
  const pid_t browser_;
  int64_t base_browser_ = 0;
  int64_t base_self_ = 0;
  // Written by the sampling thread only; read after Stop.
  bool baseline_ = false;
  std::map<pid_t, int64_t> first_rss_;
  std::map<pid_t, int64_t> growth_;
  std::map<pid_t, std::string> names_;
  int64_t peak_browser_ = 0;
  int64_t peak_self_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable wake_;
  std::thread thread_;
};

// A 1 GB answer (64 MB outside the soak run) reaches the page whole and in
// order while neither the engine nor the browser holds more than a window of
// it.
TEST_F(ChromiumEngineTest, AGigabyteAnswerStreamsInBoundedMemory) {
  const uint64_t kSize =
      tsq_testing::SoakSize(uint64_t{64} << 20, uint64_t{1} << 30);
  // The browser's processes grow by some 30 MB over the first few hundred
  // megabytes read at full speed, as much for a 256 MB read as for 1 GB
  // (while the page's script heap grows by 3 MB): its allocators settling
  // at their working size, not the body. A warm-up that long measures what
  // the transfer itself holds.
  const uint64_t kWarmUp = std::min(kSize, uint64_t{256} << 20);
  // The engine and the browser each hold at most a window of the body.
  constexpr int64_t kBound = int64_t{64} << 20;
  // One buffer, read into again and again, so that the page itself leaves
  // no garbage behind for the browser's memory to show.
  Eval(R"(window.readAll = async (size) => {
    const r = await fetch('https://velkor-shell/generated?size=' + size);
    const reader = r.body.getReader({mode: 'byob'});
    let buffer = new ArrayBuffer(1 << 20);
    let h = 0, n = 0;
    for (;;) {
      const {done, value} = await reader.read(new Uint8Array(buffer));
      if (done) break;
      for (let i = 0; i < value.length; ++i)
        h = (Math.imul(h, 31) + value[i]) >>> 0;
      n += value.length;
      buffer = value.buffer;
    }
    return [r.status, n, h];
  }, 0)");
  // The same path once at a smaller size first: what the browser grows by
  // whatever the size (a warm script engine, its allocators and spare
  // processes settled) is not held by the transfer.
  EXPECT_EQ(Eval("readAll(" + std::to_string(kWarmUp) + ")", 60 * 1000),
            nlohmann::json({200, kWarmUp, GeneratedChecksum(kWarmUp)}));
  MemorySampler memory(backend().process()->pid());
  const nlohmann::json got =
      Eval("readAll(" + std::to_string(kSize) + ")", 5 * 60 * 1000);
  memory.Stop();
  EXPECT_EQ(got, nlohmann::json({200, kSize, GeneratedChecksum(kSize)}));
  EXPECT_LT(memory.self_growth(), kBound);
  EXPECT_LT(memory.browser_growth(), kBound) << memory.growths();
  RecordProperty("engine_growth_mb",
                 std::to_string(memory.self_growth() >> 20));
  RecordProperty("browser_growth_mb",
                 std::to_string(memory.browser_growth() >> 20));
  std::cout << "engine grew " << (memory.self_growth() >> 20) << " MB, browser "
            << memory.growths() << "\n";
}

// The checksum of |size| bytes of the page's pattern(1 MiB), repeated.
uint32_t RepeatedPatternChecksum(uint64_t size) {
  const std::string chunk = Pattern(1 << 20);
  uint32_t h = 0;
  for (uint64_t done = 0; done < size; done += chunk.size()) {
    for (unsigned char b : chunk)
      h = h * 31 + b;
  }
  return h;
}

// The browser sizes its Blob store (what it may keep in memory, what it may
// page to disk) only once its start counts as complete: a page gone idle, or
// minutes later. Until then a Blob of more than about 500 MB was refused and
// could never be read or sent, so the app's first large save failed. The
// store records making its folder on disk when it works out its size.
TEST_F(ChromiumEngineTest, TheBlobStoreIsSizedOnceTheEngineHasStarted) {
  // A page loaded at once after the first leaves no time to go idle.
  browser_->GetMainFrame()->LoadURL(std::string(kAppUrl) + "second");
  ASSERT_TRUE(RunUntil([&] {
    return client_->Has(std::string("OnLoadEnd ") + kAppUrl + "second 200");
  }));
  const devtools::Reply histogram =
      backend().process()->browser_session().Call(
          "Browser.getHistogram",
          {{"name", "Storage.Blob.CreateDirectoryResult"}});
  ASSERT_TRUE(histogram.ok()) << histogram.error_message;
  EXPECT_NE(devtools::FindField(histogram.result, "histogram"), nullptr);
}

// A gigabyte saved through fetch with a Blob and through XHR with an
// ArrayBuffer (64 MB outside the soak run) reaches the handler as a stream
// read while it arrives, never through the pipe: the engine holds no more
// than a window of it (nor the browser, for the Blob), the answer is the
// handler's, and the small calls meanwhile are timed.
TEST_F(ChromiumEngineTest, AGigabyteUploadStreamsInBoundedMemory) {
  const uint64_t kSize =
      tsq_testing::SoakSize(uint64_t{64} << 20, uint64_t{1} << 30);
  constexpr int64_t kBound = int64_t{64} << 20;
  ASSERT_TRUE(SetInterceptedUrls(browser_, {"https://velkor-shell/*"}));
  // A new document gets a key, and the URLs its uploads may go to.
  browser_->GetMainFrame()->LoadURL(std::string(kAppUrl) + "second");
  ASSERT_TRUE(RunUntil([&] {
    return client_->Has(std::string("OnLoadEnd ") + kAppUrl + "second 200");
  }));
  Eval(R"(window.prepare = (size) => {
    const chunk = pattern(1 << 20);
    const parts = [];
    for (let at = 0; at < size; at += chunk.length) parts.push(chunk);
    window.blob = new Blob(parts);
    window.bytes = new Uint8Array(size);
    for (let at = 0; at < size; at += chunk.length) bytes.set(chunk, at);
    return [blob.size, bytes.length];
  };
  window.viaFetch = async () => {
    const r = await fetch('https://velkor-shell/counted',
                          {method: 'POST', body: blob});
    return [r.status, await r.json(), r.headers.get('Content-Type')];
  };
  window.viaXhr = () => new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    const states = [];
    let progress = 0;
    xhr.onreadystatechange = () => states.push(xhr.readyState);
    xhr.upload.onprogress = (e) => { progress = e.loaded; };
    xhr.onloadend = () => resolve([xhr.status, JSON.parse(xhr.responseText),
                                   xhr.getResponseHeader('content-type'),
                                   progress, states[states.length - 1]]);
    xhr.open('POST', 'https://velkor-shell/counted');
    xhr.send(bytes.buffer);
  });
  // The round trip of a small call, in milliseconds, while |work| runs.
  window.smallCalls = async (work) => {
    const times = [];
    let done = false;
    const start = performance.now();
    let took = 0;
    const running = work().finally(() => {
      took = performance.now() - start;
      done = true;
    });
    do {
      const t = performance.now();
      await fetch('https://velkor-shell/echo');
      times.push(performance.now() - t);
    } while (!done);
    times.sort((a, b) => a - b);
    return [await running, times[times.length >> 1], times.length, took];
  };
  0)");
  EXPECT_EQ(Eval("prepare(" + std::to_string(kSize) + ")", 5 * 60 * 1000),
            nlohmann::json({kSize, kSize}));
  const nlohmann::json idle =
      Eval("smallCalls(() => new Promise((r) => setTimeout(r, 500)))");
  const nlohmann::json counted = {kSize, RepeatedPatternChecksum(kSize)};

  MemorySampler fetch_memory(backend().process()->pid());
  const nlohmann::json fetched = Eval("smallCalls(viaFetch)", 10 * 60 * 1000);
  fetch_memory.Stop();
  MemorySampler memory(backend().process()->pid());
  const nlohmann::json sent = Eval("smallCalls(viaXhr)", 10 * 60 * 1000);
  memory.Stop();
  ASSERT_TRUE(fetched.is_array() && fetched.size() == 4) << fetched;
  ASSERT_TRUE(sent.is_array() && sent.size() == 4) << sent;
  EXPECT_EQ(fetched[0], nlohmann::json({200, counted, "application/json"}));
  EXPECT_EQ(sent[0],
            nlohmann::json({200, counted, "application/json", kSize, 4}));
  EXPECT_LT(fetch_memory.self_growth(), kBound);
  EXPECT_LT(fetch_memory.browser_growth(), kBound) << fetch_memory.growths();
  EXPECT_LT(memory.self_growth(), kBound);
  // XHR, like fetch, takes its copy of an in-memory body when it is sent
  // (a page may change its buffer right after), so the page's process holds
  // that copy while the Blob store takes it in; the store keeps a Blob of
  // 64 MB in the browser's memory, and of one of 1 GB some tens of MB
  // (12-76 MB measured). So the body is held twice at most. Sent as it is, it
  // was held 7.6 times at 64 MB; made in pieces, the store kept every piece
  // in memory.
  EXPECT_LT(memory.browser_growth(), static_cast<int64_t>(kSize) * 2 + kBound)
      << memory.growths();
  std::cout << "fetch of a Blob: engine grew "
            << (fetch_memory.self_growth() >> 20) << " MB, browser "
            << fetch_memory.growths() << "\n";
  RecordProperty("engine_growth_mb",
                 std::to_string(memory.self_growth() >> 20));
  RecordProperty("browser_growth_mb",
                 std::to_string(memory.browser_growth() >> 20));
  std::cout << "XHR of an ArrayBuffer of " << (kSize >> 20)
            << " MB: engine grew " << (memory.self_growth() >> 20)
            << " MB, browser " << memory.growths() << "; small call median "
            << idle[1] << " ms idle, " << fetched[1] << " ms during fetch ("
            << fetched[2] << " calls), " << sent[1] << " ms during XHR ("
            << sent[2] << " calls); fetch took " << fetched[3] << " ms, XHR "
            << sent[3] << " ms\n";
}

// Only the main frame's document holds an upload key: a sandboxed frame of
// the app's own document and a frame of another origin send their large
// bodies the paused way, never as a stream of the upload route.
TEST_F(ChromiumEngineTest, SubFramesLargeBodiesKeepThePausedPath) {
  ASSERT_TRUE(SetInterceptedUrls(browser_, {"https://velkor-shell/*"}));
  browser_->GetMainFrame()->LoadURL(std::string(kAppUrl) + "second");
  ASSERT_TRUE(RunUntil([&] {
    return client_->Has(std::string("OnLoadEnd ") + kAppUrl + "second 200");
  }));
  const std::string post = kLargePostScript;
  // Each frame as the attributes that make it: its origin is not one the
  // handler lets in, as before.
  const std::vector<std::string> frames = {
      "frame.src = 'https://other.test/large-post'",
      "frame.sandbox = 'allow-scripts'; frame.srcdoc = " +
          nlohmann::json("<script>" + post + "</script>").dump(),
      "frame.src = 'https://other.test/large-post'"};
  for (const std::string& frame : frames) {
    SCOPED_TRACE(frame);
    ASSERT_EQ(Eval(R"(window.posted = new Promise((done) => {
      addEventListener('message', (e) => {
        if (String(e.data).startsWith('posted')) done(e.data);
      });
    });
    { const frame = document.createElement('iframe');
      )" + frame + R"(;
      document.body.appendChild(frame); }
    0)"),
              0);
    EXPECT_EQ(Eval("posted"), "posted failed");
    EXPECT_EQ(server_->streamed_count(), 0);
  }
  // The main frame's own large body takes the upload route.
  EXPECT_EQ(Eval(post.substr(0, post.find(".then(t"))), "[307200,0]");
  EXPECT_EQ(server_->streamed_count(), 1);
}

// A sub-frame is outside input: its body on the paused path, however large,
// gets the answer a small one gets (for a frame the handler does not let in,
// the same refusal) within the usual wait, and the app's own calls keep
// being answered, those made while the frame's is on its way and one after.
TEST_F(ChromiumEngineTest, SubFramesLargeBodiesHoldUpNoOtherRequest) {
  ASSERT_TRUE(SetInterceptedUrls(browser_, {"https://velkor-shell/*"}));
  browser_->GetMainFrame()->LoadURL(std::string(kAppUrl) + "second");
  ASSERT_TRUE(RunUntil([&] {
    return client_->Has(std::string("OnLoadEnd ") + kAppUrl + "second 200");
  }));
  // Each frame as the attributes that make it, for a body of |bytes|.
  const std::vector<std::pair<
      std::string, std::function<std::string(uint64_t bytes, bool xhr)>>>
      frames = {
          {"cross-origin",
           [](uint64_t bytes, bool xhr) {
             return "frame.src = 'https://other.test/large-post?bytes=" +
                    std::to_string(bytes) + (xhr ? "&xhr" : "") + "'";
           }},
          {"sandboxed",
           [](uint64_t bytes, bool xhr) {
             return "frame.sandbox = 'allow-scripts'; frame.srcdoc = " +
                    nlohmann::json("<script>" + LargePostScript(bytes, xhr) +
                                   "</script>")
                        .dump();
           }},
          {"same-origin",
           [](uint64_t bytes, bool xhr) {
             return std::string("frame.src = '") + kAppUrl +
                    "large-post?bytes=" + std::to_string(bytes) +
                    (xhr ? "&xhr" : "") + "'";
           }},
      };
  // The frame's answer, and the app's calls from when the frame said it was
  // sending until its answer came (a frame's messages arrive in order): the
  // texts they got and the slowest one's time in milliseconds.
  auto post = [&](const std::string& frame) {
    const nlohmann::json started = Eval(R"(
    document.querySelectorAll('iframe').forEach((f) => f.remove());
    window.posted = new Promise((done) => {
      const seen = (e) => {
        if (!String(e.data).startsWith('posted')) return;
        removeEventListener('message', seen);
        done(e.data);
      };
      addEventListener('message', seen);
    });
    window.during = new Promise((done) => {
      const seen = async (e) => {
        if (e.data !== 'sending') return;
        removeEventListener('message', seen);
        let answered = false;
        posted.then(() => { answered = true; });
        const texts = new Set();
        let slowest = 0;
        do {
          const start = performance.now();
          texts.add(await fetch('https://velkor-shell/echo')
                        .then((r) => r.text(), () => 'failed'));
          slowest = Math.max(slowest, performance.now() - start);
        } while (!answered);
        done([[...texts].join(), slowest]);
      };
      addEventListener('message', seen);
    });
    { const frame = document.createElement('iframe');
      )" + frame + R"(;
      document.body.appendChild(frame); }
    0)");
    EXPECT_EQ(started, 0);
    const nlohmann::json during = Eval("during");
    return nlohmann::json::array({Eval("posted"), during});
  };
  double slowest = 0;
  for (const bool xhr : {false, true}) {
    for (const auto& [kind, frame] : frames) {
      SCOPED_TRACE(kind + (xhr ? " XHR" : " fetch"));
      // What a body under the engine's limits gets.
      const nlohmann::json small = post(frame(300 << 10, xhr));
      ASSERT_TRUE(small[1].is_array()) << small;
      ASSERT_EQ(small[1][0], "GET:") << small;
      // The body comes some 7.3 times over in its paused request's event.
      // At 12 MB that is past the protocol client's limit, lowered for this
      // test to 64 MB from 1 GB: the request fails, alone. That limit ended
      // the connection, and with it the browser, before.
      for (const uint64_t bytes :
           {uint64_t{1} << 20, uint64_t{8} << 20, uint64_t{12} << 20}) {
        SCOPED_TRACE(std::to_string(bytes >> 20) + " MB");
        const nlohmann::json large = post(frame(bytes, xhr));
        ASSERT_TRUE(large[1].is_array()) << large;
        EXPECT_EQ(large[0], bytes > (8 << 20) ? nlohmann::json("posted failed")
                                              : small[0]);
        EXPECT_EQ(large[1][0], "GET:");
        slowest = std::max(slowest, large[1][1].get<double>());
        EXPECT_EQ(Eval("fetch('https://velkor-shell/echo')"
                       ".then((r) => r.text(), () => 'failed')"),
                  "GET:");
      }
    }
  }
  // An 8 MB body takes seconds to cross on this path in a sanitizer build
  // (most of it in the browser), and the calls meanwhile wait: measured, not
  // bounded here.
  std::cout << "the app's slowest call beside a frame's large body: " << slowest
            << " ms\n";
  RecordProperty("slowest_call_ms", std::to_string(slowest));
  EXPECT_EQ(server_->streamed_count(), 0);
  EXPECT_TRUE(backend().process()->client()->IsConnected());
}

// The upload route takes a request only with the live key of the main
// frame's current document: without one, with a wrong one, or with the key
// of the document before a navigation (from the new document, or replayed
// whole by another local process) it is refused before its body is read,
// and the handler sees nothing of it.
TEST_F(ChromiumEngineTest, TheUploadRouteTakesOnlyTheCurrentDocumentsKey) {
  ASSERT_TRUE(SetInterceptedUrls(browser_, {"https://velkor-shell/*"}));
  // Loads |page| in the main frame, a new document whatever the last one.
  auto load = [&](const std::string& page) {
    Eval("window.leaving = true");
    browser_->GetMainFrame()->LoadURL(std::string(kAppUrl) + page);
    return EvalUntil(
        "[typeof window.leaving, document.readyState]",
        [](const nlohmann::json& state) {
          return state == nlohmann::json({"undefined", "complete"});
        });
  };
  ASSERT_TRUE(load("second"));
  // The key and the route's port, seen by the test's own script in the
  // page while the page's large body takes the route.
  const nlohmann::json seen = Eval(R"((async () => {
    const set = Headers.prototype.set;
    let key = '';
    Headers.prototype.set = function(name, value) {
      if (String(name).toLowerCase() === 'x-tsq-upload-key') key = value;
      return set.apply(this, arguments);
    };
    let status = 0;
    try {
      const r = await fetch('https://velkor-shell/counted', {method: 'POST',
          body: new Blob([new Uint8Array(1 << 20)])});
      status = r.status;
      await r.text();
    } finally {
      Headers.prototype.set = set;
    }
    const route = performance.getEntriesByType('resource')
        .map((e) => new URL(e.name)).find((u) => u.hostname === '127.0.0.1');
    return [status, key, route ? Number(route.port) : 0];
  })())");
  ASSERT_TRUE(seen.is_array() && seen.size() == 3);
  ASSERT_EQ(seen[0], 200);
  const std::string old_key = seen[1].get<std::string>();
  const int port = seen[2].get<int>();
  ASSERT_EQ(old_key.size(), 64u) << "no key seen";
  ASSERT_NE(port, 0);
  ASSERT_EQ(server_->streamed_count(), 1);

  // A request of a 1 MB body with |headers|; only its head is sent first,
  // so that a refusal shows it came before the body was read.
  const std::string body(1 << 20, '\0');
  auto post = [&](const std::string& headers) {
    auto client = std::make_unique<devtools::LoopbackHttpClient>(
        static_cast<uint16_t>(port));
    client->Send(devtools::LoopbackHttpClient::Head(
        "POST", "/counted",
        "Content-Length: " + std::to_string(body.size()) + "\r\n" +
            "X-Tsq-Upload-Origin: https://velkor-shell\r\n" + headers));
    return client;
  };
  auto refused = [&](const std::string& headers) {
    return post(headers)->ReadAnswer().status;
  };
  const std::string live = "X-Tsq-Upload-Key: " + old_key + "\r\n";
  EXPECT_EQ(refused(""), 403) << "no key";
  EXPECT_EQ(refused("X-Tsq-Upload-Key: " + std::string(64, '7') + "\r\n"), 403)
      << "a wrong key";
  EXPECT_EQ(refused("X-Tsq-Upload-Key: " + old_key.substr(0, 63) + "\r\n"), 403)
      << "a key cut short";
  EXPECT_EQ(server_->streamed_count(), 1);
  {
    // While the document lives, its key lets the whole request through.
    std::unique_ptr<devtools::LoopbackHttpClient> client = post(live);
    ASSERT_TRUE(client->Send(body));
    EXPECT_EQ(client->ReadAnswer().status, 200);
    EXPECT_EQ(server_->streamed_count(), 2);
  }

  ASSERT_TRUE(load(""));
  // The same request replayed by a local process after the navigation.
  EXPECT_EQ(refused(live), 403) << "the previous document's key, replayed";
  // The new document, holding the old key, sends it itself.
  EXPECT_EQ(Eval("fetch('http://127.0.0.1:" + std::to_string(port) +
                 "/counted', {method: 'POST', headers: {'X-Tsq-Upload-Key': " +
                 nlohmann::json(old_key).dump() +
                 ", 'X-Tsq-Upload-Origin': 'https://velkor-shell'},"
                 " body: new Blob([new Uint8Array(1 << 20)])})"
                 ".then(r => r.status, e => 'failed')"),
            403)
      << "the previous document's key, from the new document";
  EXPECT_EQ(server_->streamed_count(), 2);
  // The new document's own key still works.
  EXPECT_EQ(Eval("fetch('https://velkor-shell/counted', {method: 'POST',"
                 " body: new Blob([new Uint8Array(1 << 20)])})"
                 ".then(r => r.status)"),
            200);
  EXPECT_EQ(server_->streamed_count(), 3);
}

TEST_F(ChromiumEngineTest, RangeReadsGetTheirBytesOnly) {
  nlohmann::json result = Eval(R"((async () => {
    const out = [];
    for (const range of ['bytes=10-19', 'bytes=990-999', 'bytes=5-2000',
                         'bytes=2000-2001']) {
      const r = await fetch('https://velkor-shell/ranged',
                            {headers: {Range: range}});
      const bytes = await r.arrayBuffer();
      out.push([r.status, r.headers.get('Content-Range'), bytes.byteLength,
                checksum(bytes)]);
    }
    return out;
  })())");
  const std::string resource = Pattern(1000);
  auto row = [&](size_t first, size_t last) {
    const std::string part = resource.substr(first, last - first + 1);
    return nlohmann::json::array({206,
                                  "bytes " + std::to_string(first) + "-" +
                                      std::to_string(last) + "/1000",
                                  part.size(), Checksum(part)});
  };
  EXPECT_EQ(
      result,
      nlohmann::json::array(
          {row(10, 19), row(990, 999), row(5, 999), {416, nullptr, 0, 0}}));
}

}  // namespace
}  // namespace tsq_platform::cef_engine
