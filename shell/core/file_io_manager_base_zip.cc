// Zip archives of the file manager: writing an archive from files and texts,
// measuring throw-away estimates, and extracting archives into a folder.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/path_utils.h"
#include "shell/core/regular_file.h"
#include "shell/core/time_utils.h"

namespace tsq_shell::file_io {

namespace {

// Extracted files are streamed through blocks of this size.
constexpr size_t kZipBlockSize = 4096;
// Size of the buffer that receives an entry's name, terminator included.
constexpr uLong kZipNameBufferSize = 1024;
// General-purpose flag bit 11: the entry's name is UTF-8. Without it readers
// take a non-ASCII name as code page 437.
constexpr uLong kUtf8NameFlag = 1u << 11;
// Sizes from here on need the 64-bit fields of the format.
constexpr uint64_t kZip64Threshold = 0xffffffffu;
constexpr char kEstimateArchiveName[] = "estimate.zip";
// The smallest record of an entry in an archive's central directory.
constexpr uint64_t kMinDirectoryRecord = 46;

const char* OrNull(const std::string& text) {
  return text.empty() ? "null" : text.c_str();
}

std::string WithForwardSlashes(std::string path) {
  for (char& c : path) {
    if (c == '\\')
      c = '/';
  }
  return path;
}

bool IsAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80)
      return false;
  }
  return true;
}

// Whether the cleaned `path` is the cleaned folder `root` or lies below it,
// whole components compared.
bool IsSameOrBelow(const std::string& path, const std::string& root) {
  if (path == root)
    return true;
  if (root == "/")
    return !path.empty() && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// Creates a new, empty file in `folder` that nobody else has opened (never
// an existing item, never through a link), for writing a result that then
// replaces its target in one rename. Returns its descriptor and name, or -1.
int CreateSiblingTempFile(const std::string& folder, std::string* name) {
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = folder + "/.tsq-zip-" + std::to_string(getpid()) + "-" +
            std::to_string(counter.fetch_add(1)) + ".part";
    int fd = open(name->c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  return -1;
}

std::string FolderOf(const std::string& path) {
  std::string folder;
  std::string name;
  if (!core::SeparateFilePath(path.c_str(), &folder, &name))
    return ".";
  return folder.empty() ? "/" : folder;
}

// The real location of an existing folder, links resolved; empty when it
// cannot be resolved.
std::string ResolvedFolder(const std::string& folder) {
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved) == nullptr)
    return std::string();
  return resolved;
}

tm_zip ToZipTime(int year,
                 int month0,
                 int day,
                 int hour,
                 int minute,
                 int second) {
  // The format's dates run from 1980 to 2107; anything else would wrap into
  // a different date.
  if (year < 1980)
    year = 1980;
  if (year > 2107)
    year = 2107;
  tm_zip time;
  time.tm_sec = static_cast<uInt>(second);
  time.tm_min = static_cast<uInt>(minute);
  time.tm_hour = static_cast<uInt>(hour);
  time.tm_mday = static_cast<uInt>(day);
  time.tm_mon = static_cast<uInt>(month0);
  time.tm_year = static_cast<uInt>(year);
  return time;
}

