// Requests of a real page answered through Fetch interception.

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/devtools/loopback_stream_server.h"
#include "platform/devtools/test/browser_test_page.h"
#include "platform/devtools/test/byte_pattern.h"

namespace tsq_platform::devtools {
namespace {

using ::testing::Contains;

constexpr char kPage[] = R"(<!doctype html><title>fetch test</title>
<script>
// The checksum the test computes on its side as well.
function checksum(buffer) {
  const bytes = new Uint8Array(buffer);
  let h = 0;
  for (let i = 0; i < bytes.length; ++i) h = (Math.imul(h, 31) + bytes[i]) >>> 0;
  return h;
}
function pattern(size) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; ++i) bytes[i] = (i * 7 + (i >> 9)) & 255;
  return bytes;
}
</script>)";

// Lets the app's origin call the API host with any method and header.
bool AnswerPreflight(const PausedRequest& request,
                     const FetchInterceptor& interceptor) {
  if (!IsCorsPreflight(request))
    return false;
  interceptor.Fulfill(request.request_id, 204, BrowserTestPage::CorsHeaders(),
                      "");
  return true;
}

class FetchBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LaunchOptions options;
    options.headed = false;
    std::string error;
    ASSERT_TRUE(page_.Start(options, &error)) << error;
    page_.ServeHtml(std::string(kAppOrigin) + "/", kPage);
    ASSERT_TRUE(page_.Load(std::string(kAppOrigin) + "/", &error)) << error;
  }

  BrowserTestPage page_;
};

TEST_F(FetchBrowserTest, EveryMethodAndItsPreflightReachTheInterceptor) {
  page_.SetHandler(
      [](const PausedRequest& request, const FetchInterceptor& interceptor) {
        if (request.url != std::string(kApiOrigin) + "/echo")
          return false;
        HeaderList headers = BrowserTestPage::CorsHeaders();
        // No caching, so every request is preflighted and seen here.
        headers.emplace_back("Access-Control-Max-Age", "0");
        if (IsCorsPreflight(request)) {
          interceptor.Fulfill(request.request_id, 204, headers, "");
          return true;
        }
        headers.emplace_back("X-Method", request.method);
        interceptor.Fulfill(request.request_id, 200, headers,
                            request.method + ":" + request.post_data);
        return true;
      });
  nlohmann::json results = page_.Eval(R"((async () => {
    const out = [];
    for (const m of ['GET', 'POST', 'PUT', 'DELETE', 'PATCH', 'HEAD',
                     'OPTIONS']) {
      const init = {method: m, headers: {'X-Test': '1'}};
      if (m !== 'GET' && m !== 'HEAD') init.body = 'body-' + m;
      const r = await fetch('https://api.example/echo', init);
      out.push([m, r.status, r.headers.get('X-Method'), await r.text()]);
    }
    const xhr = new XMLHttpRequest();
    xhr.open('POST', '/same-origin', false);
    xhr.send('caf\u00e9');
    out.push(['XHR', xhr.status, null, xhr.responseText]);
    return out;
  })())");
  // A fulfilled body reaches the page even for HEAD: the browser does not
  // drop it, so whoever answers HEAD must leave the body out.
  EXPECT_EQ(results, nlohmann::json::parse(R"([
    ["GET", 200, "GET", "GET:"],
    ["POST", 200, "POST", "POST:body-POST"],
    ["PUT", 200, "PUT", "PUT:body-PUT"],
    ["DELETE", 200, "DELETE", "DELETE:body-DELETE"],
    ["PATCH", 200, "PATCH", "PATCH:body-PATCH"],
    ["HEAD", 200, "HEAD", "HEAD:"],
    ["OPTIONS", 200, "OPTIONS", "OPTIONS:body-OPTIONS"],
    ["XHR", 404, null, "not found"]])"));

  std::vector<std::string> preflighted;
  std::string same_origin_body;
  for (const PausedRequest& request : page_.requests()) {
    if (IsCorsPreflight(request)) {
      preflighted.push_back(
          *FindHeader(request.headers, "Access-Control-Request-Method"));
      EXPECT_EQ(FindHeader(request.headers, "Origin"), kAppOrigin);
    }
    if (request.url == std::string(kAppOrigin) + "/same-origin")
      same_origin_body = request.post_data;
  }
  for (const char* method :
       {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"}) {
    EXPECT_THAT(preflighted, Contains(method));
  }
  EXPECT_EQ(same_origin_body, "caf\xc3\xa9");
}

