// Test support: a file manager that keeps its files and folders in memory,
// records the operations it is asked for and fails on request, for tests of
// the file and directory services.
#ifndef TSQ_SHELL_CORE_TEST_FAKE_FILE_SERVICE_H_
#define TSQ_SHELL_CORE_TEST_FAKE_FILE_SERVICE_H_

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/core/file_io_manager_base.h"

namespace tsq_shell::test {

// Files are paths with contents, folders a set of paths; nothing touches the
// disk. Every mutating call is recorded in `calls` as one line. Tests set
// the public fields before the request and read them after it; the handler's
// worker is the only other user, between the two, so the lock only orders
// the recorded calls.
class MemoryFileIOManager : public file_io::FileIOManagerBase {
 public:
  // The zero defaults are what a file or folder reports when a test gave it no times.
  struct Times {
    uint64_t creation = 0;
    uint64_t modification = 0;
  };

  // Keys are compared as plain strings, without any path clean-up: "/a" and "/a/" are different
  // entries. A file needs no entry for its parent in folders.
  std::map<std::string, std::string> files;
  std::map<std::string, Times> times;  // of files and folders
  std::set<std::string> folders;
  std::set<std::string> symlinks;
  // Consulted by FileIsWritable() alone; saving or deleting a path listed here still works.
  std::set<std::string> read_only;
  // Every mutating operation fails, leaving everything as it was.
  bool fail_changes = false;
  // Folders whose times cannot be read.
  std::set<std::string> unreadable_times;

  // Canned listings by folder, and folders whose listing times out.
  std::map<std::string, std::deque<file_io::FileSystemNode>> listings;
  // Takes effect only for paths that are also in folders, because existence is checked first.
  std::set<std::string> listing_timeouts;

  // Zip: the entries last given, and the answer.
  std::vector<file_io::ZipEntry> zipped_entries;
  // The initial text lets a test tell "ZipFiles() was not called" from a call with a null archive
  // path, which is stored as "<null>".
  std::string zipped_path = "<none>";
  bool zip_succeeds = true;
  uint64_t zip_archive_size = 0;
  // Unzip: the answer.
  bool unzip_succeeds = true;
  // Handed to the caller even when unzip_succeeds is false, so a test can set the details of a
  // failure.
  file_io::FileIOManagerBase::UnZipResult unzip_result;

  // Temporary folders.
  std::string next_temp_folder;
  std::vector<std::string> removed_temp_folders;

