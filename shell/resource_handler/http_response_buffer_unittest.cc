/*
 * Checks what the setters leave in the buffer and how reads drain it: the length limit of
 * formatted text, empty and negative input, embedded zeros, chunked reads and refused arguments.
 * Several tests put an older body in place first, so a setter that failed to drop it would be
 * noticed.
 */
#include "shell/resource_handler/http_response_buffer.h"

#include <string>

#include <gtest/gtest.h>

namespace tsq_shell {
namespace {

// Goes by the stored length because the body has no terminator and may contain zeros. A null body
// becomes an empty string.
std::string Body(const HttpResponseBuffer& buffer) {
  if (buffer.data_buffer() == nullptr)
    return std::string();
  return std::string(buffer.data_buffer(),
                     static_cast<size_t>(buffer.data_buffer_length()));
}

// The limit counts the terminator, so the longest accepted text is one shorter: 10239 for the
// default, 99 for limit 100, and only the empty text for limit 1.
TEST(HttpResponseBufferTest, PrintDataRefusesTextThatDoesNotFit) {
  struct Case {
    unsigned int limit;  // 0: the default
    size_t length;
    bool result;
  } cases[] = {
      {0, 10239, true},  {0, 10240, false}, {100, 99, true},
      {100, 100, false}, {1, 0, true},      {1, 1, false},
  };
  for (const Case& c : cases) {
    HttpResponseBuffer buffer;
    if (c.limit)
      buffer.LimitPrintDataStringLength(c.limit);
    // Without an older body, the refused cases could not show that PrintData clears the buffer
    // before it fails.
    buffer.SetStringData("previous");
    std::string text(c.length, 'x');
    EXPECT_EQ(buffer.PrintData("%s", text.c_str()), c.result)
        << "limit " << c.limit << " length " << c.length;
    EXPECT_EQ(Body(buffer), c.result ? text : std::string())
        << "limit " << c.limit << " length " << c.length;
  }
}

TEST(HttpResponseBufferTest, PrintDataFormats) {
  HttpResponseBuffer buffer;
  EXPECT_TRUE(buffer.PrintData("{\"size\":\"%llu\"}", 12345ULL));
  EXPECT_EQ(Body(buffer), "{\"size\":\"12345\"}");
  EXPECT_TRUE(buffer.PrintData(nullptr));
  EXPECT_EQ(buffer.data_buffer(), nullptr);
  EXPECT_EQ(buffer.data_buffer_length(), 0);
  // Limit 0 leaves no room even for the terminator, so PrintData returns false before it formats.
  buffer.LimitPrintDataStringLength(0);
  EXPECT_FALSE(buffer.PrintData("x"));
}

TEST(HttpResponseBufferTest, LimitNeverRisesAboveTheDefault) {
  HttpResponseBuffer buffer;
  EXPECT_EQ(buffer.printdata_max_string_length(), 10240);
  EXPECT_EQ(buffer.LimitPrintDataStringLength(20000), 10240);
  EXPECT_EQ(buffer.LimitPrintDataStringLength(100), 100);
  EXPECT_EQ(buffer.printdata_max_string_length(), 100);
}

TEST(HttpResponseBufferTest, SettersGiveEmptyBodiesForEmptyInput) {
  HttpResponseBuffer buffer;
  struct Case {
    const char* what;
    bool (*set)(HttpResponseBuffer*);
  } cases[] = {
      {"SetStringData null",
       [](HttpResponseBuffer* b) { return b->SetStringData(nullptr); }},
      {"SetStringData empty",
       [](HttpResponseBuffer* b) { return b->SetStringData(""); }},
      {"SetData null",
       [](HttpResponseBuffer* b) { return b->SetData(nullptr, 4); }},
      {"SetData zero",
       [](HttpResponseBuffer* b) { return b->SetData("abc", 0); }},
      {"SetData negative",
       [](HttpResponseBuffer* b) { return b->SetData("abc", -3); }},
  };
  for (const Case& c : cases) {
    // The buffer is shared by all cases; without this refill, later ones would pass on the
    // emptiness left by the first.
    buffer.SetStringData("old body");
    EXPECT_TRUE(c.set(&buffer)) << c.what;
    EXPECT_EQ(buffer.data_buffer(), nullptr) << c.what;
    EXPECT_EQ(buffer.data_buffer_length(), 0) << c.what;
  }
}

TEST(HttpResponseBufferTest, SetDataKeepsEmbeddedZeros) {
  HttpResponseBuffer buffer;
  // Read as text, this would end after the first letter; SetData goes by the count and keeps all
  // three bytes.
  const char bytes[] = {'a', '\0', 'b'};
  EXPECT_TRUE(buffer.SetData(bytes, 3));
  EXPECT_EQ(Body(buffer), std::string("a\0b", 3));
}

TEST(HttpResponseBufferTest, ReadResponseDrainsInChunks) {
  HttpResponseBuffer buffer;
  ASSERT_TRUE(buffer.SetStringData("0123456789"));
  char out[8];
  int read = -1;
  std::string drained;
  std::vector<int> sizes;
  // Ten bytes in steps of four give 4, 4 and 2. The fourth call returns false and sets read to 0,
  // which ends the loop.
  while (buffer.ReadResponse(out, 4, &read)) {
    sizes.push_back(read);
    drained.append(out, static_cast<size_t>(read));
  }
  EXPECT_EQ(sizes, (std::vector<int>{4, 4, 2}));
  EXPECT_EQ(read, 0);
  EXPECT_EQ(drained, "0123456789");
  EXPECT_EQ(buffer.data_bytes_read(), 10);

  // A new body starts from its beginning.
  ASSERT_TRUE(buffer.SetStringData("abc"));
  EXPECT_EQ(buffer.data_bytes_read(), 0);
  ASSERT_TRUE(buffer.ReadResponse(out, 8, &read));
  EXPECT_EQ(std::string(out, static_cast<size_t>(read)), "abc");
}

TEST(HttpResponseBufferTest, ReadResponseRefusesBadArguments) {
  HttpResponseBuffer buffer;
  char out[4];
  int read = -1;
  EXPECT_FALSE(buffer.ReadResponse(out, 4, &read));  // no body
  EXPECT_EQ(read, 0);
  ASSERT_TRUE(buffer.SetStringData("abc"));
  // Set to a value ReadResponse does not produce, so the 0 below must have been written by the
  // refused call.
  read = -1;
  EXPECT_FALSE(buffer.ReadResponse(out, 0, &read));
  EXPECT_EQ(read, 0);
  EXPECT_FALSE(buffer.ReadResponse(nullptr, 4, &read));
  EXPECT_FALSE(buffer.ReadResponse(out, 4, nullptr));
  // A refused read must not use up any of the body.
  EXPECT_EQ(buffer.data_bytes_read(), 0);
}

}  // namespace
}  // namespace tsq_shell
