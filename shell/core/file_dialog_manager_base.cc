/*
 * Completes the path from a save dialog with the default path's extension when the chosen one has
 * none.
 */
#include "shell/core/file_dialog_manager_base.h"

#include "shell/core/path_strings.h"

namespace tsq_shell {

std::string FileDialogManagerBase::CreatePathForSaveAs(
    const std::string& default_path,
    const std::string& chosen_path) const {
  if (chosen_path.empty())
    return std::string();
  if (default_path.empty() ||
      core::GetExtensionFromPath(chosen_path.c_str()) != nullptr) {
    return chosen_path;
  }
  const char* extension = core::GetExtensionFromPath(default_path.c_str());
  if (extension == nullptr || *extension == '\0')
    return chosen_path;
  // For example, "/d/report" with the default "x.pdf" becomes "/d/report.pdf".
  return chosen_path + "." + extension;
}

}  // namespace tsq_shell