  // Returns a copy taken under the lock, so later calls do not change what the test holds.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  bool FileExists(const char* path) override {
    return path && files.count(path) > 0;
  }
  bool FileIsWritable(const char* path) override {
    return FileExists(path) && read_only.count(path) == 0;
  }
  bool FileIsSymlink(const char* path) override {
    return FileExists(path) && symlinks.count(path) > 0;
  }
  bool GetFileTimes(const char* path,
                    uint64_t* creation,
                    uint64_t* modification) override {
    if (!FileExists(path) || !creation || !modification)
      return false;
    *creation = times[path].creation;
    *modification = times[path].modification;
    return true;
  }
  bool SetFileTimes(const char* path, uint64_t c, uint64_t m) override {
    if (!FileExists(path))
      return false;
    // Replaces both times at once; there is no way to keep one of them.
    times[path] = {c, m};
    return true;
  }
  bool GetTsqFileTimes(const char*,
                       file_io::TsqFileTime*,
                       file_io::TsqFileTime*) override {
    return false;
  }
  bool GetFileSize(const char* path, uint64_t* size) override {
    if (!FileExists(path) || !size)
      return false;
    *size = files[path].size();
    return true;
  }
  bool CreateNewFile(const char* path) override {
    // Forwards to the longer form, so one call leaves a single line, with length 0.
    return CreateNewFile(path, nullptr, 0);
  }
  bool CreateNewFile(const char* path,
                     const char* data,
                     uint32_t length) override {
    // Recorded before the checks, here and in the other recorded operations, so refused attempts
    // appear in the list too.
    Record("CreateNewFile", path, std::to_string(length));
    if (fail_changes || !path || !*path || files.count(path) ||
        folders.count(path))
      return false;
    // Null data gives an empty file whatever the length says. The explicit length keeps zero bytes
    // inside the contents.
    files[path] = data ? std::string(data, length) : std::string();
    return true;
  }
  bool DeleteFile(const char* path, bool move_to_trash) override {
    // Trash and removal have the same effect on the stored files; only the recorded word tells
    // them apart.
    Record("DeleteFile", path, move_to_trash ? "trash" : "remove");
    if (fail_changes || !FileExists(path))
      return false;
    files.erase(path);
    return true;
  }
  bool SaveFile(const char* path, const char* data, uint32_t length) override {
    Record("SaveFile", path, std::to_string(length));
    // Unlike CreateNewFile(), this accepts an existing file and replaces its contents, and creates
    // the file when it is missing.
    if (fail_changes || !path || !*path)
      return false;
    files[path] = data ? std::string(data, length) : std::string();
    return true;
  }
  bool CopyFile(const char* source,
                const char* destination,
                bool overwrite) override {
    Record("CopyFile", source,
           std::string(destination) + (overwrite ? " overwrite" : ""));
    if (fail_changes || !FileExists(source) || !destination || !*destination ||
        (FileExists(destination) && !overwrite))
      return false;
    files[destination] = files[source];
    return true;
  }
  bool RenameFile(const char* source, const char* destination) override {
    Record("RenameFile", source, destination);
    // An existing destination is refused; there is no overwrite option as in CopyFile().
    if (fail_changes || !FileExists(source) || FileExists(destination))
      return false;
    files[destination] = files[source];
    files.erase(source);
    return true;
  }
  bool CompareFiles(const char* path1, const char* path2) override {
    // A missing file equals nothing, not even another missing one.
    return FileExists(path1) && FileExists(path2) &&
           files[path1] == files[path2];
  }
  bool ZipFiles(const std::vector<file_io::ZipEntry>* entries,
                const char* archive_path,
                uint64_t* raw_size,
                uint64_t* archive_size) override {
    // Copied before the success check, so a test can inspect the request of a zip that was told to
    // fail. The request is kept in these fields and not as a line in calls_.
    zipped_entries = *entries;
    zipped_path = archive_path ? archive_path : "<null>";
    if (!zip_succeeds)
      return false;
    *raw_size = 0;
    // Adds up uncompressed sizes: a file entry with 5 stored bytes and an entry with 3 bytes of
    // its own content give 8. The archive size is the canned number and is not derived from this.
    for (const file_io::ZipEntry& entry : *entries) {
      *raw_size += entry.kind == file_io::ZipEntry::kFile
                       ? files[entry.source_path].size()
                       : entry.content.size();
    }
    *archive_size = zip_archive_size;
    return true;
  }
  bool UnZipFile(const char* archive,
                 const char* folder,
                 UnZipResult* result) override {
    // Only records and answers; no files or folders appear in memory, so a test that expects them
    // must add them itself.
    Record("UnZipFile", archive, folder);
    *result = unzip_result;
    return unzip_succeeds;
  }

