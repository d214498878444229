// The shell's one file service: file and folder operations, whole-file reads
// and comparisons, zip archives, temporary and cache folders and URL reads.
#ifndef TSQ_SHELL_CORE_FILE_IO_MANAGER_BASE_H_
#define TSQ_SHELL_CORE_FILE_IO_MANAGER_BASE_H_

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_task.h"
#include "shell/core/synchronization.h"

class CefRequest;

namespace tsq_shell {

namespace core {
class PlatformUtilsBase;
class StoppableThread;
}  // namespace core

namespace file_io {

class URLRequestDelegate;

// Size of every fixed path buffer of the file service, terminator included.
inline constexpr uint32_t kFilePathBufferSize = 1024;

// What a FileSystemNode describes.
enum FileSystemNodeKind : int32_t {
  kFileSystemNodeNone = 0,  // a new node, not filled yet
  kFileSystemNodeFile = 1,
  kFileSystemNodeDirectory = 2,
};

// One entry of a directory listing: a fixed-size record that callers copy
// freely. Times are milliseconds since 1 January 1970.
struct FileSystemNode {
  int32_t kind = kFileSystemNodeNone;
  char name[kFilePathBufferSize] = {};  // the item's own name, no folder part
  char path[kFilePathBufferSize] = {};  // the full path of the item
  uint64_t size = 0;                    // bytes; 0 for directories
  uint64_t creation_time = 0;
  uint64_t modification_time = 0;
  bool writable = false;  // always true for directories
};

// A file time broken into local calendar fields.
struct TsqFileTime {
  int32_t year = 0;   // four digits
  int32_t month = 0;  // 1 to 12
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t millisecond = 0;
};

// What ReadDirectory keeps.
enum DirectoryContentTypes : int32_t {
  kFilesAndDirectories = 0,
  kFilesOnly = 1,
  kDirectoriesOnly = 2,
};

// One entry to put into a zip archive. Copied whole.
struct ZipEntry {
  enum Kind : int32_t {
    kText = 0,  // `content` is stored
    kFile = 1,  // the file at `source_path` is stored
  };

  int32_t kind = kText;
  std::string source_path;
  std::string content;
  std::string destination_name;  // the name inside the archive, "/" between
                                 // folders
};

// Called once with the outcome of a URL read, on the engine's IO thread. The
// data is valid only during the call (null when `size` is 0); copy what you
// keep. Must not block.
using URLReadCompletion = void (*)(bool success,
                                   const char* data,
                                   uint32_t size,
                                   void* context);

// FileIOManagerBase is the abstract, reference-counted file service of the
// shell. Every handler, the disk monitor, start-up, the CEF client and the
// media and automation services reach files and folders only through it.
//
// Paths are NUL-terminated UTF-8 with "/" as separator. Unless a method says
// otherwise, a null or empty path makes it return false without touching
// anything, and true means success.
//
// The platform operations (pure here) are filled by the per-system subclass,
// whose existence tests all go through the virtual FileExists and
// DirectoryExists. The shared operations are implemented once here on top of
// them.
//
// Ownership: created with a reference count of 0 (CreateFileIOManager); every
// holder keeps a scoped_refptr. Eraser threads and pending URL reads hold a
// reference too, so the manager outlives them.
//
// Threads: one manager serves every thread at once. The platform operations
// take no lock; each is one independent sequence of file-system calls. Three
// locks guard the manager's own state and are never nested: the zip lock (one
// ZipFiles at a time and the zip-estimate folder), the unique-name lock (the
// random generator and the clock reading of GetUniquePathName) and the
// folder-creation lock (the test-then-create of EnsureDirectoryExists).
class FileIOManagerBase : public base::RefCountedThreadSafe<FileIOManagerBase> {
 public:
  // The outcome of UnZipFile. UnZipFile resets both totals and appends to the
  // two lists without clearing them.
  struct UnZipResult {
    std::vector<std::string> extracted;  // entry names, in archive order
    std::vector<std::string> failed;
    uint64_t uncompressed_total = 0;
    uint64_t compressed_total = 0;
  };

