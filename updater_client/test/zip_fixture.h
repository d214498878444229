// Small .zip archives for the tests, written with minizip.
#ifndef TSQ_UPDATER_CLIENT_TEST_ZIP_FIXTURE_H_
#define TSQ_UPDATER_CLIENT_TEST_ZIP_FIXTURE_H_

#include <sys/stat.h>

#include <string>
#include <vector>

#include <minizip/zip.h>
#include <zlib.h>

namespace lpx_testing {

struct ZipFixtureEntry {
  std::string name;
  std::string data;
  // The Unix mode stored with the entry (type and permissions); 0 stores
  // none, as an archive made on another system would.
  unsigned mode = S_IFREG | 0644;
};

// Writes the entries to a new archive at `path`; false when minizip fails.
inline bool WriteZipFixture(const std::string& path,
                            const std::vector<ZipFixtureEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr)
    return false;
  bool ok = true;
  for (const ZipFixtureEntry& entry : entries) {
    zip_fileinfo info = {};
    info.external_fa = static_cast<uLong>(entry.mode) << 16;
    // "Made by" Unix, version 2.0, so readers take the mode from the upper
    // half of the external attributes.
    const uLong made_by = entry.mode != 0 ? (3u << 8) | 20u : 20u;
    ok = ok &&
         zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0,
                                 nullptr, 0, nullptr, Z_DEFLATED,
                                 Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                 DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                 made_by, 0, 0) == ZIP_OK;
    ok = ok && (entry.data.empty() ||
                zipWriteInFileInZip(zip, entry.data.data(),
                                    static_cast<unsigned>(entry.data.size())) ==
                    ZIP_OK);
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

}  // namespace lpx_testing

#endif  // TSQ_UPDATER_CLIENT_TEST_ZIP_FIXTURE_H_
