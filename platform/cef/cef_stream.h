// Byte streams the engine reads: over a file, over a copy of some bytes, or
// over a reader the caller supplies.
#ifndef TSQ_PLATFORM_CEF_CEF_STREAM_H_
#define TSQ_PLATFORM_CEF_CEF_STREAM_H_

#include <cstddef>
#include <cstdint>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"

// A source of bytes implemented by the caller. The stream that wraps it
// calls it from whatever thread uses the stream; an implementation that may
// be used from several threads locks itself.
class CefReadHandler : public virtual CefBaseRefCounted {
 public:
  // Reads up to |n| items of |size| bytes into |ptr|; returns the number of
  // whole items read.
  virtual size_t Read(void* ptr, size_t size, size_t n) = 0;
  // Moves the position like fseek (SEEK_SET, SEEK_CUR, SEEK_END); returns 0
  // on success.
  virtual int Seek(int64_t offset, int whence) = 0;
  virtual int64_t Tell() = 0;
  // Non-zero at the end of the data.
  virtual int Eof() = 0;
  // True when reads may block (file or network); such streams are read off
  // the IO thread.
  virtual bool MayBlock() = 0;
};

// A readable stream, with the same operations as CefReadHandler.
class CefStreamReader : public virtual CefBaseRefCounted {
 public:
  // Opens |file_name| for reading; null when it cannot be opened.
  static CefRefPtr<CefStreamReader> CreateForFile(const CefString& file_name);
  // Reads from a private copy of |size| bytes at |data|; null data gives an
  // empty stream.
  static CefRefPtr<CefStreamReader> CreateForData(const void* data,
                                                  size_t size);
  // Reads through |handler|, keeping a reference to it; null for a null
  // handler.
  static CefRefPtr<CefStreamReader> CreateForHandler(
      CefRefPtr<CefReadHandler> handler);

  virtual size_t Read(void* ptr, size_t size, size_t n) = 0;
  virtual int Seek(int64_t offset, int whence) = 0;
  virtual int64_t Tell() = 0;
  virtual int Eof() = 0;
  virtual bool MayBlock() = 0;
};

#endif  // TSQ_PLATFORM_CEF_CEF_STREAM_H_
