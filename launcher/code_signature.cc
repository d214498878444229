/*
 * Decides whether an updater's folder on disk is what its signed manifest describes. Both public
 * checks open the folder, then have the manifest's signature verified before its text is parsed
 * and its names are compared; only after that are files hashed against the listed digests. The
 * executable's check goes down to a single file, while the bundle's check walks the whole tree and
 * collects the listed files it meets, so that absent ones show up in the count. Each step returns
 * a status, and the first one other than kSignatureValid ends the check. Nothing is kept between
 * calls.
 */
#include "launcher/code_signature.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <vector>

#include <sodium.h>

namespace tsq_launcher {

namespace {

// A manifest lists files, so anything near this size is not one.
constexpr size_t kManifestLimit = 1 << 20;
constexpr size_t kReadBlockSize = 64 * 1024;
// Deeper than any real updater; bounds the walk of a hostile tree.
constexpr int kMaxFolderDepth = 32;

// Owns one descriptor and closes it on every way out of a scope; a negative value means it holds
// none. Copying is deleted because two owners would close the same number twice, the second time
// perhaps after it was reused for another file.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0)
      close(fd_);
  }
  int get() const { return fd_; }
  // The old descriptor is closed first, so anything opened relative to it must already be open,
  // and `fd` must not be the one already held.
  void Reset(int fd) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Upper-case digits give -1 like any other character, so a digest has just one accepted spelling.
int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// The length test comes first and keeps both indexes in range. A bad digit stops the loop with
// `out` partly written, so callers drop it on false. Example: "a0" gives 10 * 16 + 0 = 160.
bool DecodeHex(std::string_view hex, uint8_t* out, size_t size) {
  if (hex.size() != size * 2)
    return false;
  for (size_t i = 0; i < size; ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0)
      return false;
    out[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

bool IsPlainWord(std::string_view word) {
  if (word.empty())
    return false;
  for (char c : word) {
    // Refuses spaces, control characters and DEL. Where char is signed, bytes from 0x80 up are
    // negative and are refused here too.
    if (c <= ' ' || c == 0x7f)
      return false;
  }
  return true;
}

bool IsManifestPath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/')
    return false;
  size_t start = 0;
  bool first = true;
  // For "a/b" the parts start at 0 and 2; then `start` becomes 4, past the size of 3, and the loop
  // ends. "a//b" fails at its empty second part.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos)
      end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // Only a first part is compared with the signature's folder, so "lib/_CodeSignature/x" is
    // allowed. WalkFolder does not record the signature's own two files as seen, so a manifest
    // listing them could not reach a full count.
    if (part.empty() || part == "." || part == ".." ||
        (first && part == kManifestFolder)) {
      return false;
    }
    for (char c : part) {
      if (c == '\0' || c == '\n' || c == '\r')
        return false;
    }
    first = false;
    start = end + 1;
  }
  return true;
}

// Reads a whole file opened at `fd`, up to `limit` bytes; false beyond.
bool ReadAll(int fd, size_t limit, std::string* content) {
  content->clear();
  char block[4096];
  while (true) {
    const ssize_t count = read(fd, block, sizeof(block));
    // A signal arrived before any data was read; the read is simply repeated.
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0)
      return false;
    if (count == 0)
      return true;
    content->append(block, static_cast<size_t>(count));
    // Exactly `limit` bytes are accepted. The test follows the append, so `content` can briefly
    // exceed the limit by at most one block.
    if (content->size() > limit)
      return false;
  }
}

// Opens a regular file in `folder` without following a link at its name.
int OpenFileAt(int folder, const char* name) {
  // O_NOFOLLOW guards only the last part of a name, so callers pass a single part and reach it
  // through the descriptor of its folder.
  return openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
}

// Reads from the descriptor's current position to the end, so nothing may have been read from it
// before. Memory stays at one block whatever the file's size.
bool HashFile(int fd, Sha256Digest* digest) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> block(kReadBlockSize);
  while (true) {
    const ssize_t count = read(fd, block.data(), block.size());
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0)
      return false;
    if (count == 0)
      break;
    crypto_hash_sha256_update(&state, block.data(),
                              static_cast<unsigned long long>(count));
  }
  crypto_hash_sha256_final(&state, digest->data());
  return true;
}

