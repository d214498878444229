/*
 * Holds one answer body and hands it out in pieces. SetStringData and SetData drop the old body,
 * copy their input into a new[] array and pass it to TakeBody; PrintData formats on the stack and
 * then goes through SetStringData. ReadResponse advances a read position that only ClearBuffer
 * sets back.
 */
#include "shell/resource_handler/http_response_buffer.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <climits>

#include "shell/core/string_utils.h"

namespace tsq_shell {

HttpResponseBuffer::HttpResponseBuffer() = default;
HttpResponseBuffer::~HttpResponseBuffer() = default;

void HttpResponseBuffer::ClearBuffer() {
  data_buffer_.reset();
  data_buffer_length_ = 0;
  data_bytes_read_ = 0;
}

void HttpResponseBuffer::TakeBody(char* data, int length) {
  // The read position is left alone here, so callers must run ClearBuffer first.
  data_buffer_.reset(data);
  data_buffer_length_ = data ? length : 0;
}

bool HttpResponseBuffer::SetStringData(const char* text) {
  ClearBuffer();
  if (core::StringIsEmpty(text))
    return true;
  // A body longer than the length field can count is refused whole.
  if (strlen(text) > static_cast<size_t>(INT_MAX))
    return false;
  char* copy = nullptr;
  int length = core::TsqCharToUtf8(text, &copy);
  if (length <= 0) {
    delete[] copy;
    return false;
  }
  TakeBody(copy, length);
  return true;
}

bool HttpResponseBuffer::SetData(const char* bytes, int length) {
  // This frees the old body before the copy below, so bytes must not point into it.
  ClearBuffer();
  if (bytes == nullptr || length <= 0)
    return true;
  char* copy = new char[static_cast<size_t>(length)];
  memcpy(copy, bytes, static_cast<size_t>(length));
  TakeBody(copy, length);
  return true;
}

bool HttpResponseBuffer::PrintData(const char* format, ...) {
  ClearBuffer();
  if (format == nullptr)
    return true;
  if (printdata_max_string_length_ == 0)
    return false;
  char text[kMaxPrintDataStringLength];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(text, printdata_max_string_length_, format, args);
  va_end(args);
  // vsnprintf returns the full length without the NUL, so a result equal to the limit means the
  // text was cut. With limit 100, 99 characters pass and 100 are refused.
  if (length < 0 ||
      static_cast<uint32_t>(length) >= printdata_max_string_length_) {
    return false;
  }
  if (length == 0)
    return true;
  return SetStringData(text);
}

int HttpResponseBuffer::LimitPrintDataStringLength(unsigned int limit) {
  // Measured against the fixed ceiling, not the previous limit: 100 followed by 5000 leaves 5000.
  printdata_max_string_length_ = std::min(limit, kMaxPrintDataStringLength);
  return static_cast<int>(printdata_max_string_length_);
}

bool HttpResponseBuffer::ReadResponse(void* dest, int size, int* bytes_read) {
  if (bytes_read != nullptr)
    *bytes_read = 0;
  if (size <= 0 || data_buffer_length_ == 0 || bytes_read == nullptr ||
      dest == nullptr || !data_buffer_ ||
      data_bytes_read_ >= data_buffer_length_) {
    return false;
  }
  // With a body of 10 bytes, 8 of them read, a request for 4 copies 2.
  int n = std::min(size, data_buffer_length_ - data_bytes_read_);
  memcpy(dest, data_buffer_.get() + data_bytes_read_, static_cast<size_t>(n));
  *bytes_read = n;
  data_bytes_read_ += n;
  return true;
}

}  // namespace tsq_shell
