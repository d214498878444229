/*
 * Checks the request, post data, response and stream reader objects through their public
 * interfaces, without any engine running. The request and response tests fill an object, freeze it
 * with MakeRequestReadOnly or MakeResponseReadOnly, and then confirm that later setters change
 * nothing. The stream tests go through the three factories, for memory, files and caller-supplied
 * handlers, and check positions, end-of-data and who holds a reference.
 */
#include "platform/cef/cef_request.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gtest/gtest.h"
#include "platform/cef/cef_response.h"
#include "platform/cef/cef_stream.h"
#include "platform/cef/engine/request_details.h"

namespace {

using tsq_platform::cef_engine::MakeRequestReadOnly;

TEST(CefRequestTest, HeaderMapIsAnOrderedMultimapWithCaseBlindLookup) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  EXPECT_EQ(request->GetMethod().ToString(), "GET");
  CefRequest::HeaderMap headers;
  headers.emplace("Origin", "https://app.example");
  headers.emplace("Accept", "a");
  headers.emplace("Accept", "b");
  request->SetHeaderMap(headers);
  CefRequest::HeaderMap back;
  request->GetHeaderMap(back);
  ASSERT_EQ(back.size(), 3u);
  // Origin was inserted first, so finding Accept at the front shows that the map sorts by name.
  EXPECT_EQ(back.begin()->first.ToString(), "Accept");
  EXPECT_EQ(back.count("Accept"), 2u);
  EXPECT_EQ(back.count("accept"), 0u) << "the map itself is case-sensitive";
  // Lookup by name ignores case even though the map's own count() above does not.
  EXPECT_EQ(request->GetHeaderByName("origin").ToString(),
            "https://app.example");
  // Overwriting replaces both Accept entries with a single one, so the three headers become two:
  // Origin and Accept.
  request->SetHeaderByName("ACCEPT", "c", /*overwrite=*/true);
  request->GetHeaderMap(back);
  EXPECT_EQ(back.size(), 2u);
  EXPECT_EQ(request->GetHeaderByName("accept").ToString(), "c");
  // Without overwrite an existing header wins, whatever the case of its name, so the value stays
  // "c".
  request->SetHeaderByName("Accept", "d", /*overwrite=*/false);
  EXPECT_EQ(request->GetHeaderByName("accept").ToString(), "c");
}

TEST(CefRequestTest, ReadOnlyRequestsIgnoreEveryChange) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  CefRefPtr<CefPostData> body = CefPostData::Create();
  CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
  element->SetToBytes(3, "abc");
  body->AddElement(element);
  // Set replaces URL, method, body and headers in one call; the header map passed here is empty.
  request->Set("https://velkor-shell/api/file?method=save", "POST", body, {});
  // Freezing the request reaches down to its body and the body's elements. The test keeps its own
  // pointers to both, so it can try to change them behind the request's back.
  MakeRequestReadOnly(request);
  EXPECT_TRUE(request->IsReadOnly());
  request->SetURL("https://elsewhere/");
  request->SetMethod("GET");
  request->SetHeaderByName("X", "y", true);
  EXPECT_EQ(request->GetURL().ToString(),
            "https://velkor-shell/api/file?method=save");
  EXPECT_EQ(request->GetMethod().ToString(), "POST");
  EXPECT_TRUE(request->GetHeaderByName("X").empty());
  EXPECT_TRUE(body->IsReadOnly());
  // AddElement reports the refusal through its result; the setters above return nothing and are
  // simply ignored.
  EXPECT_FALSE(body->AddElement(CefPostDataElement::Create()));
  // SetToFile would have turned the element into a file element, so the unchanged type proves that
  // the call had no effect.
  element->SetToFile("/etc/passwd");
  EXPECT_EQ(element->GetType(), PDE_TYPE_BYTES);
}

TEST(CefPostDataTest, ElementsKeepTypeOrderAndBytes) {
  CefRefPtr<CefPostData> body = CefPostData::Create();
  CefRefPtr<CefPostDataElement> bytes = CefPostDataElement::Create();
  // The NUL in the middle shows that contents are handled by length and not as C strings.
  const char data[] = {'x', '\0', 'y'};
  bytes->SetToBytes(sizeof(data), data);
  CefRefPtr<CefPostDataElement> file = CefPostDataElement::Create();
  file->SetToFile("/tmp/upload.bin");
  // An element that was never given content still takes its place in the list and reports the
  // empty type.
  CefRefPtr<CefPostDataElement> empty = CefPostDataElement::Create();
  ASSERT_TRUE(body->AddElement(bytes));
  ASSERT_TRUE(body->AddElement(file));
  ASSERT_TRUE(body->AddElement(empty));
  EXPECT_FALSE(body->AddElement(bytes)) << "an element is added once";
  CefPostData::ElementVector elements;
  body->GetElements(elements);
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[0]->GetType(), PDE_TYPE_BYTES);
  EXPECT_EQ(elements[1]->GetType(), PDE_TYPE_FILE);
  EXPECT_EQ(elements[2]->GetType(), PDE_TYPE_EMPTY);
  EXPECT_EQ(elements[1]->GetFile().ToString(), "/tmp/upload.bin");
  char out[2] = {};
  EXPECT_EQ(elements[0]->GetBytesCount(), 3u);
  // The element holds 3 bytes but the buffer takes 2, so 2 are copied and the 'y' is left out.
  EXPECT_EQ(elements[0]->GetBytes(sizeof(out), out), 2u) << "bounded copy";
  EXPECT_EQ(std::string(out, 2), std::string("x\0", 2));
}

