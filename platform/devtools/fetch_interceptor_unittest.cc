/*
 * Checks the request-interception layer from both ends: reading a paused-request event into a
 * struct, and writing the commands that answer it. The parser, preflight and parameter tests call
 * free functions on hand-made JSON or structs. The last test runs the whole path: a fake peer
 * raises events, the interceptor hands the parsed request to a callback, and the answers are read
 * back from the peer in the order they were given.
 */
#include "platform/devtools/fetch_interceptor.h"

#include <future>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/devtools/base64.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/test/fake_devtools_peer.h"

namespace tsq_platform::devtools {
namespace {

using std::string_literals::operator""s;

// Wraps a request object in the event fields around it, with a fixed request id, so a test states
// only the request fields it cares about. The braces become a JSON object because each inner pair
// starts with a string.
nlohmann::json PausedEvent(nlohmann::json request) {
  return {{"requestId", "interception-job-1.0"},
          {"request", std::move(request)},
          {"frameId", "FRAME"},
          {"resourceType", "Fetch"},
          {"networkId", "1.7"}};
}

TEST(PausedRequestTest, ReadsTheRequestFields) {
  nlohmann::json params = PausedEvent(
      {{"url", "https://velkor-shell/api/file?path=a"},
       {"urlFragment", "#top"},
       {"method", "PUT"},
       {"headers", {{"Content-Type", "text/plain"}, {"X-Num", "1"}}},
       {"hasPostData", true},
       {"postData", "lossy"},
       {"postDataEntries",
        {{{"bytes", Base64Encode("hello ")}},
         {{"bytes", Base64Encode("\x00\xff\x80 world"s)}}}}});
  PausedRequest request;
  ASSERT_TRUE(ParsePausedRequest(params, &request));
  EXPECT_EQ(request.request_id, "interception-job-1.0");
  // The fragment arrives in its own field and is joined back onto the URL, so "...?path=a" and
  // "#top" give one string.
  EXPECT_EQ(request.url, "https://velkor-shell/api/file?path=a#top");
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.frame_id, "FRAME");
  EXPECT_EQ(request.resource_type, "Fetch");
  EXPECT_EQ(request.network_id, "1.7");
  // Lookup ignores case in both directions: "content-type" finds "Content-Type" and "X-NUM" finds
  // "X-Num".
  EXPECT_EQ(FindHeader(request.headers, "content-type"), "text/plain");
  EXPECT_EQ(FindHeader(request.headers, "X-NUM"), "1");
  EXPECT_EQ(FindHeader(request.headers, "Missing"), std::nullopt);
  // The entries win over the lossy text, byte for byte.
  EXPECT_EQ(request.post_data, "hello \x00\xff\x80 world"s);
  EXPECT_TRUE(request.post_data_complete);
  // Without a responseStatusCode the status stays unset rather than becoming 0, which tells a
  // request-stage pause from a response-stage one.
  EXPECT_FALSE(request.response_status.has_value());
}

// An empty body alone is ambiguous: it is expected for no body, for an unusable entry and for an
// entry of zero bytes. Only the completeness flag separates them. In the third case "YQ==" decodes
// to "a", yet the body must stay empty because the second entry has no bytes. Text from postData
// is kept but reported as incomplete.
TEST(PausedRequestTest, BodyCompletenessIsReported) {
  struct Case {
    nlohmann::json request;
    std::string body;
    bool complete;
  } cases[] = {
      {{{"method", "GET"}}, "", true},
      {{{"method", "POST"}, {"hasPostData", true}, {"postData", "text"}},
       "text",
       false},
      // A file part has no bytes; the rest is not handed on alone.
      {{{"method", "POST"},
        {"hasPostData", true},
        {"postDataEntries", {{{"bytes", "YQ=="}}, nlohmann::json::object()}}},
       "",
       false},
      {{{"method", "POST"},
        {"hasPostData", true},
        {"postDataEntries", {{{"bytes", "not base64!"}}}}},
       "",
       false},
      {{{"method", "POST"},
        {"hasPostData", true},
        {"postDataEntries", {{{"bytes", ""}}}}},
       "",
       true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    PausedRequest request;
    ASSERT_TRUE(ParsePausedRequest(PausedEvent(cases[i].request), &request));
    EXPECT_EQ(request.post_data, cases[i].body) << "case " << i;
    EXPECT_EQ(request.post_data_complete, cases[i].complete) << "case " << i;
  }
}

TEST(PausedRequestTest, ResponseStageAndMissingId) {
  nlohmann::json params = PausedEvent({{"url", "https://a/"}});
  params["responseStatusCode"] = 206;
  // Response headers come as a list of name and value entries, while the request headers above are
  // an object keyed by name; FindHeader has to work on the result of both.
  params["responseHeaders"] = {
      {{"name", "Content-Range"}, {"value", "bytes 0-1/2"}}};
  PausedRequest request;
  ASSERT_TRUE(ParsePausedRequest(params, &request));
  EXPECT_EQ(request.response_status, 206);
  EXPECT_EQ(FindHeader(request.response_headers, "content-range"),
            "bytes 0-1/2");

  // The same event parsed a moment ago, so the missing id alone causes the refusal. An answer
  // needs that id to name its request.
  params.erase("requestId");
  EXPECT_FALSE(ParsePausedRequest(params, &request));
  EXPECT_FALSE(ParsePausedRequest(nlohmann::json::array(), &request));
}

// Both signs are needed: the OPTIONS method and the Access-Control-Request-Method header, matched
// in any case. Either one alone is an ordinary request.
TEST(PausedRequestTest, RecognisesPreflights) {
  struct Case {
    std::string method;
    HeaderList headers;
    bool preflight;
  } cases[] = {
      {"OPTIONS", {{"access-control-request-method", "POST"}}, true},
      {"OPTIONS", {}, false},
      {"POST", {{"Access-Control-Request-Method", "POST"}}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    PausedRequest request;
    request.method = cases[i].method;
    request.headers = cases[i].headers;
    EXPECT_EQ(IsCorsPreflight(request), cases[i].preflight) << "case " << i;
  }
}

TEST(FulfillParamsTest, IsValidJsonWithTheBodyEncoded) {
  // The s suffix keeps the length of the literal; without it the string would end at the leading
  // zero byte and the body would be empty.
  std::string body = "\x00\x01\xfe\xff binary"s;
  std::string text = FulfillParams(
      "job\"1", 206,
      {{"Content-Range", "bytes 0-9/10"}, {"X-Name", "caf\xc3\xa9"}}, body);
  // FulfillParams returns text, so parsing it back proves that the quote inside the id was
  // escaped. A syntax error would give a discarded value, which is not an object.
  nlohmann::json params = ParseJson(text);
  ASSERT_TRUE(params.is_object()) << text;
  EXPECT_EQ(params["requestId"], "job\"1");
  EXPECT_EQ(params["responseCode"], 206);
  EXPECT_EQ(params["responseHeaders"][1]["value"], "caf\xc3\xa9");
  std::string decoded;
  ASSERT_TRUE(Base64Decode(params["body"].get<std::string>(), &decoded));
  EXPECT_EQ(decoded, body);

  // No body field at all for an empty body.
  EXPECT_FALSE(ParseJson(FulfillParams("x", 204, {}, "")).contains("body"));
}

// An empty pattern field is left out instead of being sent as "". The first pattern thus has no
// resourceType and the second no urlPattern.
TEST(FetchInterceptorTest, EnableCommandListsThePatterns) {
  Command command = FetchInterceptor::EnableCommand(
      {{"https://app.example/*", "", "Request"}, {"", "Document", "Response"}});
  EXPECT_EQ(command.method, "Fetch.enable");
  EXPECT_EQ(command.params, nlohmann::json::parse(R"({"patterns":[
              {"urlPattern":"https://app.example/*","requestStage":"Request"},
              {"resourceType":"Document","requestStage":"Response"}]})"));
}

TEST(FetchInterceptorTest, HandsPausedRequestsOverAndSendsTheAnswers) {
  FakeDevToolsPeer peer;
  auto client = peer.MakeClient();
  // Carries the request out of the callback. It is declared before the interceptor, so it outlives
  // the callback that captures it by reference.
  std::promise<PausedRequest> paused;
  FetchInterceptor interceptor(
      DevToolsSession(client.get(), "S"),
      [&](PausedRequest request) { paused.set_value(std::move(request)); });
  // An event of another session must not reach the callback. If it did, the promise would hold the
  // wrong URL, or a second set_value would throw.
  peer.Event("OTHER", "Fetch.requestPaused",
             PausedEvent({{"url", "https://elsewhere/"}}));
  peer.Event("S", "Fetch.requestPaused",
             PausedEvent({{"url", "https://app.example/"}, {"method", "GET"}}));
  PausedRequest request = paused.get_future().get();
  EXPECT_EQ(request.url, "https://app.example/");
  // The session id comes from the message around the parameters, since PausedEvent writes none.
  EXPECT_EQ(request.session_id, "S");

  // All three answers name the same request id; only the commands they produce are examined here.
  interceptor.Fulfill(request.request_id, 200, {{"A", "b"}}, "body");
  ContinueOverrides overrides;
  overrides.url = "http://127.0.0.1:1/x";
  interceptor.Continue(request.request_id, overrides);
  interceptor.Fail(request.request_id, "Aborted");

  std::optional<nlohmann::json> fulfill = peer.NextCommand();
  ASSERT_TRUE(fulfill);
  EXPECT_EQ((*fulfill)["method"], "Fetch.fulfillRequest");
  EXPECT_EQ((*fulfill)["sessionId"], "S");
  EXPECT_EQ((*fulfill)["params"]["body"], Base64Encode("body"));
  std::optional<nlohmann::json> resume = peer.NextCommand();
  ASSERT_TRUE(resume);
  EXPECT_EQ((*resume)["method"], "Fetch.continueRequest");
  // Comparing the whole object shows that overrides left unset add no keys.
  EXPECT_EQ((*resume)["params"],
            nlohmann::json({{"requestId", "interception-job-1.0"},
                            {"url", "http://127.0.0.1:1/x"}}));
  std::optional<nlohmann::json> fail = peer.NextCommand();
  ASSERT_TRUE(fail);
  EXPECT_EQ((*fail)["params"]["errorReason"], "Aborted");
}

}  // namespace
}  // namespace tsq_platform::devtools