// Compresses the entries of one archive. One deflate stream and its
// buffers serve every entry: set up afresh for each, as the zip library
// would do, they cost more than compressing a small file (the allocator
// hands the large blocks back to the system and takes them again).
//
// The archive is byte for byte what the zip library writes when it
// compresses itself: the same deflate settings, and the entry's "text"
// attribute from deflate's own guess, which the library would copy from
// its stream. That guess is known once the first block is out, so the
// entry is opened then, with what was compressed so far held back.
class EntryCompressor {
 public:
  EntryCompressor() : input_(kBlockSize), output_(kBlockSize) {
    ready_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED,
                          -MAX_WBITS, DEF_MEM_LEVEL,
                          Z_DEFAULT_STRATEGY) == Z_OK;
  }
  EntryCompressor(const EntryCompressor&) = delete;
  EntryCompressor& operator=(const EntryCompressor&) = delete;
  ~EntryCompressor() {
    if (ready_)
      deflateEnd(&stream_);
  }

  // Writes one entry: the file `fd` when it is 0 or more, else `text`.
  // False with the failure logged.
  bool Write(zipFile zip,
             const std::string& name,
             zip_fileinfo info,
             int zip64,
             int fd,
             const std::string& text,
             const std::string& archive,
             const std::string& source) {
    if (!ready_ || deflateReset(&stream_) != Z_OK) {
      TSQ_LOG(ERROR) << "Zip failed for " << archive
                     << ". Unable to open entry for " << source
                     << " in the zip file.";
      return false;
    }
    zip_ = zip;
    name_ = &name;
    info_ = info;
    zip64_ = zip64;
    opened_ = false;
    held_.clear();
    uLong crc = crc32(0, nullptr, 0);
    uint64_t total = 0;
    bool read_failed = false;
    bool ok = true;
    size_t text_done = 0;
    while (ok) {
      const unsigned char* data = nullptr;
      size_t count = 0;
      if (fd >= 0) {
        ssize_t n = read(fd, input_.data(), input_.size());
        if (n < 0 && errno == EINTR)
          continue;
        if (n < 0) {
          // A read error must not pass for the end of the file: the entry
          // would be stored cut short as if whole.
          read_failed = true;
          break;
        }
        data = input_.data();
        count = static_cast<size_t>(n);
      } else {
        data = reinterpret_cast<const unsigned char*>(text.data()) + text_done;
        count = std::min(text.size() - text_done, kBlockSize);
        text_done += count;
      }
      const bool last = count == 0;
      if (count > 0)
        crc = crc32(crc, data, static_cast<uInt>(count));
      total += count;
      ok = Deflate(data, count, last ? Z_FINISH : Z_NO_FLUSH);
      if (last)
        break;
    }
    if (ok && !read_failed && !opened_)
      ok = Emit(nullptr, 0);
    if (read_failed) {
      TSQ_LOG(ERROR) << "Zip failed for " << archive
                     << ". Unable to read file " << source;
    } else if (!ok && !opened_) {
      TSQ_LOG(ERROR) << "Zip failed for " << archive
                     << ". Unable to open entry for " << source
                     << " in the zip file.";
    } else if (!ok) {
      TSQ_LOG(ERROR) << "Zip failed for " << archive
                     << ". Unable to write file " << source
                     << " to the zip file.";
    }
    if (read_failed || !ok) {
      if (opened_)
        zipCloseFileInZipRaw64(zip, total, crc);
      return false;
    }
    // Closing writes the entry's sizes and checksum; an entry that could not
    // be finished leaves a broken archive.
    if (zipCloseFileInZipRaw64(zip, total, crc) != ZIP_OK) {
      TSQ_LOG(ERROR) << "Zip failed for " << archive
                     << ". Unable to write file " << source
                     << " to the zip file.";
      return false;
    }
    return true;
  }

 private:
  static constexpr size_t kBlockSize = 256 * 1024;

  bool Deflate(const unsigned char* data, size_t count, int flush) {
    stream_.next_in = const_cast<unsigned char*>(data);
    stream_.avail_in = static_cast<uInt>(count);
    for (;;) {
      stream_.next_out = output_.data();
      stream_.avail_out = static_cast<uInt>(output_.size());
      const int result = deflate(&stream_, flush);
      if (result == Z_STREAM_ERROR)
        return false;
      const size_t produced = output_.size() - stream_.avail_out;
      if (produced > 0 && !Emit(output_.data(), produced))
        return false;
      if (flush == Z_FINISH ? result == Z_STREAM_END
                            : stream_.avail_out != 0) {
        return true;
      }
    }
  }

  // Passes compressed bytes on to the entry, opening it once deflate has
  // told text from binary (or the data has ended).
  bool Emit(const unsigned char* data, size_t count) {
    if (!opened_) {
      if (stream_.data_type == Z_UNKNOWN && count > 0) {
        held_.insert(held_.end(), data, data + count);
        return true;
      }
      info_.internal_fa = stream_.data_type == Z_TEXT ? 1 : 0;
      const uLong flags = IsAscii(*name_) ? 0 : kUtf8NameFlag;
      if (zipOpenNewFileInZip4_64(
              zip_, name_->c_str(), &info_, nullptr, 0, nullptr, 0, nullptr,
              Z_DEFLATED, Z_DEFAULT_COMPRESSION, /*raw=*/1, -MAX_WBITS,
              DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, flags,
              zip64_) != ZIP_OK) {
        return false;
      }
      opened_ = true;
      if (!held_.empty() &&
          zipWriteInFileInZip(zip_, held_.data(),
                              static_cast<unsigned>(held_.size())) != ZIP_OK) {
        return false;
      }
      held_.clear();
    }
    return count == 0 ||
           zipWriteInFileInZip(zip_, data, static_cast<unsigned>(count)) ==
               ZIP_OK;
  }

  z_stream stream_ = {};
  bool ready_ = false;
  std::vector<unsigned char> input_;
  std::vector<unsigned char> output_;
  std::vector<unsigned char> held_;
  // The entry being written.
  zipFile zip_ = nullptr;
  const std::string* name_ = nullptr;
  zip_fileinfo info_ = {};
  int zip64_ = 0;
  bool opened_ = false;
};