  // Bytes read from each file per pass of CompareFiles.
  static constexpr int32_t kCompareChunkSize = 32768;
  // Default time limit of RemoveTempFolder and CleanupTempFolders.
  static constexpr int32_t kDefaultEraseDirectoryTimeoutMs = 2000;

  FileIOManagerBase(const FileIOManagerBase&) = delete;
  FileIOManagerBase& operator=(const FileIOManagerBase&) = delete;

  // ---- Files (platform) ----------------------------------------------------

  // True when an item exists at the path and is not a directory (symbolic
  // links are followed; a dangling link is false).
  virtual bool FileExists(const char* path) = 0;
  // FileExists and the current user may write it.
  virtual bool FileIsWritable(const char* path) = 0;
  // FileExists and the item at the path itself is a symbolic link.
  virtual bool FileIsSymlink(const char* path) = 0;
  // File only. Both outs required; milliseconds since 1970. A file system
  // without birth times gives the modification time as creation time.
  virtual bool GetFileTimes(const char* path,
                            uint64_t* creation,
                            uint64_t* modification) = 0;
  // File only. Sets both times in whole seconds (the milliseconds are
  // dropped). Systems that cannot set a creation time keep their own.
  virtual bool SetFileTimes(const char* path,
                            uint64_t creation,
                            uint64_t modification) = 0;
  // File only. Both times as local calendar fields.
  virtual bool GetTsqFileTimes(const char* path,
                               TsqFileTime* creation,
                               TsqFileTime* modification) = 0;
  // File only. The out is required.
  virtual bool GetFileSize(const char* path, uint64_t* size) = 0;
  // Creates an empty file; false when an item already exists there.
  virtual bool CreateNewFile(const char* path) = 0;
  // Creates a file holding the bytes (empty when data is null or length 0);
  // false when an item already exists there, which is left unchanged.
  virtual bool CreateNewFile(const char* path,
                             const char* data,
                             uint32_t length) = 0;
  // File only. Moves it to the Trash or removes it; logs on failure. Never
  // removes for good when the Trash was asked for and cannot be had.
  virtual bool DeleteFile(const char* path, bool move_to_trash) = 0;
  // Writes the bytes atomically, creating or replacing the file (null data
  // writes an empty file): readers see the old or the new content, and a
  // failed save leaves the old file whole. The parent folder must exist.
  virtual bool SaveFile(const char* path,
                        const char* data,
                        uint32_t length) = 0;
  // Reads the bytes of a save as they come, up to `max` at a time, into
  // `buffer`: the count, 0 at the end, -1 when the body was cut short.
  using SaveReader = std::function<int64_t(char* buffer, size_t max)>;
  // Saves what `read` gives, of any length, as SaveFile does: the temporary
  // file grows as the bytes come, and a failed read or write leaves the old
  // file whole and no temporary file. May block on `read` and the disk. This
  // default gathers the bytes in memory and hands them to SaveFile.
  virtual bool SaveFileFromReader(const char* path, const SaveReader& read);
  // The source must be an existing file. With `overwrite` an existing
  // destination file is replaced; without it an existing destination makes
  // the copy fail.
  virtual bool CopyFile(const char* source,
                        const char* destination,
                        bool overwrite) = 0;
  // Moves an existing file to a destination where no item exists; never
  // replaces one.
  virtual bool RenameFile(const char* source, const char* destination) = 0;

  // ---- Files (shared) ------------------------------------------------------

