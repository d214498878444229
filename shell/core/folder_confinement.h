// Whether a path lies inside a folder, by where its links really lead, and
// finding a file below a folder without ever leaving it.
#ifndef TSQ_SHELL_CORE_FOLDER_CONFINEMENT_H_
#define TSQ_SHELL_CORE_FOLDER_CONFINEMENT_H_

#include <string>

namespace tsq_shell::core {

// True when `path`, with every symbolic link resolved and "." and ".."
// folded, is the real path of `folder` or lies below it. The parts of either
// path past the last one that exists are taken as written, so an item about
// to be made is judged by where it would be made.
bool PathIsInside(const std::string& path, const std::string& folder);

enum class ConfinedFile { kInside, kMissing, kOutside };

// The file that `path` names, found by opening it below `folder` with the
// kernel's confined walk: links are followed only while they stay inside the
// folder, so a link (or a folder replaced by one) that leads out is never
// followed out. Both paths are compared as written first (callers clean
// them): a path that is not below `folder` by its text is outside. kInside
// fills `real` with the file's path with every link resolved; opening that
// with its final link refused gives the same file. kMissing when nothing is
// there (a dangling link included).
ConfinedFile FindInsideFolder(const std::string& folder,
                              const std::string& path,
                              std::string* real);

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_FOLDER_CONFINEMENT_H_
