/*
 * Exercises the upload server over loopback connections, and UploadBody by itself with a writer
 * thread against a reader. In the server tests a client sends raw request heads and bodies, the
 * server matches the key and calls a sink, and the sink's answer comes back packed into a 200. The
 * recording sink reads on threads of its own, so tests poll its atomic counters before taking the
 * next step. The server must be destroyed before the sink it calls.
 */
#include "platform/devtools/loopback_upload_server.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nlohmann/json.hpp"
#include "platform/devtools/test/byte_pattern.h"
#include "platform/devtools/test/loopback_http_client.h"
#include "testing/wait_until.h"

namespace tsq_platform::devtools {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// An empty key still yields a header line, with an empty value, which is a different case from
// leaving the header out.
std::string KeyLine(const std::string& key) {
  return std::string(LoopbackUploadServer::kKeyHeader) + ": " + key + "\r\n";
}

std::string LengthLine(size_t length) {
  return "Content-Length: " + std::to_string(length) + "\r\n";
}

// A sink that reads each body on a thread of its own, as a handler does,
// and answers with what it read once the body ends.
class RecordingSink {
 public:
  // A reader leaves its loop only when Read returns 0 or less, so this join blocks until every
  // accepted body has ended or failed.
  ~RecordingSink() {
    for (std::thread& reader : readers_)
      reader.join();
  }

  // The returned function holds a bare pointer to this object. It returns without waiting for the
  // body, because the connection thread that runs it is also the one that delivers the body;
  // reading here would wait for itself.
  UploadSink sink() {
    return [this](UploadRequest request, UploadResponder respond) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Copied before the move below empties the request. The body is left null, so the record
        // does not keep it alive once the reader is through.
        requests_.push_back(
            {request.method, request.target, request.headers, nullptr});
      }
      ++calls_;
      readers_.emplace_back(
          [this, request = std::move(request), respond = std::move(respond)] {
            std::string body;
            char buffer[65536];
            int64_t n;
            while ((n = request.body->Read(buffer, sizeof(buffer))) > 0) {
              body.append(buffer, static_cast<size_t>(n));
              read_ += n;
            }
            // The loop ends on 0 for a complete body or a negative value for a cut one, and the
            // status below follows from that.
            result_ = n;
            StreamResponse response;
            response.status = n == 0 ? 204 : 400;
            response.headers = {{"Content-Type", "text/json"},
                                {"X-Length", std::to_string(body.size())}};
            response.body = MakeStringBody(std::to_string(Checksum(body)));
            respond(std::move(response));
            // Set last, so whoever sees it true also sees the final result_ and knows the answer
            // was handed over.
            done_ = true;
          });
    };
  }

  int calls() const { return calls_; }
  int64_t read() const { return read_; }
  bool done() const { return done_; }
  int64_t result() const { return result_; }
  // Hands out a copy, as connection threads may still be appending; at() throws if fewer than i +
  // 1 requests have arrived.
  UploadRequest request(size_t i) {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_.at(i);
  }

 private:
  std::mutex mu_;
  std::vector<UploadRequest> requests_;
  std::vector<std::thread> readers_;
  std::atomic<int> calls_{0};
  std::atomic<int64_t> read_{0};
  // Starts at 1, which no finished read loop can leave behind, so it can't be mistaken for an end
  // (0) or a failure (-1).
  std::atomic<int64_t> result_{1};
  std::atomic<bool> done_{false};
};

// Members are destroyed in reverse order: server_ goes first and stops its connections, and only
// then does sink_ join its readers. Swapping the two declarations would let a connection call a
// dead sink.
class LoopbackUploadServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = LoopbackUploadServer::Start(&error);
    ASSERT_TRUE(server_) << error;
  }

  RecordingSink sink_;
  std::unique_ptr<LoopbackUploadServer> server_;
};