// 022 covers the write bits of group (020) and others (002): 0644 passes, while 0664 leaves 020
// and 0757 leaves 002.
bool SafelyOwned(const struct stat& info, uid_t owner) {
  return info.st_uid == owner && (info.st_mode & 022) == 0;
}

// Loads the manifest of the bundle open at `bundle`, checks its signature
// and what it names, or gives the failure.
int LoadSignedManifest(int bundle,
                       const CodeRequirement& requirement,
                       Manifest* manifest) {
  // Without the maker's key nothing can be valid.
  if (requirement.public_key.size() != kPublicKeySize)
    return kSignatureNoKey;
  // sodium_init returns 1 when the library is already set up, so repeated checks pass; only a
  // negative result is a failure.
  if (sodium_init() < 0)
    return kSignatureInvalid;
  ScopedFd folder(openat(bundle, kManifestFolder,
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0)
    return errno == ELOOP ? kSignatureLink : kSignatureMissing;
  ScopedFd text_fd(OpenFileAt(folder.get(), kManifestName));
  ScopedFd signature_fd(OpenFileAt(folder.get(), kManifestSignatureName));
  if (text_fd.get() < 0 || signature_fd.get() < 0)
    return errno == ELOOP ? kSignatureLink : kSignatureMissing;
  std::string text;
  std::string signature;
  // A signature file longer than 64 bytes already ends here as a malformed manifest; a shorter one
  // is refused by the size test below as invalid.
  if (!ReadAll(text_fd.get(), kManifestLimit, &text) ||
      !ReadAll(signature_fd.get(), kSignatureSize, &signature)) {
    return kSignatureMalformedManifest;
  }
  if (signature.size() != kSignatureSize)
    return kSignatureInvalid;
  // Only signed bytes are parsed.
  if (crypto_sign_verify_detached(
          reinterpret_cast<const unsigned char*>(signature.data()),
          reinterpret_cast<const unsigned char*>(text.data()), text.size(),
          reinterpret_cast<const unsigned char*>(
              requirement.public_key.data())) != 0) {
    return kSignatureInvalid;
  }
  if (!ParseManifest(text, manifest))
    return kSignatureMalformedManifest;
  // The same key may sign other code, so a good signature alone is not enough: the signed names
  // must match as well.
  if (manifest->identifier != requirement.identifier)
    return kSignatureWrongIdentifier;
  if (manifest->team_id != requirement.team_id)
    return kSignatureWrongTeam;
  return kSignatureValid;
}

// `path` must be spelled exactly as in the manifest. A read error counts as a mismatch, since the
// content could not be confirmed.
int CheckListedFile(int fd, const Manifest& manifest, const std::string& path) {
  auto listed = manifest.files.find(path);
  if (listed == manifest.files.end())
    return kSignatureUnlistedFile;
  Sha256Digest digest;
  if (!HashFile(fd, &digest) || digest != listed->second)
    return kSignatureDigestMismatch;
  return kSignatureValid;
}

// Walks the folder open at `folder` (`prefix` is its path below the bundle,
// empty or ending in "/"), checking every entry; `seen` collects the listed
// files met.
int WalkFolder(int folder,
               const std::string& prefix,
               int depth,
               const Manifest& manifest,
               const CodeRequirement& requirement,
               std::set<std::string>* seen) {
  // The bundle itself has depth 0, so folders down to depth 32 are walked. Each level holds
  // descriptors open until its subtree is done, which this limit bounds too.
  if (depth > kMaxFolderDepth)
    return kSignatureUnlistedFile;
  // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and
  // `folder` stays usable for fstatat and openat. Both share one read position: a second walk of
  // the same descriptor would start where the first ended.
  const int listing_fd = dup(folder);
  DIR* listing = listing_fd >= 0 ? fdopendir(listing_fd) : nullptr;
  if (listing == nullptr) {
    if (listing_fd >= 0)
      close(listing_fd);
    return kSignatureCannotOpen;
  }
  int status = kSignatureValid;
  while (status == kSignatureValid) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) {
      if (errno != 0)
        status = kSignatureCannotOpen;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    const std::string path = prefix + name;
    struct stat info;
    // Looks at the entry itself, not at a link's target. The type tests come before the ownership
    // test so that a link, whose own mode on Linux has all write bits set, is reported as a link.
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      status = kSignatureCannotOpen;
    } else if (S_ISLNK(info.st_mode)) {
      status = kSignatureLink;
    } else if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
      status = kSignatureNotRegularFile;
    } else if (!SafelyOwned(info, requirement.owner)) {
      status = kSignatureLooseOwnership;
    } else if (S_ISDIR(info.st_mode)) {
      // Folders are not listed in a manifest: one that is empty passes if its owner and mode do.
      ScopedFd child(openat(folder, name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      status = child.get() < 0
                   ? kSignatureCannotOpen
                   : WalkFolder(child.get(), path + "/", depth + 1, manifest,
                                requirement, seen);
    } else if (path == std::string(kManifestFolder) + "/" + kManifestName ||
               path == std::string(kManifestFolder) + "/" +
                           kManifestSignatureName) {
      // The signature's own files, checked by the signature itself.
    } else {
      ScopedFd file(OpenFileAt(folder, name.c_str()));
      struct stat opened;
      // Type and owner were tested on `info`; the same inode and device tie those results to the
      // descriptor that is hashed next.
      if (file.get() < 0 || fstat(file.get(), &opened) != 0 ||
          opened.st_ino != info.st_ino || opened.st_dev != info.st_dev) {
        // Replaced between the look and the open.
        status = kSignatureCannotOpen;
      } else {
        status = CheckListedFile(file.get(), manifest, path);
        // Only paths found in the manifest get in, each once. The final count in
        // VerifyBundleSignature relies on this.
        if (status == kSignatureValid)
          seen->insert(path);
      }
    }
  }
  closedir(listing);
  return status;
}