TEST_F(FetchBrowserTest, BinaryUploadOfFiveMegabytesArrivesExact) {
  const size_t kSize = 5 << 20;
  page_.SetHandler([&](const PausedRequest& request,
                       const FetchInterceptor& interceptor) {
    if (request.url != std::string(kApiOrigin) + "/upload")
      return false;
    if (AnswerPreflight(request, interceptor))
      return true;
    interceptor.Fulfill(request.request_id, 200, BrowserTestPage::CorsHeaders(),
                        std::to_string(request.post_data.size()));
    return true;
  });
  nlohmann::json result = page_.Eval(R"((async () => {
    const r = await fetch('https://api.example/upload', {
      method: 'POST', body: pattern(5 << 20),
      headers: {'Content-Type': 'application/octet-stream'}});
    return await r.text();
  })())");
  EXPECT_EQ(result, std::to_string(kSize));
  const PausedRequest* upload = nullptr;
  std::vector<PausedRequest> requests = page_.requests();
  for (const PausedRequest& request : requests) {
    if (request.method == "POST" && request.url.ends_with("/upload"))
      upload = &request;
  }
  ASSERT_NE(upload, nullptr);
  EXPECT_TRUE(upload->post_data_complete);
  EXPECT_TRUE(upload->post_data == Pattern(kSize)) << "bodies differ";
}

// A paused request whose event is past the client's limit (a page's upload
// comes some 7.7 times over in it) fails, and everything else goes on: the
// browser ended with the pipe before, and with it every page. The real
// browser's event is read by its ends, so this also holds the client to the
// order in which the browser writes its fields.
TEST(FetchLimitBrowserTest, ARequestPastTheLimitFailsAndTheBrowserGoesOn) {
  LaunchOptions options;
  options.headed = false;
  options.max_message_size = size_t{4} << 20;
  BrowserTestPage page;
  std::string error;
  ASSERT_TRUE(page.Start(options, &error)) << error;
  page.ServeHtml(std::string(kAppOrigin) + "/", kPage);
  ASSERT_TRUE(page.Load(std::string(kAppOrigin) + "/", &error)) << error;
  page.SetHandler([&](const PausedRequest& request,
                      const FetchInterceptor& interceptor) {
    if (AnswerPreflight(request, interceptor))
      return true;
    interceptor.Fulfill(request.request_id, 200, BrowserTestPage::CorsHeaders(),
                        std::to_string(request.post_data.size()));
    return true;
  });
  // Each size's answer: the body's length as the handler saw it, or failed.
  const nlohmann::json result = page.Eval(R"((async () => {
    const post = (size) => fetch('https://api.example/upload', {
        method: 'POST', body: pattern(size),
        headers: {'Content-Type': 'application/octet-stream'}})
      .then((r) => r.text(), () => 'failed');
    return [await post(100 << 10), await post(4 << 20), await post(4 << 20),
            await post(100 << 10)];
  })())");
  EXPECT_EQ(result, nlohmann::json({std::to_string(100 << 10), "failed",
                                    "failed", std::to_string(100 << 10)}));
  EXPECT_EQ(page.client()->oversized_message_count(), 2u);
  EXPECT_TRUE(page.client()->IsConnected());
}

