/*
 * Walks a zip archive entry by entry and recreates each one as a folder or file below a single
 * root descriptor. An entry's name is checked first, then its stored file type, and only then are
 * its folders opened level by level and the leaf created relative to the innermost one. The zip
 * handle carries the current entry as shared state, so UnpackFile closes an entry it has opened
 * before the loop moves on. The first failure ends the walk and leaves its reason in the message.
 */
#include "updater_client/lpx_archive.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <minizip/unzip.h>

#include "updater_client/lpx_active_ticket.h"

namespace {

constexpr size_t kBlockSize = 64 * 1024;
constexpr uLong kNameBufferSize = 4096;
// The "version made by" host of archives written on Unix, whose external
// attributes carry the file's mode in their upper half.
constexpr uLong kUnixHost = 3;

// Closes a descriptor when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { Reset(-1); }
  // Closes the held descriptor before taking the new one; -1 stands for holding none.
  void Reset(int fd) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Empty and "." parts vanish: "a/./b" gives "a" and "b", and "folder/" gives "folder". A ".." part
// is kept, so a name must pass LPXIsSafeEntryName before its parts are used as folders.
std::vector<std::string> SplitParts(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!part.empty() && part != ".")
        parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty() && part != ".")
    parts.push_back(part);
  return parts;
}

std::string ErrnoText(const char* what, const std::string& name) {
  return std::string(what) + " " + name + ": " + std::strerror(errno);
}

// Opens (making it when missing) each folder of `parts` below `root`, never
// through a link. Returns the innermost folder's descriptor or -1.
int OpenFolders(int root,
                const std::vector<std::string>& parts,
                size_t count,
                const std::string& name,
                std::string* message) {
  // Working on a duplicate lets the walk close each level behind it while the caller's root stays
  // open for the next entry.
  ScopedFd current(dup(root));
  if (current.get() < 0) {
    *message = ErrnoText("cannot open the folder for", name);
    return -1;
  }
  for (size_t i = 0; i < count; ++i) {
    const char* part = parts[i].c_str();
    if (mkdirat(current.get(), part, 0755) != 0 && errno != EEXIST) {
      *message = ErrnoText("cannot make a folder for", name);
      return -1;
    }
    // Each level is opened relative to its parent's descriptor. A link already at that name gets
    // past mkdirat as EEXIST and fails here.
    const int next = openat(current.get(), part,
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      *message = ErrnoText("cannot open a folder for", name);
      return -1;
    }
    current.Reset(next);
  }
  return current.Release();
}

bool UnpackFile(unzFile zip,
                int folder,
                const std::string& leaf,
                mode_t mode,
                const std::string& name,
                std::string* message) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) {
    *message = "cannot read the entry " + name;
    return false;
  }
  // O_EXCL: an entry never replaces an earlier one or writes through a link.
  ScopedFd file(openat(folder, leaf.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       mode));
  if (file.get() < 0) {
    *message = ErrnoText("cannot create", name);
    unzCloseCurrentFile(zip);
    return false;
  }
  std::vector<char> block(kBlockSize);
  while (true) {
    const int count =
        unzReadCurrentFile(zip, block.data(), static_cast<unsigned>(kBlockSize));
    if (count == 0)
      break;
    if (count < 0) {
      *message = "cannot read the entry " + name;
      unzCloseCurrentFile(zip);
      return false;
    }
    if (!LPXWriteAll(file.get(), block.data(), static_cast<size_t>(count))) {
      *message = ErrnoText("cannot write", name);
      unzCloseCurrentFile(zip);
      return false;
    }
  }
  // Closing after a whole read checks the entry's checksum.
  if (unzCloseCurrentFile(zip) != UNZ_OK) {
    *message = "damaged data in the entry " + name;
    return false;
  }
  // The mode given at creation is narrowed by the umask; set it as meant.
  const bool moded = fchmod(file.get(), mode) == 0;
  // Release stops the destructor from closing the same number a second time, and close is the left
  // operand so that it runs even when fchmod failed.
  if (close(file.Release()) != 0 || !moded) {
    *message = ErrnoText("cannot write", name);
    return false;
  }
  return true;
}

bool UnpackEntry(unzFile zip, int root, std::string* message) {
  char name_buffer[kNameBufferSize] = {};
  unz_file_info64 info = {};
  // A name of 4096 bytes or more does not fit with its terminator and is refused.
  if (unzGetCurrentFileInfo64(zip, &info, name_buffer, sizeof(name_buffer),
                              nullptr, 0, nullptr, 0) != UNZ_OK ||
      info.size_filename >= sizeof(name_buffer)) {
    *message = "cannot read an entry's name";
    return false;
  }
  const std::string name(name_buffer, info.size_filename);
  // A zero byte inside the name makes strlen stop short of the stored length. The name check also
  // guarantees at least one part, which back() and parts.size() - 1 below rely on.
  if (name.size() != std::strlen(name_buffer) || !LPXIsSafeEntryName(name)) {
    *message = "refused the entry name " + name;
    return false;
  }
  const bool is_folder = name.back() == '/' || name.back() == '\\';
  mode_t stored = 0;
  // For example, external_fa 0x81ED0000 gives 0100755, a regular file with mode 0755. Other hosts
  // leave stored at 0, which passes the type check and gives a file mode of 0644.
  if ((info.version >> 8) == kUnixHost)
    stored = static_cast<mode_t>(info.external_fa >> 16);
  const mode_t type = stored & S_IFMT;
  if (type != 0 && type != S_IFREG && type != S_IFDIR) {
    *message = "refused the link or special file " + name;
    return false;
  }
  const std::vector<std::string> parts = SplitParts(name);
  if (is_folder || type == S_IFDIR) {
    const int fd = OpenFolders(root, parts, parts.size(), name, message);
    if (fd < 0)
      return false;
    close(fd);
    return true;
  }
  const int folder = OpenFolders(root, parts, parts.size() - 1, name, message);
  if (folder < 0)
    return false;
  ScopedFd folder_fd(folder);
  // Only the owner's execute bit decides: 0666 becomes 0644 and 06777 becomes 0755.
  const mode_t mode = (stored & S_IXUSR) ? 0755 : 0644;
  return UnpackFile(zip, folder_fd.get(), parts.back(), mode, name, message);
}

}  // namespace

bool LPXIsSafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\')
    return false;
  std::string part;
  // The index runs one past the last character so that the final part is checked too, as in
  // "a/..". Only an exact ".." is refused; "..hidden" passes.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (part == "..")
        return false;
      part.clear();
    } else {
      part += name[i];
    }
  }
  // Names such as "." and "./" leave no part to create.
  return !SplitParts(name).empty();
}

bool LPXUnpackArchive(const std::string& archive_path,
                      const std::string& folder,
                      std::string* message) {
  ScopedFd root(
      open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) {
    *message = ErrnoText("cannot open the folder", folder);
    return false;
  }
  unzFile zip = unzOpen64(archive_path.c_str());
  if (zip == nullptr) {
    *message = "cannot open the archive " + archive_path;
    return false;
  }
  bool ok = true;
  int step = unzGoToFirstFile(zip);
  while (ok && step == UNZ_OK) {
    ok = UnpackEntry(zip, root.get(), message);
    if (ok)
      step = unzGoToNextFile(zip);
  }
  // Only the end-of-list code is a proper end; any other code from the first or next step fails
  // the unpack, even if every entry so far was written.
  if (ok && step != UNZ_END_OF_LIST_OF_FILE) {
    *message = "damaged archive " + archive_path;
    ok = false;
  }
  unzClose(zip);
  return ok;
}
