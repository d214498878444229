// Updater folders signed the way the maker signs them, for the tests.
#ifndef TSQ_LAUNCHER_TEST_SIGNED_BUNDLE_H_
#define TSQ_LAUNCHER_TEST_SIGNED_BUNDLE_H_

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sodium.h>

#include "launcher/code_signature.h"
#include "testing/file_contents.h"

namespace tsq_launcher {

// Two lower-case digits per byte with leading zeros, so byte 10 gives "0a" and 32 bytes give 64
// characters.
inline std::string Hex(const unsigned char* bytes, size_t size) {
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    // Room for two digits and the null that snprintf adds.
    char pair[3];
    snprintf(pair, sizeof(pair), "%02x", bytes[i]);
    hex += pair;
  }
  return hex;
}

// Both keys are held as raw bytes, which may include nulls; PublicKeyHex gives the text form.
struct SigningKey {
  std::string public_key;
  std::string secret_key;

  static SigningKey Generate() {
    // sodium_init returns 1 when it has already run, so just a negative result is a failure; the
    // key pair then comes back as two empty strings.
    if (sodium_init() < 0)
      return {};
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(public_key, secret_key);
    return {std::string(reinterpret_cast<char*>(public_key), sizeof(public_key)),
            std::string(reinterpret_cast<char*>(secret_key),
                        sizeof(secret_key))};
  }
  std::string PublicKeyHex() const {
    return Hex(reinterpret_cast<const unsigned char*>(public_key.data()),
               public_key.size());
  }
};

inline std::string Sha256Hex(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size());
  return Hex(digest, sizeof(digest));
}

// The manifest text listing `paths` below `folder` with their digests.
inline std::string ManifestFor(const std::string& folder,
                               const std::string& identifier,
                               const std::string& team_id,
                               const std::vector<std::string>& paths) {
  // Two heading lines, then one line per path in the given order: "sha256", 64 hex digits and the
  // path, parted by single spaces. The digests are of the files as they are now, so the files must
  // be written first and a later change makes the manifest stale.
  std::string text = "identifier " + identifier + "\nteam-id " + team_id + "\n";
  for (const std::string& path : paths) {
    text += "sha256 " + Sha256Hex(tsq_testing::ReadFile(folder + "/" + path)) +
            " " + path + "\n";
  }
  return text;
}

// Writes `manifest` and its signature by `key` into `folder`.
inline void WriteSignature(const std::string& folder,
                           const std::string& manifest,
                           const SigningKey& key) {
  const std::string signature_folder = folder + "/" + kManifestFolder;
  std::filesystem::create_directories(signature_folder);
  // chmod sets the mode whatever the umask of the test process took away at creation.
  chmod(signature_folder.c_str(), 0755);
  tsq_testing::WriteFile(signature_folder + "/" + kManifestName, manifest);
  unsigned char signature[crypto_sign_BYTES];
  // The signature covers the exact bytes of the manifest and is stored apart from it in raw form.
  // The secret key must have its full length, since only a pointer to it is passed.
  crypto_sign_detached(
      signature, nullptr, reinterpret_cast<const unsigned char*>(manifest.data()),
      manifest.size(),
      reinterpret_cast<const unsigned char*>(key.secret_key.data()));
  tsq_testing::WriteFile(
      signature_folder + "/" + kManifestSignatureName,
      std::string(reinterpret_cast<char*>(signature), sizeof(signature)));
  chmod((signature_folder + "/" + kManifestName).c_str(), 0644);
  chmod((signature_folder + "/" + kManifestSignatureName).c_str(), 0644);
}

// An updater folder with an executable and a data file, signed by `key`
// for `identifier` and `team_id`.
inline void WriteSignedUpdater(const std::string& folder,
                               const SigningKey& key,
                               const std::string& identifier,
                               const std::string& team_id) {
  std::filesystem::create_directories(folder + "/lib");
  chmod(folder.c_str(), 0755);
  chmod((folder + "/lib").c_str(), 0755);
  tsq_testing::WriteFile(folder + "/VantorUpdater", "#!/bin/sh\nexit 0\n");
  chmod((folder + "/VantorUpdater").c_str(), 0755);
  tsq_testing::WriteFile(folder + "/lib/data", "payload");
  chmod((folder + "/lib/data").c_str(), 0644);
  // Comes last, because ManifestFor reads both files back from disk to hash them. The manifest and
  // its signature are not listed in the manifest themselves.
  WriteSignature(folder,
                 ManifestFor(folder, identifier, team_id,
                             {"VantorUpdater", "lib/data"}),
                 key);
}

}  // namespace tsq_launcher

#endif  // TSQ_LAUNCHER_TEST_SIGNED_BUNDLE_H_
