/*
 * Implements the shared part of the file manager: whole-file reads and saves, URL reads, and the
 * upkeep of temporary and cache folders. System-specific steps such as deleting or listing go
 * through other members of the class. Temporary folders sit under one root, which
 * GetVelkorTempFolder builds and creates on demand. Folder clearing runs on a
 * DirectoryEraserThread, which RunEraser waits for and CleanUnusedCacheFoldersAsync hands to its
 * caller.
 */
#include "shell/core/file_io_manager_base.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_request.h"
#include "platform/cef/cef_urlrequest.h"
#include "shell/core/directory_eraser_thread.h"
#include "shell/core/logging.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/string_utils.h"
#include "shell/core/tsq_stream_reader.h"
#include "shell/core/url_request_delegate.h"

namespace tsq_shell::file_io {

namespace {

// Appended to the system's temporary folder to form the root that CreateTempFolder and the temp
// clean-up calls work in.
constexpr char kTempRootName[] = "vantor_tessary_temp_files";

// The non-empty components of a "/"-separated path.
std::vector<std::string> PathComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The loop ends once start passes the size, so the last component is taken without a closing
  // slash. "/a//b" gives "a" and "b", since the empty stretches are skipped.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos)
      slash = path.size();
    if (slash > start)
      parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Whether `path` is the folder `root` or lies below it, compared component by
// component, with no "." or ".." segment and no symbolic link below the root.
bool IsInsideTempRoot(const std::string& path, const std::string& root) {
  if (path.empty() || path[0] != '/' || root.empty() || root[0] != '/')
    return false;
  std::vector<std::string> parts = PathComponents(path);
  std::vector<std::string> root_parts = PathComponents(root);
  // Without this, an ancestor of the root such as "/tmp" would match in each of its components and
  // pass.
  if (parts.size() < root_parts.size())
    return false;
  for (const std::string& part : parts) {
    // Such segments match as text but can lead back out of the root once the system resolves them.
    if (part == "." || part == "..")
      return false;
  }
  std::string walked;
  for (size_t i = 0; i < parts.size(); ++i) {
    walked += "/" + parts[i];
    // Components of the root itself are only compared, so a system temporary folder reached
    // through a link still works.
    if (i < root_parts.size()) {
      if (parts[i] != root_parts[i])
        return false;
      continue;
    }
    struct stat info;
    // lstat looks at the link itself, not its target. A component that does not exist fails as
    // well, so a path to a missing folder is refused.
    if (lstat(walked.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
      return false;
  }
  return true;
}

}  // namespace

FileIOManagerBase::FileIOManagerBase() {
  // Seeds the process-wide rand() that GetUniquePathName draws from.
  srand(static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

FileIOManagerBase::~FileIOManagerBase() = default;

// ---- Whole files -----------------------------------------------------------

bool FileIOManagerBase::ReadFile(const char* path,
                                 char** data,
                                 uint32_t* length) {
  if (data == nullptr || length == nullptr || !FileExists(path))
    return false;
  scoped_refptr<TsqStreamReader> reader = new TsqStreamReader();
  if (!reader->Open(path))
    TSQ_LOG(ERROR) << "ReadFile was unable to open file: " << path;
  uint64_t size = 0;
  if (!GetFileSize(path, &size))
    size = 0;
  // An empty file is a success with null data, so callers must go by the length before they touch
  // the pointer.
  if (size == 0) {
    *data = nullptr;
    *length = 0;
    return true;
  }
  // The length is reported in 32 bits; a larger file must not come back cut
  // short as if it were whole.
  if (size >= UINT32_MAX) {
    TSQ_LOG(ERROR) << "ReadFile refused a file of 4 GiB or more: " << path;
    return false;
  }
  // The extra byte holds a terminator that the reported length leaves out. A failed allocation
  // gives null here and ends in the error below instead of an exception.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 1]);
  if (buffer &&
      reader->Read(buffer.get(), 1, static_cast<size_t>(size)) == size) {
    buffer[size] = '\0';
    *data = buffer.release();
    *length = static_cast<uint32_t>(size);
    // The buffer now belongs to the caller, who must free it with delete[].
    return true;
  }
  TSQ_LOG(ERROR) << "Failed to read file data";
  return false;
}

bool FileIOManagerBase::CompareFiles(const char* path1, const char* path2) {
  if (core::StringIsEmpty(path1) || core::StringIsEmpty(path2))
    return false;
  // Equal path texts are answered without opening anything, so the result is true even when no
  // such file exists.
  if (strcmp(path1, path2) == 0)
    return true;
  scoped_refptr<TsqStreamReader> reader1 = new TsqStreamReader();
  scoped_refptr<TsqStreamReader> reader2 = new TsqStreamReader();
  if (!reader1->Open(path1) || !reader2->Open(path2))
    return false;
  const size_t chunk = static_cast<size_t>(compare_chunk_size_);
  std::vector<char> buffer1(chunk);
  std::vector<char> buffer2(chunk);
  bool same = true;
  while (same && !reader1->Eof() && !reader2->Eof()) {
    size_t read1 = reader1->Read(buffer1.data(), 1, chunk);
    size_t read2 = reader2->Read(buffer2.data(), 1, chunk);
    // The counts are compared first, so read1 is a valid length for both buffers when memcmp runs.
    same = read1 == read2 && memcmp(buffer1.data(), buffer2.data(), read1) == 0;
  }
  return same;
}

// Collects all the data in memory and saves only after the reader has returned 0. A negative
// result or too much data returns before SaveFile is called, so a broken read never reaches the
// target file.
bool FileIOManagerBase::SaveFileFromReader(const char* path,
                                           const SaveReader& read) {
  std::string data;
  std::vector<char> buffer(1 << 20);
  int64_t n;
  while ((n = read(buffer.data(), buffer.size())) > 0) {
    data.append(buffer.data(), static_cast<size_t>(n));
    // SaveFile takes a 32-bit length; a larger size would be cut by the cast below.
    if (data.size() > UINT32_MAX)
      return false;
  }
  if (n < 0)
    return false;
  return SaveFile(path, data.data(), static_cast<uint32_t>(data.size()));
}

bool FileIOManagerBase::DeadlineHasExpired(int32_t limit_ms, clock_t start) {
  if (limit_ms <= 0)
    return false;
  // clock() counts the processor time of the whole process, not elapsed time. Widening to 64 bits
  // first keeps the multiplication from overflowing; with 1000000 ticks a second, 1500000 ticks
  // give 1500 ms.
  int64_t elapsed_ms =
      static_cast<int64_t>(clock() - start) * 1000 / CLOCKS_PER_SEC;
  // Reaching the limit exactly is not yet expiry: a limit of 1500 holds at 1500 ms and expires at
  // 1501.
  return limit_ms < elapsed_ms;
}

bool FileIOManagerBase::EnsureTrailingPathSeparator(char* buffer,
                                                    uint32_t size) {
  // Refusing the empty string also keeps the index length - 1 below in range.
  if (buffer == nullptr || buffer[0] == '\0')
    return false;
  size_t length = strlen(buffer);
  if (buffer[length - 1] == '/')
    return true;
  // Room is needed for the slash and the terminator: "/tmp" has length 4 and needs a buffer of 6.
  if (length + 2 > size)
    return false;
  buffer[length] = '/';
  buffer[length + 1] = '\0';
  return true;
}

// ---- Engine tasks ----------------------------------------------------------

bool FileIOManagerBase::PostTask(CefThreadId thread,
                                 base::OnceClosure closure) {
  return CefPostTask(thread, std::move(closure));
}

// ---- URL reads -------------------------------------------------------------

bool FileIOManagerBase::ReadDataFromURL(const char* url,
                                        URLReadCompletion completion,
                                        void* context) {
  // This is the only false result, and the completion is not called for it. Past this point the
  // outcome is reported through the delegate.
  if (core::StringIsEmpty(url) || completion == nullptr)
    return false;
  scoped_refptr<URLRequestDelegate> delegate =
      new URLRequestDelegate(completion, context);
  // The bound references keep the manager and the delegate alive until the task has run, and the
  // CefString holds its own copy of the address.
  bool posted =
      PostTask(TID_IO, base::BindOnce(&FileIOManagerBase::StartUrlRead,
                                      scoped_refptr<FileIOManagerBase>(this),
                                      CefString(url), delegate));
  if (!posted) {
    // The IO thread is gone (shutdown); the caller still hears the end.
    TSQ_LOG(ERROR) << "ReadDataFromURL could not reach the IO thread for "
                   << url;
    delegate->CompleteWithFailure();
  }
  return true;
}

void FileIOManagerBase::StartUrlRead(
    CefString url,
    scoped_refptr<URLRequestDelegate> delegate) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetMethod("GET");
  request->SetURL(url);
  CreateUrlRequest(request, delegate);
}

void FileIOManagerBase::CreateUrlRequest(
    CefRefPtr<CefRequest> request,
    CefRefPtr<URLRequestDelegate> delegate) {
  // The engine keeps the request alive until it completes.
  CefURLRequest::Create(request, delegate.get(), nullptr);
}

// ---- Temporary folders -----------------------------------------------------

bool FileIOManagerBase::GetVelkorTempFolder(char* buffer, uint32_t size) {
  // The separator is added only when missing, so "/tmp" and "/tmp/" lead to the same root.
  char system_folder[kFilePathBufferSize] = {};
  if (!GetSystemTempFolder(system_folder, sizeof(system_folder)) ||
      system_folder[0] == '\0') {
    return false;
  }
  if (!EnsureTrailingPathSeparator(system_folder, sizeof(system_folder)))
    return false;
  if (!core::PrintString(buffer, size, "%s%s", system_folder, kTempRootName))
    return false;
  // The root is created as part of the lookup, so callers that get true can use it at once.
  return EnsureDirectoryExists(buffer);
}

bool FileIOManagerBase::GetUniquePathName(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0)
    return false;
  // Keeps threads that ask for a name at the same time from calling rand() together.
  core::MutexLock lock(&unique_name_lock_);
  struct timeval now = {};
  gettimeofday(&now, nullptr);
  // Seconds and microseconds are merged into one count: 2 s and 5 us give 2000005. Calls within
  // the same microsecond differ only by the random part.
  long microseconds =
      static_cast<long>(now.tv_sec) * 1000000L + static_cast<long>(now.tv_usec);
  char name[kFilePathBufferSize];
  int length = snprintf(name, sizeof(name), "%d_%ld", rand(), microseconds);
  // snprintf reports the length without the terminator, so a length equal to the size does not fit
  // either.
  if (length < 0 || static_cast<uint32_t>(length) >= size)
    return false;
  memcpy(buffer, name, static_cast<size_t>(length) + 1);
  return true;
}

bool FileIOManagerBase::EnsureDirectoryExists(const char* path) {
  if (core::StringIsEmpty(path))
    return false;
  // Makes the test and the creation one step. Otherwise two threads could both find the folder
  // missing, and the slower one would fail to create it.
  core::MutexLock lock(&folder_creation_lock_);
  if (DirectoryExists(path) || CreateDirectory(path))
    return true;
  TSQ_LOG(ERROR) << "Failed to create directory " << path;
  return false;
}

bool FileIOManagerBase::CreateTempFolder(char* buffer, uint32_t size) {
  char root[kFilePathBufferSize] = {};
  char name[kFilePathBufferSize] = {};
  if (buffer == nullptr || !GetVelkorTempFolder(root, sizeof(root)) ||
      !GetUniquePathName(name, sizeof(name))) {
    return false;
  }
  // Checked before anything is written, so the snprintf below cannot cut the path short. The 2
  // stands for the separator and the terminator.
  if (strlen(root) + strlen(name) + 2 >= size)
    return false;
  snprintf(buffer, size, "%s%c%s", root, '/', name);
  return EnsureDirectoryExists(buffer);
}

bool FileIOManagerBase::RemoveTempFolder(const char* path) {
  char root[kFilePathBufferSize] = {};
  if (core::StringIsEmpty(path) || !GetVelkorTempFolder(root, sizeof(root)))
    return false;
  // Whole components, not a text prefix: "<root>X" and "<root>/../x" are
  // outside, and a link below the root could lead the eraser anywhere.
  if (!IsInsideTempRoot(path, root))
    return false;
  // The eraser leaves the top folder in place, so it is deleted separately below, and only after a
  // complete run. The root itself is accepted as a path too; the next GetVelkorTempFolder call
  // creates it again.
  if (RunEraser(path, nullptr, erase_directory_timeout_ms_) !=
      DirectoryEraserThread::kSucceeded) {
    return false;
  }
  return DeleteDirectory(path, false);
}

bool FileIOManagerBase::CleanupTempFolders() {
  char root[kFilePathBufferSize] = {};
  if (!GetVelkorTempFolder(root, sizeof(root)))
    return false;
  // Only the contents go; the root stays for later temporary folders.
  return RunEraser(root, nullptr, erase_directory_timeout_ms_) ==
         DirectoryEraserThread::kSucceeded;
}

// ---- Cache folders ---------------------------------------------------------

bool FileIOManagerBase::DeleteCacheFolder(core::PlatformUtilsBase* platform) {
  char folder[kFilePathBufferSize] = {};
  if (platform != nullptr &&
      platform->GetBrowserCacheFolder(folder, sizeof(folder))) {
    if (DirectoryIsEmpty(folder)) {
      TSQ_LOG(INFO) << "DeleteCacheFolder called and cache folder was empty";
      return true;
    }
    TSQ_LOG(INFO) << "Attempting to clear cache folder: " << folder;
    // A limit of 0 means no time limit, so this call blocks until the eraser ends. Any other
    // outcome falls through to the shared error line below.
    if (RunEraser(folder, nullptr, 0) == DirectoryEraserThread::kSucceeded) {
      TSQ_LOG(INFO) << "Cache folder erased";
      return true;
    }
  }
  TSQ_LOG(ERROR) << "Failed to erase cache folder.";
  return false;
}

std::unique_ptr<core::StoppableThread>
FileIOManagerBase::CleanUnusedCacheFoldersAsync(
    core::PlatformUtilsBase* platform) {
  if (platform == nullptr)
    return nullptr;
  char root[kFilePathBufferSize] = {};
  char current[kFilePathBufferSize] = {};
  if (!platform->GetBrowserCacheRootFolder(root, sizeof(root)) ||
      !platform->GetBrowserCacheFolder(current, sizeof(current))) {
    return nullptr;
  }
  // With nothing to erase, no thread is started; null therefore covers this case as well as
  // failures.
  if (!DirectoryExists(root) || DirectoryIsEmpty(root))
    return nullptr;
  // The current cache folder is passed as the spare, so only the others below the root are erased.
  // The reference keeps this manager alive for as long as the returned thread object exists.
  auto eraser = std::make_unique<DirectoryEraserThread>(
      scoped_refptr<FileIOManagerBase>(this), root, current, 0);
  if (!eraser->Start())
    return nullptr;
  return eraser;
}

int FileIOManagerBase::RunEraser(const char* folder,
                                 const char* spare,
                                 int32_t time_limit_ms) {
  // The eraser lives on this stack frame, so it has to be joined before the function returns.
  DirectoryEraserThread eraser(scoped_refptr<FileIOManagerBase>(this), folder,
                               spare, time_limit_ms);
  // A failed start leaves no thread to wait for; Join() then only settles
  // the object's state, and the eraser reports that it never ran.
  eraser.Start();
  eraser.Join();
  // Read after the join, when the state can no longer change; callers compare it with kSucceeded.
  return eraser.state();
}

}  // namespace tsq_shell::file_io