  bool DirectoryExists(const char* path) override {
    return path && folders.count(path) > 0;
  }
  bool GetDirectoryTimes(const char* path,
                         uint64_t* creation,
                         uint64_t* modification) override {
    if (!DirectoryExists(path) || unreadable_times.count(path))
      return false;
    *creation = times[path].creation;
    *modification = times[path].modification;
    return true;
  }
  bool DirectoryIsEmpty(const char* path) override {
    if (!DirectoryExists(path))
      return true;
    // The closing slash keeps siblings apart: for "/a" the prefix is "/a/", which matches "/a/x/y"
    // but not "/ab". Entries at any depth count.
    std::string prefix = std::string(path) + "/";
    for (const auto& file : files) {
      if (file.first.compare(0, prefix.size(), prefix) == 0)
        return false;
    }
    for (const std::string& folder : folders) {
      if (folder.compare(0, prefix.size(), prefix) == 0)
        return false;
    }
    return true;
  }
  bool CreateDirectory(const char* path) override {
    Record("CreateDirectory", path, "");
    // Creating a folder that exists is a failure, and the parent need not exist.
    if (fail_changes || !path || !*path || folders.count(path))
      return false;
    folders.insert(path);
    return true;
  }
  bool DeleteDirectory(const char* path, bool move_to_trash) override {
    Record("DeleteDirectory", path, move_to_trash ? "trash" : "remove");
    if (fail_changes || !DirectoryExists(path))
      return false;
    // Removes the folder's own entry; entries below it stay in files and folders.
    folders.erase(path);
    return true;
  }
  bool CopyDirectory(const char* source,
                     const char* destination,
                     bool overwrite) override {
    Record("CopyDirectory", source,
           std::string(destination) + (overwrite ? " overwrite" : ""));
    // The overwrite flag is recorded but decides nothing: an existing destination is accepted
    // either way. Only the folder's own entry is added, not its contents.
    if (fail_changes || !DirectoryExists(source))
      return false;
    folders.insert(destination);
    return true;
  }
  bool MoveDirectory(const char* source, const char* destination) override {
    Record("MoveDirectory", source, destination);
    // In contrast to CopyDirectory(), an existing destination is refused.
    if (fail_changes || !DirectoryExists(source) ||
        DirectoryExists(destination))
      return false;
    folders.erase(source);
    folders.insert(destination);
    return true;
  }
  bool ReadDirectory(const char* path,
                     file_io::DirectoryContentTypes,
                     const char*,
                     std::deque<file_io::FileSystemNode>* listing,
                     int32_t,
                     bool* timed_out) override {
    Record("ReadDirectory", path, "");
    if (!DirectoryExists(path))
      return false;
    // The flag is only ever set to true here, so the caller must clear it beforehand to tell a
    // time-out from a missing folder.
    if (listing_timeouts.count(path)) {
      *timed_out = true;
      return false;
    }
    // Appends to what the caller's list already holds. A folder without a canned listing succeeds
    // and adds nothing; the unnamed arguments have no influence.
    for (const file_io::FileSystemNode& node : listings[path])
      listing->push_back(node);
    return true;
  }
  bool CreateTempFolder(char* buffer, uint32_t size) override {
    Record("CreateTempFolder", "", "");
    // The extra 1 is for the terminating zero: a path of 9 characters needs a buffer of at least
    // 10.
    if (fail_changes || next_temp_folder.empty() ||
        next_temp_folder.size() + 1 > size)
      return false;
    memcpy(buffer, next_temp_folder.c_str(), next_temp_folder.size() + 1);
    // From now on the path passes DirectoryExists(), which RemoveTempFolder() depends on.
    folders.insert(next_temp_folder);
    return true;
  }
  bool RemoveTempFolder(const char* path) override {
    Record("RemoveTempFolder", path, "");
    if (fail_changes || !DirectoryExists(path))
      return false;
    // Reached only for a folder that is present, so removing the same one twice adds it once and
    // fails the second time.
    removed_temp_folders.push_back(path);
    folders.erase(path);
    return true;
  }
  bool GetSystemTempFolder(char*, uint32_t) override { return false; }

  // A listing entry.
  static file_io::FileSystemNode Node(int32_t kind,
                                      const std::string& name,
                                      const std::string& path,
                                      uint64_t size,
                                      uint64_t creation,
                                      uint64_t modification,
                                      bool writable) {
    file_io::FileSystemNode node;
    node.kind = kind;
    // snprintf cuts a name that is too long to the size of the node's array and still terminates
    // it; the path below is treated alike.
    snprintf(node.name, sizeof(node.name), "%s", name.c_str());
    snprintf(node.path, sizeof(node.path), "%s", path.c_str());
    node.size = size;
    node.creation_time = creation;
    node.modification_time = modification;
    node.writable = writable;
    return node;
  }

 protected:
  ~MemoryFileIOManager() override = default;

 private:
  void Record(const char* operation, const char* a, const std::string& b) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Builds lines such as "SaveFile /a 3". A null path becomes "<null>", and an empty last part
    // is left out with its space. CreateTempFolder() passes an empty path, so its line ends in a
    // space.
    std::string line = std::string(operation) + " " + (a ? a : "<null>");
    if (!b.empty())
      line += " " + b;
    calls_.push_back(line);
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace tsq_shell::test

#endif  // TSQ_SHELL_CORE_TEST_FAKE_FILE_SERVICE_H_