TEST(CefPostDataTest, AStreamElementHandsOverItsStreamAndLength) {
  CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
  EXPECT_FALSE(element->GetStream());
  // A length of -1 stands for "no stream here", which differs from a stream of length 0.
  EXPECT_EQ(element->GetStreamLength(), -1);
  CefRefPtr<CefStreamReader> stream = CefStreamReader::CreateForData("abc", 3);
  element->SetToStream(stream, 3);
  EXPECT_EQ(element->GetType(), PDE_TYPE_STREAM);
  EXPECT_EQ(element->GetStream(), stream);
  EXPECT_EQ(element->GetStreamLength(), 3);
  // Byte counts cover byte elements; a stream's length is reported by GetStreamLength alone.
  EXPECT_EQ(element->GetBytesCount(), 0u);
  // Another kind of content drops the stream.
  element->SetToBytes(1, "x");
  EXPECT_EQ(element->GetType(), PDE_TYPE_BYTES);
  EXPECT_FALSE(element->GetStream());
  EXPECT_EQ(element->GetStreamLength(), -1);
}

TEST(CefResponseTest, StatusMimeAndHeaders) {
  CefRefPtr<CefResponse> response = CefResponse::Create();
  EXPECT_EQ(response->GetStatus(), 0);
  response->SetStatus(204);
  response->SetMimeType("text/json");
  CefResponse::HeaderMap headers;
  headers.emplace("Cache-Control", "no-cache");
  response->SetHeaderMap(headers);
  EXPECT_EQ(response->GetHeaderByName("cache-control").ToString(), "no-cache");
  // After this call the SetStatus(500) below is ignored and 204 stays.
  tsq_platform::cef_engine::MakeResponseReadOnly(response);
  response->SetStatus(500);
  EXPECT_EQ(response->GetStatus(), 204);
  EXPECT_EQ(response->GetMimeType().ToString(), "text/json");
}

TEST(CefStreamReaderTest, DataStreamReadsSeeksAndEnds) {
  const std::string text = "0123456789";
  CefRefPtr<CefStreamReader> reader =
      CefStreamReader::CreateForData(text.data(), text.size());
  char buf[4] = {};
  // The position runs through the test as follows: this read moves it from 0 to 4, and the
  // relative seek by 2 moves it to 6.
  EXPECT_EQ(reader->Read(buf, 1, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(reader->Seek(2, SEEK_CUR), 0);
  EXPECT_EQ(reader->Tell(), 6);
  // Four bytes are left, enough for one item of 3 but not for two. One item is read and the
  // position becomes 9, not 10.
  EXPECT_EQ(reader->Read(buf, 3, 2), 1u) << "whole items only";
  // Four single bytes are asked for but one is left; reading it brings the position to 10, the
  // end.
  EXPECT_EQ(reader->Read(buf, 1, 4), 1u);
  EXPECT_NE(reader->Eof(), 0);
  // Refused seeks return non-zero and leave the position where it was.
  EXPECT_NE(reader->Seek(-1, SEEK_SET), 0) << "before the start";
  EXPECT_NE(reader->Seek(1, SEEK_END), 0) << "past the end";
  // Three back from the end of 10 bytes gives position 7.
  EXPECT_EQ(reader->Seek(-3, SEEK_END), 0);
  EXPECT_EQ(reader->Tell(), 7);
}

TEST(CefStreamReaderTest, FileStreamReadsAFileAndMissingFilesGiveNull) {
  EXPECT_FALSE(CefStreamReader::CreateForFile(""));
  EXPECT_FALSE(CefStreamReader::CreateForFile("/nonexistent/dir/file"));
  // mkstemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char path[] = "/tmp/tsq_cef_stream_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "hello", 5), 5);
  close(fd);
  CefRefPtr<CefStreamReader> reader = CefStreamReader::CreateForFile(path);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->MayBlock());
  char buf[8] = {};
  // Asking for 8 bytes of a 5-byte file makes the read run into the end, which is what sets the
  // end-of-file flag checked below.
  EXPECT_EQ(reader->Read(buf, 1, sizeof(buf)), 5u);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_NE(reader->Eof(), 0);
  // Dropping the last reference closes the file before it is unlinked.
  reader = nullptr;
  unlink(path);
}

// A read handler with fixed, recognisable answers. It fills no buffer and claims that all items
// were read; the count of reads and the odd position 11 show that calls really reached it.
class CountingHandler : public CefReadHandler {
 public:
  size_t Read(void*, size_t, size_t n) override {
    ++reads;
    return n;
  }
  int Seek(int64_t, int) override { return 0; }
  int64_t Tell() override { return 11; }
  int Eof() override { return 0; }
  bool MayBlock() override { return true; }
  int reads = 0;

 private:
  IMPLEMENT_REFCOUNTING(CountingHandler);
};

TEST(CefStreamReaderTest, HandlerStreamForwardsAndKeepsTheHandler) {
  EXPECT_FALSE(CefStreamReader::CreateForHandler(nullptr));
  CefRefPtr<CountingHandler> handler(new CountingHandler);
  CefRefPtr<CefStreamReader> reader =
      CefStreamReader::CreateForHandler(handler);
  // The reader holds a second reference, so the handler stays alive even if the caller drops its
  // own.
  EXPECT_FALSE(handler->HasOneRef());
  char c;
  EXPECT_EQ(reader->Read(&c, 1, 1), 1u);
  EXPECT_EQ(reader->Tell(), 11);
  EXPECT_EQ(handler->reads, 1);
  reader = nullptr;
  // Once the reader is gone its reference has been returned, and the test's is the last.
  EXPECT_TRUE(handler->HasOneRef());
}

}  // namespace