  // Reads the whole file. On success *data is a new array of *length bytes
  // plus a terminating zero byte, owned by the caller (delete[]), or null for
  // an empty file. Files of 4 GiB or more fail.
  virtual bool ReadFile(const char* path, char** data, uint32_t* length);
  // True when both files hold the same bytes; true for the same path string
  // twice without opening anything.
  virtual bool CompareFiles(const char* path1, const char* path2);
  // Writes the entries into the archive (an empty path builds a throw-away
  // archive in the manager's estimate folder) and reports the entries' total
  // size and the archive's size.
  virtual bool ZipFiles(const std::vector<ZipEntry>* entries,
                        const char* archive_path,
                        uint64_t* raw_size,
                        uint64_t* archive_size);
  // Extracts every entry of the archive into the existing destination folder,
  // refusing entries that would land outside it. True when every entry was
  // extracted.
  virtual bool UnZipFile(const char* archive_path,
                         const char* destination_folder,
                         UnZipResult* result);

  // ---- Directories (platform) ----------------------------------------------

  // True when a directory exists at the path (symbolic links are followed).
  virtual bool DirectoryExists(const char* path) = 0;
  // Directory only. Both outs required; a time that cannot be read is 0.
  virtual bool GetDirectoryTimes(const char* path,
                                 uint64_t* creation,
                                 uint64_t* modification) = 0;
  // True when the directory holds no visible item; also true when the path
  // is not an existing directory.
  virtual bool DirectoryIsEmpty(const char* path) = 0;
  // Creates the directory with all missing parents; false when it exists.
  virtual bool CreateDirectory(const char* path) = 0;
  // Directory only. Moves it to the Trash or removes it with its content
  // (symbolic links inside are removed, never followed); logs on failure.
  virtual bool DeleteDirectory(const char* path, bool move_to_trash) = 0;
  // The source must be an existing directory. An existing destination is sent
  // to the Trash first with `overwrite`, else the copy fails. A destination
  // inside the source fails.
  virtual bool CopyDirectory(const char* source,
                             const char* destination,
                             bool overwrite) = 0;
  // Moves an existing directory to a destination where no directory exists.
  virtual bool MoveDirectory(const char* source, const char* destination) = 0;
  // Lists one level of the directory, appending visible files and
  // directories (never symbolic links) to `listing`. `extensions` is a
  // ";"-separated list (null or empty: all) that filters files only, ignoring
  // case. With a `time_limit_ms` of 1 or more `timed_out` is required; it is
  // set true (never false) when the limit passed, and the result is then
  // false with the nodes so far kept.
  virtual bool ReadDirectory(const char* path,
                             DirectoryContentTypes content_types,
                             const char* extensions,
                             std::deque<FileSystemNode>* listing,
                             int32_t time_limit_ms,
                             bool* timed_out) = 0;

  // ---- Temporary and cache folders (shared) --------------------------------

  // Creates a new uniquely named folder under the temporary root and writes
  // its path (no trailing "/") into the buffer.
  virtual bool CreateTempFolder(char* buffer, uint32_t size);
  // Erases and removes a folder that is the temporary root or lies below it.
  // Paths with "." or ".." segments or symbolic links are refused. Blocks the
  // caller while the folder is erased (up to the erase time limit of
  // processor time).
  virtual bool RemoveTempFolder(const char* path);
  // Empties the temporary root (created when missing); the root stays.
  virtual bool CleanupTempFolders();
  // Empties the browser cache folder of this shell version; the folder
  // stays. `platform` is borrowed; null fails.
  virtual bool DeleteCacheFolder(core::PlatformUtilsBase* platform);
  // Starts erasing every browser cache folder but the current one on a new
  // thread and returns it without waiting; null when there is nothing to do
  // or no way to do it. The caller owns the thread: it calls Stop() (which
  // joins) and then deletes it. `platform` is borrowed for this call only.
  virtual std::unique_ptr<core::StoppableThread> CleanUnusedCacheFoldersAsync(
      core::PlatformUtilsBase* platform);

  // ---- URL reads, deadlines, tasks -----------------------------------------

