// The locked file reader of the file service.
#ifndef TSQ_SHELL_CORE_TSQ_STREAM_READER_H_
#define TSQ_SHELL_CORE_TSQ_STREAM_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_lock.h"
#include "platform/cef/cef_stream.h"
#include "shell/core/regular_file.h"

namespace tsq_shell {

// TsqStreamReader reads one file in binary mode through the C library's
// buffered streams. The file manager's whole-file reads and comparisons use
// it directly; the file streaming handler wraps it in an engine stream.
//
// Ownership: reference counted; the file is closed when the last reference
// goes. Threads: any; every operation holds the reader's lock while it runs.
class TsqStreamReader : public CefReadHandler {
 public:
  TsqStreamReader();
  TsqStreamReader(const TsqStreamReader&) = delete;
  TsqStreamReader& operator=(const TsqStreamReader&) = delete;

  // Opens the file for reading ("rb"). False for a null or empty path, for
  // anything but a regular file (never waiting on a FIFO or a device; see
  // OpenRegularFile) or when it cannot be opened; a reader that has a file
  // keeps it.
  bool Open(const char* path,
            core::FinalLink final_link = core::FinalLink::kFollow);

  // Reads up to `count` items of `size` bytes; 0 when an argument is 0 or
  // null or no file is open.
  size_t Read(void* data, size_t size, size_t count) override;
  // fseek with the same origins (SEEK_SET, SEEK_CUR, SEEK_END); -1 without a
  // file.
  int Seek(int64_t offset, int whence) override;
  // The position; -1 without a file.
  int64_t Tell() override;
  // Non-zero once a read has met the end of the file; -1 without a file.
  int Eof() override;
  // Reads may wait on the disk.
  bool MayBlock() override;

 protected:
  ~TsqStreamReader() override;

 private:
  base::Lock lock_;
  FILE* file_ = nullptr;  // Guarded by lock_.

  IMPLEMENT_REFCOUNTING(TsqStreamReader);
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CORE_TSQ_STREAM_READER_H_
