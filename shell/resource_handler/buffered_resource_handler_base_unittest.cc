/*
 * Drives a small concrete handler through whole requests and checks what the buffered base makes
 * of its status and body. In each case the handler is opened, asked for its headers and read to
 * the end by the driver, and the collected answer is compared with the table. The same handler is
 * then read and cancelled once more, as the engine may still do both.
 */
#include "shell/resource_handler/buffered_resource_handler_base.h"

#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "shell/resource_handler/test/resource_handler_driver.h"

namespace tsq_shell {
namespace {

using test::DriveRequest;
using test::HandlerAnswer;
using test::MakeRequest;

constexpr char kUrl[] = "https://velkor-shell/api/test";

// Answers at once with the status and body it was given; a status of 0
// leaves the initial one.
class AnswerHandler : public BufferedResourceHandlerBase {
 public:
  // The initial status, 418, is one that no case sets itself, so seeing it in an answer proves
  // that set_status was not called.
  AnswerHandler(int status, std::string body)
      : BufferedResourceHandlerBase(418),
        answer_status_(status),
        answer_body_(std::move(body)) {}

  bool OpenResponseInternal(CefRefPtr<CefRequest>,
                            bool& handle_request,
                            CefRefPtr<CefCallback>) override {
    handle_request = true;
    if (answer_status_ != 0)
      set_status(answer_status_);
    // Passed as a C string, so a test body must not contain a null character.
    body().SetStringData(answer_body_.c_str());
    return true;
  }
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString&) override {
    SetBufferedResponse(response, response_length, "text/json");
  }

  // Makes the protected length visible to the test.
  int64_t length_to_send() const { return BodyLengthToSend(); }

 private:
  const int answer_status_;
  const std::string answer_body_;

  IMPLEMENT_REFCOUNTING(AnswerHandler);
};

TEST(BufferedResourceHandlerBaseTest, AnswersFromTheBufferAndSkipsItForHead) {
  // `expected_length` is what the engine is told to read, not the body's size: the HEAD case with
  // "a body" expects 0 here, while its Content-Length is still 6.
  struct Case {
    const char* method;
    int status;
    const char* body;
    int expected_status;
    const char* expected_body;
    int64_t expected_length;
  } cases[] = {
      {"GET", 200, "a body longer than one read", 200,
       "a body longer than one read", 27},
      {"POST", 204, "", 204, "", 0},
      {"GET", 0, "x", 418, "x", 1},
      // HEAD: the headers tell the length, the engine reads nothing.
      {"HEAD", 200, "a body", 200, "", 0},
      {"head", 404, "", 404, "", 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << " " << c.method);
    CefRefPtr<AnswerHandler> handler = new AnswerHandler(c.status, c.body);
    HandlerAnswer answer = DriveRequest(handler, MakeRequest(kUrl, c.method));
    EXPECT_TRUE(answer.opened);
    EXPECT_EQ(c.expected_status, answer.status);
    EXPECT_EQ(c.expected_status, handler->status());
    EXPECT_EQ(c.expected_body, answer.body);
    EXPECT_EQ(c.expected_length, answer.response_length);
    EXPECT_EQ(c.expected_length, handler->length_to_send());
    // Computed from the case's own body rather than from `expected_body`, which is empty for HEAD.
    EXPECT_EQ(std::to_string(std::string(c.body).size()),
              answer.Header("Content-Length"));
    EXPECT_EQ("text/json", answer.mime_type);
    // Whatever the engine asks afterwards, the answer stays complete.
    char byte = 0;
    // Starts at -1 so that the 0 expected below must have been written by Read.
    int read = -1;
    EXPECT_FALSE(handler->Read(&byte, 1, read, nullptr));
    EXPECT_EQ(0, read);
    handler->Cancel();
  }
}

}  // namespace
}  // namespace tsq_shell