  // Starts a GET of the URL on the engine's IO thread; the completion is
  // called once, on that thread, with the outcome. False (and the completion
  // never called) for an empty URL or no completion. When the read cannot
  // be queued the completion is called at once, on this thread, with
  // failure, and the result is still true.
  virtual bool ReadDataFromURL(const char* url,
                               URLReadCompletion completion,
                               void* context);

  // True when more than `limit_ms` milliseconds of the process's processor
  // time have passed since the clock() reading `start`. A limit of 0 or less
  // never expires.
  virtual bool DeadlineHasExpired(int32_t limit_ms, clock_t start);

  // ---- Platform ------------------------------------------------------------

  // The system's temporary folder for this user, ending in "/".
  virtual bool GetSystemTempFolder(char* buffer, uint32_t size) = 0;

  // ---- Engine --------------------------------------------------------------

  // Runs the closure on that engine thread. False when the engine refused the
  // task (the thread is gone); the closure is then dropped unrun.
  virtual bool PostTask(CefThreadId thread, base::OnceClosure closure);
  // Starts the request with the engine's URL loader and drops the returned
  // handle (the engine keeps the request alive until it completes). IO
  // thread.
  virtual void CreateUrlRequest(CefRefPtr<CefRequest> request,
                                CefRefPtr<URLRequestDelegate> delegate);

  // ---- Non-virtual helpers -------------------------------------------------

  // The IO-thread half of ReadDataFromURL.
  void StartUrlRead(CefString url, scoped_refptr<URLRequestDelegate> delegate);

  // The temporary root (created with missing parents on first use).
  bool GetVelkorTempFolder(char* buffer, uint32_t size);
  // A new folder name "<random>_<microseconds since 1970>".
  bool GetUniquePathName(char* buffer, uint32_t size);
  // True when the directory exists or was created; logs a failure.
  bool EnsureDirectoryExists(const char* path);
  // Appends "/" to a non-empty path that lacks it. False for an empty path
  // or when the buffer has no room for the "/" and the terminator.
  static bool EnsureTrailingPathSeparator(char* buffer, uint32_t size);

  // Checks the entries of ZipFiles and totals their sizes.
  bool ValidateZipEntries(const std::vector<ZipEntry>* entries,
                          bool* valid,
                          uint64_t* total);
  // The archive path to write: the given one, or for an empty one the
  // estimate archive in the manager's estimate folder ("" on failure).
  std::string GetZipFilePath(const std::string& archive_path);
  // Removes the zip-estimate folder, if any.
  void CleanupZipEstimateResources();

  void set_erase_directory_timeout(int timeout_ms) {
    erase_directory_timeout_ms_ = timeout_ms;
  }
  int erase_directory_timeout() const { return erase_directory_timeout_ms_; }

 protected:
  friend class base::RefCountedThreadSafe<FileIOManagerBase>;

  FileIOManagerBase();
  // Removes no folder.
  virtual ~FileIOManagerBase();

 private:
  // Runs one eraser on `folder` and waits for it; returns its final state.
  int RunEraser(const char* folder, const char* spare, int32_t time_limit_ms);

  // Held for the whole of ZipFiles and CleanupZipEstimateResources.
  core::Mutex zip_lock_;
  // Guarded by zip_lock_: the folder of the estimate archive, with a
  // trailing "/", or empty until first needed.
  std::string zip_estimate_folder_;
  // Held by GetUniquePathName.
  core::Mutex unique_name_lock_;
  // Held by EnsureDirectoryExists.
  core::Mutex folder_creation_lock_;
  int32_t compare_chunk_size_ = kCompareChunkSize;
  int32_t erase_directory_timeout_ms_ = kDefaultEraseDirectoryTimeoutMs;
};

// A new file manager of the running system with a reference count of 0; the
// caller takes the first reference.
FileIOManagerBase* CreateFileIOManager();

}  // namespace file_io
}  // namespace tsq_shell

#endif  // TSQ_SHELL_CORE_FILE_IO_MANAGER_BASE_H_
