// The updater's code signature on this system: a manifest in the updater's
// folder naming its identifier, the maker's team id and the SHA-256 of every
// regular file, with a detached Ed25519 signature by the maker's key.
//
//   <folder>/_CodeSignature/CodeManifest       the manifest, as text:
//       identifier <identifier>\n
//       team-id <team id>\n
//       sha256 <64 lower-case hex digits> <path below the folder>\n  (1 or more)
//   <folder>/_CodeSignature/CodeManifest.sig   64 bytes: the signature of
//                                              the manifest's bytes
#ifndef TSQ_LAUNCHER_CODE_SIGNATURE_H_
#define TSQ_LAUNCHER_CODE_SIGNATURE_H_

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tsq_launcher {

inline constexpr char kManifestFolder[] = "_CodeSignature";
inline constexpr char kManifestName[] = "CodeManifest";
inline constexpr char kManifestSignatureName[] = "CodeManifest.sig";
inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kSignatureSize = 64;

using Sha256Digest = std::array<uint8_t, 32>;

struct Manifest {
  std::string identifier;
  std::string team_id;
  // Path below the folder → digest.
  std::map<std::string, Sha256Digest> files;
};

// Parses a manifest's text. False for anything but the form above: a path
// that is absolute, has an empty, "." or ".." part, lies in the signature's
// own folder or comes twice is malformed too.
bool ParseManifest(std::string_view text, Manifest* manifest);

// Why a check failed; 0 means the code is valid.
enum SignatureStatus : int {
  kSignatureValid = 0,
  // The code's path cannot be opened (or is not a file or folder).
  kSignatureCannotOpen = 1,
  // No key is configured: nothing can be valid.
  kSignatureNoKey = 2,
  kSignatureMissing = 3,
  kSignatureInvalid = 4,
  kSignatureMalformedManifest = 5,
  kSignatureWrongIdentifier = 6,
  kSignatureWrongTeam = 7,
  // A listed file is missing or its content differs.
  kSignatureDigestMismatch = 8,
  kSignatureUnlistedFile = 9,
  kSignatureLink = 10,
  // Owned by someone else than the required owner, or writable by group or
  // others.
  kSignatureLooseOwnership = 11,
  kSignatureNotRegularFile = 12,
};

// What valid code must satisfy.
struct CodeRequirement {
  std::string identifier;
  std::string team_id;
  // The maker's Ed25519 public key, 32 bytes; empty when none is configured.
  std::string public_key;
  // The owner every file and folder of the bundle must have.
  uid_t owner = 0;
};

// The executable's check: the manifest of `bundle` is signed by the key and
// names the identifier and team, and `executable` (a file below `bundle`)
// is listed with its digest. Files are opened without following links and
// hashed from the open descriptor. Blocks on the disk.
int VerifyExecutableSignature(const std::string& bundle,
                              const std::string& executable,
                              const CodeRequirement& requirement);

// The bundle's strict check: the manifest as above, every listed file
// present with its digest, and nothing else in the folder: no unlisted
// file, no link, nothing but files and folders, all of them belonging to
// the required owner and not writable by group or others.
int VerifyBundleSignature(const std::string& bundle,
                          const CodeRequirement& requirement);

// The key from its build setting, 64 hex digits; an empty setting gives an
// empty key. False for anything else.
bool DecodePublicKey(std::string_view hex, std::string* key);

}  // namespace tsq_launcher

#endif  // TSQ_LAUNCHER_CODE_SIGNATURE_H_