// Writes one entry into the open archive. False with the failure logged;
// the caller then stops.
bool WriteZipEntry(FileIOManagerBase* manager,
                   EntryCompressor* compressor,
                   zipFile zip,
                   const ZipEntry& entry,
                   const std::string& archive) {
  const bool is_file = entry.kind == ZipEntry::kFile;
  const std::string& source = entry.source_path;
  zip_fileinfo info = {};
  uint64_t size = entry.content.size();
  int fd = -1;
  if (is_file) {
    TsqFileTime created;
    TsqFileTime modified;
    if (!manager->GetTsqFileTimes(source.c_str(), &created, &modified)) {
      TSQ_LOG(ERROR) << "Zip failed for " << archive
                     << ". Unable to get file times for file " << source;
      return false;
    }
    info.tmz_date = ToZipTime(modified.year, modified.month - 1, modified.day,
                              modified.hour, modified.minute, modified.second);
    // A FIFO or a device among the entries would stall the zip for good or
    // fill the archive without end.
    fd = core::OpenRegularFile(source.c_str(), core::FinalLink::kFollow);
    if (fd < 0) {
      TSQ_LOG(ERROR) << "Zip failed for " << archive << ". Unable to open file "
                     << source;
      return false;
    }
    struct stat file_info;
    size = fstat(fd, &file_info) == 0 ? static_cast<uint64_t>(file_info.st_size)
                                      : 0;
  } else {
    struct tm now = core::GetCurrentTimeStruct();
    info.tmz_date = ToZipTime(now.tm_year + 1900, now.tm_mon, now.tm_mday,
                              now.tm_hour, now.tm_min, now.tm_sec);
  }

  std::string name = WithForwardSlashes(entry.destination_name);
  if (!name.empty() && name[0] == '/')
    name.erase(0, 1);
  bool written = false;
  if (name.empty()) {
    TSQ_LOG(ERROR) << "Zip failed for " << archive
                   << ". Unable to open entry for " << source
                   << " in the zip file.";
  } else {
    // A large entry needs room for 64-bit sizes in its local header,
    // reserved when the entry is opened; without it the archive would be
    // unreadable.
    const int zip64 = size >= kZip64Threshold ? 1 : 0;
    written = compressor->Write(zip, name, info, zip64, fd, entry.content,
                                archive, source);
  }
  if (fd >= 0)
    close(fd);
  return written;
}

// The parts of one archive entry that extraction needs.
struct EntryInfo {
  std::string name;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  tm_unz date = {};
};

// Whether the nearest existing folder at or above `path` lies inside `real`
// (a resolved destination) once its links are resolved: folders made below
// it then stay inside too.
bool NearestExistingFolderInside(const std::string& path,
                                 const std::string& real) {
  if (real.empty())
    return false;
  std::string folder = path;
  struct stat info;
  while (stat(folder.c_str(), &info) != 0) {
    std::string parent = FolderOf(folder);
    if (parent == folder)
      return false;
    folder = parent;
  }
  return IsSameOrBelow(ResolvedFolder(folder), real);
}