TEST_F(LoopbackUploadServerTest, RefusesRequestsWithoutALiveKeyBeforeTheBody) {
  const std::string previous = server_->IssueKey(1, sink_.sink());
  const std::string current = server_->IssueKey(1, sink_.sink());
  const std::string revoked = server_->IssueKey(2, sink_.sink());
  server_->RevokeKeys(2);
  // Two characters for each random byte: 32 bytes make a key of 64.
  ASSERT_EQ(current.size(), 2 * LoopbackUploadServer::kKeyBytes);
  EXPECT_NE(previous, current);
  // Three keys were issued; one was replaced by its owner's second and one revoked, which leaves
  // one.
  EXPECT_EQ(server_->live_key_count(), 1u);
  std::string wrong = current;
  // Changes one character to a value it surely did not have, so the key keeps its length and only
  // its content is wrong.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';

  struct Case {
    const char* name;
    std::string key_line;
  } cases[] = {
      {"no key", ""},
      {"empty key", KeyLine("")},
      {"wrong key", KeyLine(wrong)},
      {"shorter key", KeyLine(current.substr(1))},
      {"previous key", KeyLine(previous)},
      {"revoked key", KeyLine(revoked)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpClient client(server_->port());
    ASSERT_TRUE(client.connected());
    // A gigabyte is announced and never sent: the answer can only come
    // before the body.
    ASSERT_TRUE(client.Send(
        LoopbackHttpClient::Head("POST", "/api/file?method=save",
                                 c.key_line + LengthLine(size_t{1} << 30) +
                                     "Origin: https://app.example\r\n")));
    HttpAnswer answer = client.ReadAnswer();
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, "");
    EXPECT_THAT(answer.head,
                Not(HasSubstr(LoopbackUploadServer::kAnswerHeader)));
  }
  EXPECT_EQ(sink_.calls(), 0);

  // The owner's current key is taken.
  LoopbackHttpClient client(server_->port());
  ASSERT_TRUE(client.Send(
      LoopbackHttpClient::Head("POST", "/x", KeyLine(current) + LengthLine(3)) +
      "abc"));
  // The sink answers 204 here, but that status travels inside the answer header; on the wire it is
  // 200.
  EXPECT_EQ(client.ReadAnswer().status, 200);
  EXPECT_EQ(sink_.calls(), 1);
}

TEST_F(LoopbackUploadServerTest, StreamsTheBodyToTheSinkAsItArrives) {
  const std::string key = server_->IssueKey(7, sink_.sink());
  const size_t size = 24u << 20;
  const std::string body = Pattern(size);
  LoopbackHttpClient client(server_->port());
  const std::string target = "/api/file?method=save&file=%2Ftmp%2Fa%20b";
  ASSERT_TRUE(client.Send(LoopbackHttpClient::Head(
      "POST", target,
      KeyLine(key) + LengthLine(size) + "Origin: https://app.example\r\n" +
          "Content-Type: application/octet-stream\r\n")));
  ASSERT_TRUE(client.Send(body.substr(0, size / 2)));
  // The first half reaches the handler while the second is still unsent.
  ASSERT_TRUE(tsq_testing::WaitUntil(
      [&] { return sink_.read() >= static_cast<int64_t>(size / 2); }));
  // Read is still waiting for the other 12 MiB, so the handler cannot have finished.
  EXPECT_FALSE(sink_.done());
  ASSERT_TRUE(client.Send(body.substr(size / 2)));
  HttpAnswer answer = client.ReadAnswer();

  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, std::to_string(Checksum(body)));
  EXPECT_THAT(answer.head,
              HasSubstr("Access-Control-Allow-Origin: https://app.example"));
  EXPECT_THAT(answer.head,
              HasSubstr("Access-Control-Expose-Headers: " +
                        std::string(LoopbackUploadServer::kAnswerHeader)));
  // The sink's own status and headers, whole, for the page to rebuild.
  const std::string prefix =
      std::string(LoopbackUploadServer::kAnswerHeader) + ": ";
  size_t at = answer.head.find(prefix);
  ASSERT_NE(at, std::string::npos);
  size_t end = answer.head.find("\r\n", at);
  nlohmann::json answered = nlohmann::json::parse(
      answer.head.substr(at + prefix.size(), end - at - prefix.size()));
  // The wire status above was 200 because this answer has a body, the checksum, which a real 204
  // could not carry.
  EXPECT_EQ(answered["status"], 204);
  // Headers are an array of pairs, so their order counts in the comparison. 24 << 20 is the
  // 25165824 in X-Length.
  EXPECT_EQ(answered["headers"],
            nlohmann::json::parse(
                R"([["Content-Type","text/json"],["X-Length","25165824"]])"));

  UploadRequest seen = sink_.request(0);
  EXPECT_EQ(seen.method, "POST");
  // The target as sent, its query undecoded.
  EXPECT_EQ(seen.target, target);
  EXPECT_EQ(FindHeader(seen.headers, "Content-Type"),
            "application/octet-stream");
  EXPECT_FALSE(FindHeader(seen.headers, LoopbackUploadServer::kKeyHeader));
}