// Opens the folder `path` itself, never through a link at its last part.
int OpenBundle(const std::string& path, uid_t* owner_out, mode_t* mode_out) {
  const int fd =
      open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info;
  if (fd >= 0 && fstat(fd, &info) == 0) {
    *owner_out = info.st_uid;
    *mode_out = info.st_mode;
  }
  return fd;
}

}  // namespace

// The first two lines have fixed keywords and every later one must name a file. On false the
// manifest may be partly filled, so callers must not use it.
bool ParseManifest(std::string_view text, Manifest* manifest) {
  *manifest = Manifest();
  // With a line end guaranteed at the very end, the find in the loop always succeeds and `start`
  // finishes exactly at the text's size.
  if (text.empty() || text.back() != '\n')
    return false;
  size_t start = 0;
  int line_number = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++line_number;
    // An empty line has no space and is refused here.
    const size_t space = line.find(' ');
    if (space == std::string_view::npos)
      return false;
    const std::string_view keyword = line.substr(0, space);
    const std::string_view rest = line.substr(space + 1);
    if (line_number == 1) {
      if (keyword != "identifier" || !IsPlainWord(rest))
        return false;
      manifest->identifier = rest;
    } else if (line_number == 2) {
      if (keyword != "team-id" || !IsPlainWord(rest))
        return false;
      manifest->team_id = rest;
    } else {
      // Only the first space separates digest and path, so a path may hold spaces: "a b c" stays
      // whole.
      const size_t gap = rest.find(' ');
      if (keyword != "sha256" || gap == std::string_view::npos)
        return false;
      Sha256Digest digest;
      if (!DecodeHex(rest.substr(0, gap), digest.data(), digest.size()))
        return false;
      const std::string_view path = rest.substr(gap + 1);
      // emplace reports false for a path that is already present, so a repeated path fails instead
      // of one digest silently winning.
      if (!IsManifestPath(path) ||
          !manifest->files.emplace(std::string(path), digest).second) {
        return false;
      }
    }
  }
  return !manifest->files.empty();
}