// What one extraction knows about its destination.
struct Destination {
  // The destination with its links resolved; empty when it cannot be.
  std::string real;
  // The last folder found inside `real`, so the many files of one folder
  // resolve it once.
  std::string last_checked_folder;
};

// Extracts one file entry to `path`, whose name has been checked to lie
// inside the destination. The data goes to a new file beside the target
// that then replaces it, so a failed entry leaves any earlier file there
// whole, and a link planted at the target is replaced, never followed.
bool ExtractFileEntry(FileIOManagerBase* manager,
                      unzFile zip,
                      const std::string& path,
                      Destination* destination) {
  const std::string folder = FolderOf(path);
  if (folder != destination->last_checked_folder) {
    // A folder on the way that is a link could lead the write out of the
    // destination although the name stays inside it.
    if (!NearestExistingFolderInside(folder, destination->real)) {
      TSQ_LOG(ERROR) << path << " is outside of the destination directory";
      return false;
    }
    if (!manager->DirectoryExists(folder.c_str()) &&
        !manager->CreateDirectory(folder.c_str())) {
      TSQ_LOG(ERROR) << "Unzip failed to create directory " << folder
                     << " for file " << path;
      return false;
    }
    if (!IsSameOrBelow(ResolvedFolder(folder), destination->real)) {
      TSQ_LOG(ERROR) << path << " is outside of the destination directory";
      return false;
    }
    destination->last_checked_folder = folder;
  }
  if (unzOpenCurrentFile(zip) != UNZ_OK) {
    TSQ_LOG(ERROR) << "Unzip failed to open zip file entry for file " << path;
    return false;
  }
  std::string temp;
  int fd = CreateSiblingTempFile(folder, &temp);
  FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    if (fd >= 0) {
      close(fd);
      unlink(temp.c_str());
    }
    TSQ_LOG(ERROR) << "Unzip failed to open output file " << path;
    unzCloseCurrentFile(zip);
    return false;
  }

  bool ok = true;
  char block[kZipBlockSize];
  while (true) {
    int count = unzReadCurrentFile(zip, block, sizeof(block));
    if (count == 0)
      break;
    if (count < 0) {
      TSQ_LOG(ERROR) << "Unzip failed to read data for file " << path;
      ok = false;
      break;
    }
    if (fwrite(block, 1, static_cast<size_t>(count), file) !=
        static_cast<size_t>(count)) {
      TSQ_LOG(ERROR) << "Unzip failed to write data for file " << path;
      ok = false;
      break;
    }
  }
  // Buffered data is only known to be written once the file is closed.
  if (fclose(file) != 0 && ok) {
    TSQ_LOG(ERROR) << "Unzip failed to write data for file " << path;
    ok = false;
  }
  // The checksum is tested when the entry is closed after reading it whole;
  // damaged data must not pass for a good file.
  if (unzCloseCurrentFile(zip) != UNZ_OK && ok) {
    TSQ_LOG(ERROR) << "Unzip failed to read data for file " << path;
    ok = false;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    TSQ_LOG(ERROR) << "Unzip failed to open output file " << path;
    ok = false;
  }
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// Whether the file is an archive without entries: nothing but the end record
// (and its comment). The unzip library refuses to open one, since it looks
// for the end record after the start of the file.
bool IsEmptyArchive(const std::string& path) {
  constexpr size_t kEndRecordSize = 22;
  FILE* file = core::FileOpen(path.c_str(), "rb");
  if (file == nullptr)
    return false;
  unsigned char record[kEndRecordSize];
  bool empty = fread(record, 1, sizeof(record), file) == sizeof(record);
  long size = -1;
  if (empty && fseek(file, 0, SEEK_END) == 0)
    size = ftell(file);
  fclose(file);
  if (!empty || size < 0)
    return false;
  const size_t entries_on_disk = record[8] | (record[9] << 8);
  const size_t entries = record[10] | (record[11] << 8);
  const size_t comment = record[20] | (record[21] << 8);
  return record[0] == 'P' && record[1] == 'K' && record[2] == 5 &&
         record[3] == 6 && entries_on_disk == 0 && entries == 0 &&
         static_cast<size_t>(size) == kEndRecordSize + comment;
}

