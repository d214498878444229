// The body of one answer of a resource handler.
#ifndef TSQ_SHELL_RESOURCE_HANDLER_HTTP_RESPONSE_BUFFER_H_
#define TSQ_SHELL_RESOURCE_HANDLER_HTTP_RESPONSE_BUFFER_H_

#include <cstdint>
#include <memory>

namespace tsq_shell {

// HttpResponseBuffer holds the body of one answer: the handler fills it once
// (on its worker thread) and the engine drains it through the handler's Read
// (on the IO thread). The body is a byte array without a terminating NUL.
// Every setter first drops the old body, so the read position restarts with
// each new body.
//
// Ownership: a plain member of its handler. Threads: written before the
// handler's Continue and read after it; the handler's callback orders the
// two, so the buffer has no lock of its own.
class HttpResponseBuffer {
 public:
  // The largest text PrintData formats, terminator included.
  static constexpr uint32_t kMaxPrintDataStringLength = 10240;

  HttpResponseBuffer();
  HttpResponseBuffer(const HttpResponseBuffer&) = delete;
  HttpResponseBuffer& operator=(const HttpResponseBuffer&) = delete;
  ~HttpResponseBuffer();

  // Drops the body; length and read position 0.
  void ClearBuffer();
  // Body = the text's bytes without the NUL. Null or "" gives an empty body
  // and true.
  bool SetStringData(const char* text);
  // Body = a copy of `length` bytes. A null or non-positive input gives an
  // empty body. Always true.
  bool SetData(const char* bytes, int length);
  // Body = the formatted text. A text that would not fit below the maximum
  // string length is refused (false, empty body) rather than cut. A null
  // format gives an empty body and true.
  bool PrintData(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Lowers the maximum string length of PrintData (never above 10240) and
  // returns the new maximum.
  int LimitPrintDataStringLength(unsigned int limit);
  // Copies up to `size` bytes of the body from the read position to `dest`
  // and advances. False with *bytes_read 0 at the end of the body or on a
  // bad argument.
  bool ReadResponse(void* dest, int size, int* bytes_read);

  // The body or null; not NUL-terminated.
  const char* data_buffer() const { return data_buffer_.get(); }
  int data_buffer_length() const { return data_buffer_length_; }
  int data_bytes_read() const { return data_bytes_read_; }
  int printdata_max_string_length() const {
    return static_cast<int>(printdata_max_string_length_);
  }

 private:
  // Takes a new[] array as the body (null for none).
  void TakeBody(char* data, int length);

  std::unique_ptr<char[]> data_buffer_;
  int32_t data_buffer_length_ = 0;
  int32_t data_bytes_read_ = 0;
  uint32_t printdata_max_string_length_ = kMaxPrintDataStringLength;
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_RESOURCE_HANDLER_HTTP_RESPONSE_BUFFER_H_
