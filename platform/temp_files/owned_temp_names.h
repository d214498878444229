// Temporary files and folders named after the process that made them, so
// that the ones a crashed or killed process left behind can be told from the
// ones still in use, and removed.
#ifndef TSQ_PLATFORM_TEMP_FILES_OWNED_TEMP_NAMES_H_
#define TSQ_PLATFORM_TEMP_FILES_OWNED_TEMP_NAMES_H_

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tsq_temp_files {

// A hidden name for a temporary item made from `base`:
// "." + base + ".tsq-PID-COUNTER-NANOSECONDS" + `extension`. Unique within
// this process and unlikely to meet another process's. `base` is cut so that
// the whole name stays well below the usual 255-byte limit. `extension`
// (such as ".m4a") is kept for libraries that choose a format by it.
std::string OwnedTempName(std::string_view base,
                          std::string_view extension = {});

// The id of the process that made `name`, when OwnedTempName gives it with
// this `extension`.
bool ProcessOfOwnedTempName(std::string_view name,
                            pid_t* pid,
                            std::string_view extension = {});

enum class StaleItems { kFiles, kFolders };

// Removes the items of `folder` that OwnedTempName names (with `extension`)
// and whose process has ended: regular files (or, for kFolders, folders with
// everything in them) of this user only, never through a link, and untouched
// for a minute, so that an item still in use by a process in another process
// namespace (where its id means nothing here) is never taken away.
void RemoveStaleOwnedTemps(const std::string& folder,
                           StaleItems kind = StaleItems::kFiles,
                           std::string_view extension = {});

}  // namespace tsq_temp_files

#endif  // TSQ_PLATFORM_TEMP_FILES_OWNED_TEMP_NAMES_H_
