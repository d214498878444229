/*
 * Reads a file through one C stream, taking the lock in each operation. The lock covers single
 * calls only: threads sharing a reader also share its position, so a seek followed by a read can
 * be interleaved. There is no close method; the stream lives until the destructor.
 */
#include "shell/core/path_strings.h"
#include "shell/core/tsq_stream_reader.h"

#include <stdio.h>

#include "shell/core/string_utils.h"

namespace tsq_shell {

TsqStreamReader::TsqStreamReader() = default;

TsqStreamReader::~TsqStreamReader() {
  base::AutoLock hold(lock_);
  if (file_ != nullptr)
    fclose(file_);
}

bool TsqStreamReader::Open(const char* path, core::FinalLink final_link) {
  if (core::StringIsEmpty(path))
    return false;
  base::AutoLock hold(lock_);
  // A second open fails without touching the current stream, so its position survives.
  if (file_ != nullptr)
    return false;
  file_ = core::OpenRegularFileStream(path, final_link);
  return file_ != nullptr;
}

size_t TsqStreamReader::Read(void* data, size_t size, size_t count) {
  base::AutoLock hold(lock_);
  if (data == nullptr || size == 0 || count == 0 || file_ == nullptr)
    return 0;
  // Counts whole items, not bytes: with 10 bytes left, size 4 and count 3 give 2, though the
  // trailing 2 bytes are consumed too.
  return fread(data, size, count, file_);
}

int TsqStreamReader::Seek(int64_t offset, int whence) {
  base::AutoLock hold(lock_);
  if (file_ == nullptr)
    return -1;
  return fseeko(file_, static_cast<off_t>(offset), whence);
}

int64_t TsqStreamReader::Tell() {
  base::AutoLock hold(lock_);
  if (file_ == nullptr)
    return -1;
  return static_cast<int64_t>(ftello(file_));
}

int TsqStreamReader::Eof() {
  base::AutoLock hold(lock_);
  if (file_ == nullptr)
    return -1;
  return feof(file_);
}

bool TsqStreamReader::MayBlock() {
  return true;
}

}  // namespace tsq_shell
