/*
 * Tests what the base does on behalf of its handlers: preflight answers, method recognition,
 * shared headers, cancelled opens and the refusal to skip. ImmediateHandler has a fixed body and a
 * fixed clock and counts its opens, which shows whether the base passed a request on. BareHandler
 * overrides only Cancel and so exposes the defaults. Some tests send a whole request through
 * DriveRequest and inspect the HandlerAnswer, while others call a single method directly.
 */
#include "shell/resource_handler/resource_handler_base.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/core/test/log_capture.h"
#include "shell/resource_handler/http_response_buffer.h"
#include "shell/resource_handler/test/resource_handler_driver.h"

namespace tsq_shell {
namespace {

using test::DriveRequest;
using test::HandlerAnswer;
using test::MakeRequest;
using ::testing::HasSubstr;

// This number and the text below are the same instant and must be changed together.
constexpr time_t kNow = 1646661909;  // Mon, 07 Mar 2022 14:05:09 GMT
constexpr char kNowText[] = "Mon, 07 Mar 2022 14:05:09 GMT";
constexpr char kUrl[] = "https://velkor-shell/api/test?method=x";

// Answers at once with "hello", as the shell's handlers do.
class ImmediateHandler : public ResourceHandlerBase {
 public:
  // Stays 0 when the base answers or cancels a request by itself.
  int open_calls = 0;

  bool OpenResponseInternal(CefRefPtr<CefRequest>,
                            bool& handle_request,
                            CefRefPtr<CefCallback>) override {
    ++open_calls;
    handle_request = true;
    // Filled before returning, because a true handle_request lets the headers and reads follow at
    // once.
    buffer_.SetStringData("hello");
    return true;
  }
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString&) override {
    test::AnswerFromBuffer(this, buffer_, 200, response, response_length);
  }
  bool Read(void* data_out,
            int bytes_to_read,
            int& bytes_read,
            CefRefPtr<CefResourceReadCallback>) override {
    // At the end of the body the buffer returns false with a count of 0, which is also how Read
    // reports that the answer is complete.
    return buffer_.ReadResponse(data_out, bytes_to_read, &bytes_read);
  }
  void Cancel() override {}
  // Fixed, so that Date and Expires can be compared with kNowText.
  time_t GetCurrentTime() override { return kNow; }

 private:
  HttpResponseBuffer buffer_;

  IMPLEMENT_REFCOUNTING(ImmediateHandler);
};

// A handler that opens nothing itself.
class BareHandler : public ResourceHandlerBase {
 public:
  void Cancel() override {}

 private:
  IMPLEMENT_REFCOUNTING(BareHandler);
};

// The cases vary the spelling of the method and which headers are present. Method names match in
// any case, but header names do not: a lower-case "origin" gives the same empty origin as no
// header at all.
TEST(ResourceHandlerBaseTest, PreflightIsAnsweredWithoutTheHandler) {
  struct Case {
    const char* what;
    const char* method;
    CefRequest::HeaderMap headers;
    std::string origin;
    std::string allow_headers;  // "" when the header must be absent
  } cases[] = {
      {"origin and requested headers",
       "OPTIONS",
       {{"Origin", "https://app.example"},
        {"Access-Control-Request-Headers", "content-type,x-a"}},
       "https://app.example",
       "content-type,x-a"},
      {"no requested headers",
       "options",
       {{"Origin", "https://app.example"}},
       "https://app.example",
       ""},
      {"no origin", "Options", {}, "", ""},
      {"origin header in another case is not found",
       "OPTIONS",
       {{"origin", "https://app.example"}},
       "",
       ""},
  };
  for (const Case& c : cases) {
    CefRefPtr<ImmediateHandler> handler = new ImmediateHandler();
    HandlerAnswer answer =
        DriveRequest(handler, MakeRequest(kUrl, c.method, c.headers));
    EXPECT_TRUE(answer.opened) << c.what;
    EXPECT_TRUE(answer.handle_request) << c.what;
    // The base returns before OpenResponseInternal, so the concrete handler never learns of a
    // preflight.
    EXPECT_EQ(handler->open_calls, 0) << c.what;
    EXPECT_EQ(answer.status, 200) << c.what;
    EXPECT_EQ(answer.response_length, 0) << c.what;
    EXPECT_EQ(answer.body, "") << c.what;
    EXPECT_EQ(answer.mime_type, "") << c.what;
    // The whole map is compared, so an extra header, such as Cache-Control from the ordinary
    // answers, would fail the test as well. The allow-origin entry is expected even when its value
    // is empty.
    CefResponse::HeaderMap expected = {
        {"Access-Control-Allow-Origin", c.origin},
        {"Access-Control-Allow-Methods", "POST,PUT,GET,DELETE,OPTIONS"},
        {"Access-Control-Max-Age", "3600"},
        {"Date", kNowText},
    };
    // The base leaves this header out when the request asked for none, rather than sending it
    // empty.
    if (!c.allow_headers.empty())
      expected.emplace("Access-Control-Allow-Headers", c.allow_headers);
    EXPECT_EQ(answer.headers, expected) << c.what;
  }
}

// "HEADER" makes sure that the whole method name is compared and not just its first letters.
TEST(ResourceHandlerBaseTest, MethodsAreRecognisedInAnyCase) {
  struct Case {
    const char* method;
    bool preflight;
    bool head;
  } cases[] = {
      {"GET", false, false},    {"POST", false, false},
      {"HEAD", false, true},    {"head", false, true},
      {"HeAd", false, true},    {"OPTIONS", true, false},
      {"oPtIoNs", true, false}, {"HEADER", false, false},
  };
  for (const Case& c : cases) {
    CefRefPtr<BareHandler> handler = new BareHandler();
    // Called directly, without Open, so the flags are seen exactly as the method parsing leaves
    // them.
    handler->PreProcessRequest(MakeRequest(kUrl, c.method));
    EXPECT_EQ(handler->is_preflight_request(), c.preflight) << c.method;
    EXPECT_EQ(handler->is_head_request(), c.head) << c.method;
  }
}

// The origin is read for any method, but the requested headers only in the OPTIONS branch. This
// GET carries both, and just the origin may be kept.
TEST(ResourceHandlerBaseTest, RequestedHeadersAreKeptOnlyForAPreflight) {
  CefRefPtr<BareHandler> handler = new BareHandler();
  handler->PreProcessRequest(MakeRequest(
      kUrl, "GET",
      {{"Origin", "https://o"}, {"Access-Control-Request-Headers", "x-a"}}));
  EXPECT_EQ(handler->origin(), "https://o");
  EXPECT_EQ(handler->requested_headers(), "");
}

TEST(ResourceHandlerBaseTest, AnswersCarryTheSharedHeaders) {
  CefRefPtr<ImmediateHandler> handler = new ImmediateHandler();
  HandlerAnswer answer = DriveRequest(
      handler, MakeRequest(kUrl, "GET", {{"Origin", "https://app.example"}}));
  EXPECT_EQ(handler->open_calls, 1);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "hello");
  EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"),
            "https://app.example");
  EXPECT_EQ(answer.Header("Cache-Control"), "max-age=0, no-cache, no-store");
  EXPECT_EQ(answer.Header("Date"), kNowText);
  // Expires equals Date, which makes the answer stale from the start.
  EXPECT_EQ(answer.Header("Expires"), kNowText);
  // The five bytes of "hello".
  EXPECT_EQ(answer.Header("Content-Length"), "5");
}