TEST_F(LoopbackUploadServerTest, ACutConnectionFailsTheBody) {
  const std::string key = server_->IssueKey(7, sink_.sink());
  {
    LoopbackHttpClient client(server_->port());
    ASSERT_TRUE(client.Send(
        LoopbackHttpClient::Head("POST", "/api/file",
                                 KeyLine(key) + LengthLine(1 << 20)) +
        Pattern(1 << 19)));
    // Waiting for all 524288 sent bytes makes sure the request was accepted before the client goes
    // out of scope, with half of the announced 1 MiB still owed.
    ASSERT_TRUE(
        tsq_testing::WaitUntil([&] { return sink_.read() == (1 << 19); }));
  }
  ASSERT_TRUE(tsq_testing::WaitUntil([&] { return sink_.done(); }));
  EXPECT_EQ(sink_.result(), -1);
}

TEST_F(LoopbackUploadServerTest, AnswersPreflightsWithoutAKey) {
  LoopbackHttpClient client(server_->port());
  ASSERT_TRUE(client.Send(LoopbackHttpClient::Head(
      "OPTIONS", "/api/file?method=save",
      "Origin: https://app.example\r\n"
      "Access-Control-Request-Method: POST\r\n"
      "Access-Control-Request-Headers: x-tsq-upload-key, content-type\r\n")));
  HttpAnswer answer = client.ReadAnswer();
  EXPECT_EQ(answer.status, 204);
  EXPECT_THAT(answer.head,
              HasSubstr("Access-Control-Allow-Origin: https://app.example"));
  EXPECT_THAT(answer.head, HasSubstr("Access-Control-Allow-Methods: POST"));
  EXPECT_THAT(answer.head,
              HasSubstr("Access-Control-Allow-Headers: x-tsq-upload-key, "
                        "content-type"));
  EXPECT_EQ(sink_.calls(), 0);
}

TEST_F(LoopbackUploadServerTest, AnEarlyAnswerDropsTheRestOfTheBody) {
  const std::string key =
      server_->IssueKey(3, [](UploadRequest, UploadResponder respond) {
        // Answers on the connection thread itself and lets go of the request without reading a
        // byte.
        respond({404, {{"Content-Type", "text/plain"}}, nullptr});
      });
  LoopbackHttpClient client(server_->port());
  // All 16 MiB are sent before the answer is looked for, so the server has to keep taking bytes
  // that nobody reads; if it stopped, Send could stall or fail.
  ASSERT_TRUE(
      client.Send(LoopbackHttpClient::Head(
                      "POST", "/missing", KeyLine(key) + LengthLine(16 << 20)) +
                  Pattern(16 << 20)));
  HttpAnswer answer = client.ReadAnswer();
  EXPECT_EQ(answer.status, 200);
  EXPECT_THAT(answer.head, HasSubstr(R"("status":404)"));
}

TEST(UploadBodyTest, TheWriterWaitsForRoomAndTheReaderSeesTheEnd) {
  UploadBody body(-1, /*window=*/1024);
  std::atomic<int> written{0};
  std::thread writer([&] {
    const std::string block(512, 'x');
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(body.Write(block.data(), block.size()));
      ++written;
    }
    body.Finish(true);
  });
  // Two blocks fill the window; the third waits for a read.
  ASSERT_TRUE(tsq_testing::WaitUntil([&] { return written == 2; }));
  EXPECT_EQ(body.length(), -1);
  size_t total = 0;
  // 300 does not divide 512, so reads end in the middle of blocks and cross their borders.
  char buffer[300];
  int64_t n;
  while ((n = body.Read(buffer, sizeof(buffer))) > 0)
    total += static_cast<size_t>(n);
  // Joining before the loop above would hang, as the writer needs those reads to get through its
  // 4096 bytes.
  writer.join();
  EXPECT_EQ(n, 0);
  EXPECT_EQ(total, 8u * 512);
}

TEST(UploadBodyTest, AbandonReleasesTheWriterAndACutBodyFailsTheReader) {
  UploadBody abandoned(10, 4);
  std::atomic<bool> first_written{false};
  std::thread writer([&] {
    EXPECT_TRUE(abandoned.Write("abcd", 4));
    first_written = true;
    // The window is full: this waits until the reader goes.
    EXPECT_FALSE(abandoned.Write("efgh", 4));
  });
  // Makes sure the first Write is done, so that Abandon can only affect the second. Whether that
  // one is already waiting or not yet begun, it must return false.
  ASSERT_TRUE(tsq_testing::WaitUntil([&] { return first_written.load(); }));
  abandoned.Abandon();
  writer.join();

  UploadBody cut(10);
  cut.Write("abc", 3);
  cut.Finish(false);
  char buffer[8];
  // The failure wins over the three bytes still buffered: the reader gets -1 at once, not a short
  // piece first.
  EXPECT_EQ(cut.Read(buffer, sizeof(buffer)), -1);
}

}  // namespace
}  // namespace tsq_platform::devtools