TEST_F(FetchBrowserTest, NoContentWithABodyAndRangeReads) {
  const std::string resource = Pattern(1000);
  page_.SetHandler([&](const PausedRequest& request,
                       const FetchInterceptor& interceptor) {
    if (AnswerPreflight(request, interceptor))
      return true;
    HeaderList headers = BrowserTestPage::CorsHeaders();
    if (request.url.ends_with("/no-content")) {
      interceptor.Fulfill(request.request_id, 204, headers,
                          "{\"success\":true}");
      return true;
    }
    if (request.url.ends_with("/ranged")) {
      std::optional<std::string> range = FindHeader(request.headers, "Range");
      size_t first = 0;
      size_t last = 0;
      if (!range ||
          sscanf(range->c_str(), "bytes=%zu-%zu", &first, &last) != 2 ||
          last < first || last >= resource.size()) {
        interceptor.Fulfill(request.request_id, 416, headers, "");
        return true;
      }
      headers.emplace_back("Content-Range",
                           "bytes " + std::to_string(first) + "-" +
                               std::to_string(last) + "/" +
                               std::to_string(resource.size()));
      interceptor.Fulfill(request.request_id, 206, headers,
                          resource.substr(first, last - first + 1));
      return true;
    }
    return false;
  });
  nlohmann::json result = page_.Eval(R"((async () => {
    const empty = await fetch('https://api.example/no-content',
                              {method: 'POST', body: 'x'});
    const out = {noContent: [empty.status, await empty.text()]};
    for (const range of ['bytes=10-19', 'bytes=990-999', 'bytes=5-2000']) {
      const r = await fetch('https://api.example/ranged',
                            {headers: {Range: range}});
      const bytes = new Uint8Array(await r.arrayBuffer());
      out[range] = [r.status, r.headers.get('Content-Range'),
                    bytes.length, checksum(bytes)];
    }
    return out;
  })())");
  // The body of a 204 reaches the page; the shell's services rely on it.
  EXPECT_EQ(result["noContent"],
            nlohmann::json::parse(R"([204, "{\"success\":true}"])"));
  EXPECT_EQ(result["bytes=10-19"],
            nlohmann::json({206, "bytes 10-19/1000", 10,
                            Checksum(resource.substr(10, 10))}));
  EXPECT_EQ(result["bytes=990-999"],
            nlohmann::json({206, "bytes 990-999/1000", 10,
                            Checksum(resource.substr(990, 10))}));
  EXPECT_EQ(result["bytes=5-2000"][0], 416);
}

TEST_F(FetchBrowserTest, LargeBodiesStreamThroughTheLoopbackServer) {
  std::string error;
  std::unique_ptr<LoopbackStreamServer> server =
      LoopbackStreamServer::Start(&error);
  ASSERT_TRUE(server) << error;
  char folder[] = "/tmp/tsq-stream-browser-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/large.bin";
  const size_t kSize = 24 << 20;
  const std::string content = Pattern(kSize);
  std::ofstream(path, std::ios::binary) << content;

  page_.SetHandler([&](const PausedRequest& request,
                       const FetchInterceptor& interceptor) {
    if (AnswerPreflight(request, interceptor))
      return true;
    HeaderList headers = BrowserTestPage::CorsHeaders();
    std::string body_error;
    if (request.url.ends_with("/large")) {
      headers.emplace_back("Content-Type", "application/octet-stream");
      server->Route(interceptor, request.request_id,
                    {200, headers, MakeFileBody(path, 0, -1, &body_error)});
      return true;
    }
    if (request.url.ends_with("/large-range")) {
      headers.emplace_back("Content-Range",
                           "bytes 1048576-2097151/" + std::to_string(kSize));
      server->Route(
          interceptor, request.request_id,
          {206, headers, MakeFileBody(path, 1 << 20, 1 << 20, &body_error)});
      return true;
    }
    return false;
  });
  nlohmann::json result = page_.Eval(R"((async () => {
    const whole = await fetch('https://api.example/large');
    const wholeBytes = await whole.arrayBuffer();
    const part = await fetch('https://api.example/large-range',
                             {headers: {Range: 'bytes=1048576-2097151'}});
    const partBytes = await part.arrayBuffer();
    return {url: whole.url, status: whole.status,
            size: wholeBytes.byteLength, sum: checksum(wholeBytes),
            partStatus: part.status, partRange: part.headers.get('Content-Range'),
            partSize: partBytes.byteLength, partSum: checksum(partBytes)};
  })())");
  // The page sees the intercepted URL, not the loopback one.
  EXPECT_EQ(result["url"], std::string(kApiOrigin) + "/large");
  EXPECT_EQ(result["status"], 200);
  EXPECT_EQ(result["size"], kSize);
  EXPECT_EQ(result["sum"], Checksum(content));
  EXPECT_EQ(result["partStatus"], 206);
  EXPECT_EQ(result["partRange"],
            "bytes 1048576-2097151/" + std::to_string(kSize));
  EXPECT_EQ(result["partSize"], 1 << 20);
  EXPECT_EQ(result["partSum"], Checksum(content.substr(1 << 20, 1 << 20)));
  EXPECT_EQ(server->pending_count(), 0u);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tsq_platform::devtools