TEST(ResourceHandlerBaseTest, HeadAnswersHeadersWithoutABody) {
  CefRefPtr<ImmediateHandler> handler = new ImmediateHandler();
  HandlerAnswer answer = DriveRequest(handler, MakeRequest(kUrl, "HEAD"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.response_length, 0);
  EXPECT_EQ(answer.Header("Content-Length"), "0");
  EXPECT_EQ(answer.body, "");
}

// A length of 0 is known and gets its header, while -1 stands for unknown and gets none.
// 5000000000 does not fit in 32 bits, so a narrowed length would show up.
TEST(ResourceHandlerBaseTest, ContentLengthOnlyForAKnownLength) {
  struct Case {
    int64_t length;
    const char* header;  // null: absent
  } cases[] = {
      {0, "0"}, {42, "42"}, {5000000000LL, "5000000000"}, {-1, nullptr}};
  for (const Case& c : cases) {
    CefRefPtr<ImmediateHandler> handler = new ImmediateHandler();
    CefResponse::HeaderMap headers;
    handler->GetSharedResponseHeaders(&headers, c.length);
    EXPECT_EQ(headers.count("Content-Length"), c.header ? 1u : 0u) << c.length;
    if (c.header) {
      EXPECT_EQ(headers.find("Content-Length")->second, c.header) << c.length;
    }
    // Allow-origin, Cache-Control, Date and Expires make four; a known length adds the fifth.
    EXPECT_EQ(headers.size(), c.header ? 5u : 4u) << c.length;
  }
  // There is no result to compare here; the call just has to return without using the null map.
  CefRefPtr<ImmediateHandler> handler = new ImmediateHandler();
  handler->GetSharedResponseHeaders(nullptr, 5);  // nothing to fill
}

// The inherited OpenResponseInternal returns false with handle_request true, and that pair cancels
// the request.
TEST(ResourceHandlerBaseTest, AHandlerWithoutWorkCancelsTheRequest) {
  CefRefPtr<BareHandler> handler = new BareHandler();
  HandlerAnswer answer = DriveRequest(handler, MakeRequest(kUrl, "GET"));
  EXPECT_FALSE(answer.opened);
  EXPECT_TRUE(answer.handle_request);
  EXPECT_TRUE(answer.cancelled);
}

// Each argument is left out in turn. Both calls must end in the cancelling pair of results before
// the concrete handler is asked to open anything.
TEST(ResourceHandlerBaseTest, OpenWithoutRequestOrCallbackCancels) {
  core::test::LogCapture log;
  CefRefPtr<ImmediateHandler> handler = new ImmediateHandler();
  bool handle_request = false;
  EXPECT_FALSE(
      handler->Open(nullptr, handle_request, new test::WaitableCallback()));
  EXPECT_TRUE(handle_request);
  // Reset, or the second check could pass on the true left by the first call.
  handle_request = false;
  EXPECT_FALSE(
      handler->Open(MakeRequest(kUrl, "GET"), handle_request, nullptr));
  EXPECT_TRUE(handle_request);
  EXPECT_EQ(handler->open_calls, 0);
  EXPECT_THAT(log.Text(),
              HasSubstr("Request ignored: Invalid parameters passed to Open"));
}

TEST(ResourceHandlerBaseTest, SkipIsRefused) {
  core::test::LogCapture log;
  CefRefPtr<ImmediateHandler> handler = new ImmediateHandler();
  // Any value other than -2 will do as a start; it shows that Skip itself wrote the failure code.
  int64_t skipped = 7;
  EXPECT_FALSE(handler->Skip(100, skipped, nullptr));
  EXPECT_EQ(skipped, -2);
  // The logged text must include the requested count, here 100.
  EXPECT_THAT(log.Text(),
              HasSubstr("Skip called in resource handler base class. Requested "
                        "to skip 100 bytes. Request canceled."));
}

}  // namespace
}  // namespace tsq_shell
