/*
 * Gives three kinds of byte source one stream interface: a private copy of memory, an open file
 * and a caller's read handler. The factories at the end choose the kind and turn away input that
 * has no usable source, so the readers themselves need not check for a null file or handler. The
 * memory and file readers hold a lock for each call, but a seek followed by a read is two calls,
 * and threads sharing a reader must coordinate such pairs themselves.
 */
#include "platform/cef/cef_stream.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace {

// Reads a private copy of some bytes. Locked, so that any thread may use it.
class DataReader final : public CefStreamReader {
 public:
  // Null data gives an empty stream whatever |size| says, so the null pointer is not read.
  DataReader(const void* data, size_t size)
      : data_(data ? std::string(static_cast<const char*>(data), size)
                   : std::string()) {}
  DataReader(const DataReader&) = delete;
  DataReader& operator=(const DataReader&) = delete;

  size_t Read(void* ptr, size_t size, size_t n) override {
    std::lock_guard<std::mutex> lock(mu_);
    // A size of 0 must be caught here, because it would be the divisor below.
    if (!ptr || size == 0)
      return 0;
    const size_t left = data_.size() - position_;
    // Copies whole items, as fread reports them. With 4 bytes left, a size of 3 and n of 2, 4 / 3
    // gives 1 item: 3 bytes are copied and 1 stays unread.
    const size_t items = std::min(n, left / size);
    memcpy(ptr, data_.data() + position_, items * size);
    position_ += items * size;
    return items;
  }
  int Seek(int64_t offset, int whence) override {
    std::lock_guard<std::mutex> lock(mu_);
    int64_t base = 0;
    if (whence == SEEK_CUR)
      base = static_cast<int64_t>(position_);
    else if (whence == SEEK_END)
      base = static_cast<int64_t>(data_.size());
    else if (whence != SEEK_SET)
      return -1;
    const int64_t target = base + offset;
    // The end itself is a valid position, from which Read returns 0. A refused seek returns before
    // position_ changes, which keeps position_ <= data_.size() and so keeps the subtraction in
    // Read from wrapping.
    if (target < 0 || target > static_cast<int64_t>(data_.size()))
      return -1;
    position_ = static_cast<size_t>(target);
    return 0;
  }
  int64_t Tell() override {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int64_t>(position_);
  }
  int Eof() override {
    std::lock_guard<std::mutex> lock(mu_);
    // True as soon as the position reaches the end, even before a read comes up short.
    return position_ >= data_.size() ? 1 : 0;
  }
  bool MayBlock() override { return false; }

 private:
  ~DataReader() override = default;

  std::mutex mu_;
  const std::string data_;
  size_t position_ = 0;
  IMPLEMENT_REFCOUNTING(DataReader);
};

// Reads an open file. Locked, so that any thread may use it.
class FileReader final : public CefStreamReader {
 public:
  explicit FileReader(FILE* file) : file_(file) {}
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  size_t Read(void* ptr, size_t size, size_t n) override {
    std::lock_guard<std::mutex> lock(mu_);
    return ptr ? fread(ptr, size, n, file_) : 0;
  }
  int Seek(int64_t offset, int whence) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Follows stdio rules, so unlike DataReader it can move past the end of the file. A successful
    // seek also clears the end-of-file flag.
    return fseeko(file_, static_cast<off_t>(offset), whence);
  }
  int64_t Tell() override {
    std::lock_guard<std::mutex> lock(mu_);
    return ftello(file_);
  }
  int Eof() override {
    std::lock_guard<std::mutex> lock(mu_);
    // Set after a read has hit the end; having read exactly the last byte is not enough.
    return feof(file_);
  }
  bool MayBlock() override { return true; }

 private:
  // The reader owns the file from construction on, so nobody else may close it.
  ~FileReader() override { fclose(file_); }

  std::mutex mu_;
  FILE* const file_;
  IMPLEMENT_REFCOUNTING(FileReader);
};

// Forwards to a caller's read handler, which does its own locking.
class HandlerReader final : public CefStreamReader {
 public:
  // |handler| must not be null, since each method calls through it unchecked; CreateForHandler
  // ensures this.
  explicit HandlerReader(CefRefPtr<CefReadHandler> handler)
      : handler_(std::move(handler)) {}
  HandlerReader(const HandlerReader&) = delete;
  HandlerReader& operator=(const HandlerReader&) = delete;

  size_t Read(void* ptr, size_t size, size_t n) override {
    return handler_->Read(ptr, size, n);
  }
  int Seek(int64_t offset, int whence) override {
    return handler_->Seek(offset, whence);
  }
  int64_t Tell() override { return handler_->Tell(); }
  int Eof() override { return handler_->Eof(); }
  bool MayBlock() override { return handler_->MayBlock(); }

 private:
  ~HandlerReader() override = default;

  const CefRefPtr<CefReadHandler> handler_;
  IMPLEMENT_REFCOUNTING(HandlerReader);
};

}  // namespace

CefRefPtr<CefStreamReader> CefStreamReader::CreateForFile(
    const CefString& file_name) {
  if (file_name.empty())
    return nullptr;
  // The "e" opens the file close-on-exec, so child programs do not inherit the descriptor.
  FILE* file = fopen(file_name.c_str(), "rbe");
  if (!file)
    return nullptr;
  return new FileReader(file);
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForData(const void* data,
                                                          size_t size) {
  return new DataReader(data, size);
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForHandler(
    CefRefPtr<CefReadHandler> handler) {
  if (!handler)
    return nullptr;
  return new HandlerReader(std::move(handler));
}