// The whole name of the current entry, whose name did not fit the usual
// buffer; "" when it cannot be read.
std::string FullEntryName(unzFile zip, uLong length) {
  std::vector<char> buffer(length + 1, '\0');
  unz_file_info64 info = {};
  if (unzGetCurrentFileInfo64(zip, &info, buffer.data(), buffer.size(),
                              nullptr, 0, nullptr, 0) != UNZ_OK) {
    return std::string();
  }
  return std::string(buffer.data(), length);
}

uint64_t ArchiveSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size)
                                        : 0;
}

void SetExtractedFileTimes(FileIOManagerBase* manager,
                           const std::string& path,
                           const tm_unz& date) {
  struct tm local = {};
  local.tm_sec = static_cast<int>(date.tm_sec);
  local.tm_min = static_cast<int>(date.tm_min);
  local.tm_hour = static_cast<int>(date.tm_hour);
  local.tm_mday = static_cast<int>(date.tm_mday);
  local.tm_mon = static_cast<int>(date.tm_mon);
  local.tm_year = static_cast<int>(date.tm_year) - 1900;
  local.tm_isdst = -1;
  time_t seconds = mktime(&local);
  uint64_t ms = seconds < 0 ? 0 : static_cast<uint64_t>(seconds) * 1000;
  if (!manager->SetFileTimes(path.c_str(), ms, ms)) {
    TSQ_LOG(WARNING)
        << "Unzip failed to update the entry's file times for file " << path;
  }
}

}  // namespace

bool FileIOManagerBase::ValidateZipEntries(const std::vector<ZipEntry>* entries,
                                           bool* valid,
                                           uint64_t* total) {
  if (entries == nullptr || valid == nullptr || total == nullptr)
    return false;
  *valid = true;
  *total = 0;
  for (const ZipEntry& entry : *entries) {
    bool entry_valid = false;
    if (!entry.destination_name.empty()) {
      if (entry.kind == ZipEntry::kFile) {
        uint64_t size = 0;
        if (FileExists(entry.source_path.c_str()) &&
            GetFileSize(entry.source_path.c_str(), &size)) {
          *total += size;
          entry_valid = true;
        }
      } else if (entry.kind == ZipEntry::kText && !entry.content.empty()) {
        *total += entry.content.size();
        entry_valid = true;
      }
    }
    if (!entry_valid) {
      *valid = false;
      return false;
    }
  }
  return true;
}

std::string FileIOManagerBase::GetZipFilePath(const std::string& archive_path) {
  if (!archive_path.empty())
    return archive_path;
  core::MutexLock lock(&zip_lock_);
  if (zip_estimate_folder_.empty()) {
    char folder[kFilePathBufferSize] = {};
    if (!CreateTempFolder(folder, sizeof(folder)) || folder[0] == '\0') {
      TSQ_LOG(ERROR) << "ZipFiles failed to create temp folder";
      return std::string();
    }
    EnsureTrailingPathSeparator(folder, sizeof(folder));
    zip_estimate_folder_ = folder;
  }
  return zip_estimate_folder_ + kEstimateArchiveName;
}

