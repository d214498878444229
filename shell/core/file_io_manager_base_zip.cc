// Placeholder for the zip operations of the file manager, so the manager
// links before they are written. Every operation logs that zip archives are
// not available and fails; nothing on disk is touched.
#include <string>
#include <vector>

#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"

namespace tsq_shell::file_io {

bool FileIOManagerBase::ZipFiles(const std::vector<ZipEntry>* entries,
                                 const char* archive_path,
                                 uint64_t* raw_size,
                                 uint64_t* archive_size) {
  (void)entries;
  (void)archive_path;
  (void)raw_size;
  (void)archive_size;
  TSQ_LOG(ERROR) << "ZipFiles not available";
  return false;
}

bool FileIOManagerBase::UnZipFile(const char* archive_path,
                                  const char* destination_folder,
                                  UnZipResult* result) {
  (void)archive_path;
  (void)destination_folder;
  (void)result;
  TSQ_LOG(ERROR) << "UnZipFile not available";
  return false;
}

bool FileIOManagerBase::ValidateZipEntries(const std::vector<ZipEntry>* entries,
                                           bool* valid,
                                           uint64_t* total) {
  (void)entries;
  (void)valid;
  (void)total;
  TSQ_LOG(ERROR) << "ValidateZipEntries not available";
  return false;
}

std::string FileIOManagerBase::GetZipFilePath(const std::string& archive_path) {
  (void)archive_path;
  TSQ_LOG(ERROR) << "GetZipFilePath not available";
  return std::string();
}

void FileIOManagerBase::CleanupZipEstimateResources() {
  core::MutexLock lock(&zip_lock_);
  zip_estimate_folder_.clear();
}

}  // namespace tsq_shell::file_io