// The key is cleared first, so after a failure it is empty, and a requirement built with it ends
// in kSignatureNoKey.
bool DecodePublicKey(std::string_view hex, std::string* key) {
  key->clear();
  if (hex.empty())
    return true;
  uint8_t bytes[kPublicKeySize];
  if (!DecodeHex(hex, bytes, sizeof(bytes)))
    return false;
  key->assign(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  return true;
}

int VerifyExecutableSignature(const std::string& bundle,
                              const std::string& executable,
                              const CodeRequirement& requirement) {
  uid_t owner = 0;
  mode_t mode = 0;
  ScopedFd bundle_fd(OpenBundle(bundle, &owner, &mode));
  // The comparison is textual and expects `bundle` without a final slash. For "/a/b", "/a/b/c"
  // passes and leaves "c"; "/a/b/" names no file, and "/a/bc/x" fails at the slash test.
  if (bundle_fd.get() < 0 || executable.size() <= bundle.size() + 1 ||
      executable.compare(0, bundle.size(), bundle) != 0 ||
      executable[bundle.size()] != '/') {
    return kSignatureCannotOpen;
  }
  // Walk down to the executable one folder at a time, never through a link.
  const std::string relative = executable.substr(bundle.size() + 1);
  // A duplicate, because Reset closes the folder at each step down while `bundle_fd` is still
  // needed to load the manifest.
  ScopedFd folder(dup(bundle_fd.get()));
  size_t start = 0;
  while (true) {
    // For "bin/run" the first round opens the folder "bin" and sets `start` to 4; the second finds
    // no slash and treats "run" as the file.
    const size_t slash = relative.find('/', start);
    const std::string part = relative.substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) {
      // The file is opened before the manifest is read, so an executable that is missing is
      // reported as such even when the signature is bad too. The same descriptor is hashed at the
      // end.
      ScopedFd file(OpenFileAt(folder.get(), part.c_str()));
      struct stat info;
      if (file.get() < 0 || fstat(file.get(), &info) != 0 ||
          !S_ISREG(info.st_mode)) {
        return kSignatureCannotOpen;
      }
      Manifest manifest;
      const int status =
          LoadSignedManifest(bundle_fd.get(), requirement, &manifest);
      if (status != kSignatureValid)
        return status;
      if (manifest.files.count(relative) == 0)
        return kSignatureUnlistedFile;
      return CheckListedFile(file.get(), manifest, relative);
    }
    const int next = openat(folder.get(), part.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0)
      return kSignatureCannotOpen;
    folder.Reset(next);
    start = slash + 1;
  }
}

int VerifyBundleSignature(const std::string& bundle,
                          const CodeRequirement& requirement) {
  uid_t owner = 0;
  mode_t mode = 0;
  ScopedFd bundle_fd(OpenBundle(bundle, &owner, &mode));
  if (bundle_fd.get() < 0)
    return kSignatureCannotOpen;
  Manifest manifest;
  int status = LoadSignedManifest(bundle_fd.get(), requirement, &manifest);
  if (status != kSignatureValid)
    return status;
  // Fills just the two fields that SafelyOwned reads. The walk tests only what lies inside the
  // folder, so the folder itself is tested here.
  struct stat info;
  info.st_uid = owner;
  info.st_mode = mode;
  if (!SafelyOwned(info, requirement.owner))
    return kSignatureLooseOwnership;
  std::set<std::string> seen;
  status = WalkFolder(bundle_fd.get(), std::string(), 0, manifest, requirement,
                      &seen);
  if (status != kSignatureValid)
    return status;
  // As `seen` holds only listed paths, equal sizes mean that all were met. With three files listed
  // and two seen, one is missing.
  return seen.size() == manifest.files.size() ? kSignatureValid
                                              : kSignatureDigestMismatch;
}

}  // namespace tsq_launcher