bool FileIOManagerBase::ZipFiles(const std::vector<ZipEntry>* entries,
                                 const char* archive_path,
                                 uint64_t* raw_size,
                                 uint64_t* archive_size) {
  core::MutexLock lock(&zip_lock_);
  const std::string requested = archive_path ? archive_path : "";
  if (entries == nullptr || raw_size == nullptr || archive_size == nullptr ||
      entries->empty()) {
    TSQ_LOG(ERROR) << "ZipFiles passed invalid parameters for output file "
                   << OrNull(requested);
    return false;
  }
  bool valid = false;
  uint64_t total = 0;
  if (!ValidateZipEntries(entries, &valid, &total) || !valid || total == 0) {
    TSQ_LOG(ERROR) << "ZipFiles passed invalid file entries for output file "
                   << OrNull(requested);
    return false;
  }
  const std::string path = GetZipFilePath(requested);
  if (path.empty()) {
    TSQ_LOG(ERROR) << "ZipFiles encountered empty zip file path";
    return false;
  }

  // The archive is built beside its target and renamed over it only when
  // whole, so a failed zip leaves an earlier archive there untouched.
  std::string temp;
  int fd = CreateSiblingTempFile(FolderOf(path), &temp);
  if (fd >= 0)
    close(fd);
  zipFile zip =
      fd >= 0 ? zipOpen64(temp.c_str(), APPEND_STATUS_CREATE) : nullptr;
  if (zip == nullptr) {
    if (fd >= 0)
      unlink(temp.c_str());
    TSQ_LOG(ERROR) << "ZipFiles failed to open destination file " << path;
    return false;
  }
  bool complete = true;
  EntryCompressor compressor;
  for (const ZipEntry& entry : *entries) {
    if (!WriteZipEntry(this, &compressor, zip, entry, path)) {
      complete = false;
      break;
    }
  }
  if (zipClose(zip, nullptr) != ZIP_OK) {
    unlink(temp.c_str());
    TSQ_LOG(ERROR) << "ZipFiles failed to close destination file " << path;
    return false;
  }
  if (!complete) {
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    TSQ_LOG(ERROR) << "ZipFiles failed to open destination file " << path;
    return false;
  }
  if (!GetFileSize(path.c_str(), archive_size)) {
    TSQ_LOG(ERROR)
        << "ZipFiles failed to determine file size for destination file "
        << path;
    return false;
  }
  *raw_size = total;
  return true;
}

void FileIOManagerBase::CleanupZipEstimateResources() {
  core::MutexLock lock(&zip_lock_);
  if (zip_estimate_folder_.empty())
    return;
  RemoveTempFolder(zip_estimate_folder_.c_str());
  zip_estimate_folder_.clear();
}

bool FileIOManagerBase::UnZipFile(const char* archive_path,
                                  const char* destination_folder,
                                  UnZipResult* result) {
  if (result == nullptr)
    return false;
  result->uncompressed_total = 0;
  result->compressed_total = 0;
  const std::string archive = archive_path ? archive_path : "";
  const std::string destination = destination_folder ? destination_folder : "";
  if (!FileExists(archive.c_str())) {
    TSQ_LOG(ERROR) << "Unzip failed: zip file " << OrNull(archive)
                   << " does not exist";
    return false;
  }
  if (!DirectoryExists(destination.c_str())) {
    TSQ_LOG(ERROR) << "Unzip failed: Output folder " << OrNull(destination)
                   << " does not exist";
    return false;
  }
  // The archive is opened once, as a regular file only; the library and the
  // empty-archive check then read that same file by its descriptor's name.
  const int archive_fd =
      core::OpenRegularFile(archive.c_str(), core::FinalLink::kFollow);
  const std::string opened =
      archive_fd >= 0 ? core::OpenFilePath(archive_fd) : std::string();
  unzFile zip = archive_fd >= 0 ? unzOpen64(opened.c_str()) : nullptr;
  const bool empty =
      zip == nullptr && archive_fd >= 0 && IsEmptyArchive(opened);
  if (archive_fd >= 0)
    close(archive_fd);
  if (empty)
    return true;
  if (zip == nullptr) {
    TSQ_LOG(ERROR) << "UnZip failed to open zip file " << archive;
    return false;
  }
  unz_global_info64 global = {};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    TSQ_LOG(ERROR) << "UnZip failed for " << archive
                   << ". unzGetGlobalInfo64 call failed";
    unzClose(zip);
    return false;
  }
  const uint64_t count = global.number_entry;
  // Two forms of the destination serve the containment test: with "\" taken
  // as a separator (as an archive made elsewhere may mean it) and as the
  // file system reads the name. An entry must stay inside under both.
  const std::string inside_slashed =
      file::CleanPath(WithForwardSlashes(destination + "/"));
  const std::string inside_raw = file::CleanPath(destination + "/");
  Destination resolved;
  resolved.real = ResolvedFolder(destination);

  bool all_extracted = true;
  for (uint64_t i = 0; i < count; ++i) {
    bool extracted = false;
    char name_buffer[kZipNameBufferSize] = {};
    unz_file_info64 info = {};
    EntryInfo entry;
    bool have_info = false;
    if (unzGetCurrentFileInfo64(zip, &info, name_buffer, sizeof(name_buffer),
                                nullptr, 0, nullptr, 0) != UNZ_OK) {
      TSQ_LOG(ERROR) << "ExtractCurrentFile failed to get file info";
    } else if (info.size_filename >= sizeof(name_buffer)) {
      // The library leaves a name that fills the buffer unterminated.
      TSQ_LOG(ERROR) << "ExtractCurrentFile failed with a filename entry of "
                     << info.size_filename << " bytes";
      entry.name = FullEntryName(zip, info.size_filename);
    } else {
      have_info = true;
      entry.name = name_buffer;
      entry.compressed_size = info.compressed_size;
      entry.uncompressed_size = info.uncompressed_size;
      entry.date = info.tmu_date;
      if (entry.date.tm_year <= 1969) {
        TSQ_LOG(WARNING) << "Unzip entry contained invalid file entry year: "
                         << entry.date.tm_year << ". Date year changed to 1970";
        entry.date.tm_year = 1970;
      }
    }

    if (have_info && !entry.name.empty()) {
      const std::string target = destination + "/" + entry.name;
      const std::string path = file::CleanPath(target);
      if (!IsSameOrBelow(file::CleanPath(WithForwardSlashes(target)),
                         inside_slashed) ||
          !IsSameOrBelow(path, inside_raw)) {
        TSQ_LOG(ERROR) << target << " is outside of the destination directory";
      } else {
        std::string platform_path = path;
        core::FormatPathForPlatform(&platform_path);
        if (entry.name.back() == '/') {
          // A folder that is there already (an archive extracted twice, or
          // one that lists a folder after a file inside it) counts as
          // extracted.
          if (!NearestExistingFolderInside(platform_path, resolved.real)) {
            TSQ_LOG(ERROR) << target
                           << " is outside of the destination directory";
          } else {
            extracted = DirectoryExists(platform_path.c_str()) ||
                        CreateDirectory(platform_path.c_str());
          }
        } else if (path == inside_raw) {
          TSQ_LOG(ERROR) << "Unzip failed to open output file " << target;
        } else {
          extracted = ExtractFileEntry(this, zip, platform_path, &resolved);
          if (extracted)
            SetExtractedFileTimes(this, platform_path, entry.date);
        }
      }
    } else if (have_info) {
      TSQ_LOG(ERROR) << "ExtractCurrentFile failed with empty filename entry";
    }

    if (extracted) {
      result->extracted.push_back(entry.name);
      result->uncompressed_total += entry.uncompressed_size;
      result->compressed_total += entry.compressed_size;
    } else {
      // Every entry left behind is reported, refused ones included, so the
      // web app never takes a partial extraction for a nearly whole one. An
      // entry without a readable name is listed as "".
      result->failed.push_back(entry.name);
      TSQ_LOG(ERROR) << "UnZip failed for " << archive
                     << ". Failed to extract file at index " << i << " of "
                     << count << " files";
      all_extracted = false;
    }

    if (i + 1 < count && unzGoToNextFile(zip) != UNZ_OK) {
      TSQ_LOG(ERROR) << "UnZip failed to go to file at index " << (i + 1)
                     << " of " << count << " files";
      all_extracted = false;
      // The entries the directory claims beyond this point cannot be read,
      // and none of them was extracted. Their number comes from the archive
      // itself, so it is held to what a file of this size can describe.
      const uint64_t unread =
          std::min(count - i - 1, ArchiveSize(archive) / kMinDirectoryRecord);
      result->failed.insert(result->failed.end(), unread, std::string());
      break;
    }
  }
  unzClose(zip);
  return all_extracted;
}

}  // namespace tsq_shell::file_io
