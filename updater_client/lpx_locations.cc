/*
 * Works out folders from the environment and joins them into the paths a registration object uses;
 * an empty string stands for a folder that cannot be determined.
 */
#include "updater_client/lpx_locations.h"

#include <stdlib.h>

// With HOME as "/home/u" or "/home/u/" the result is "/home/u/.local/share".
std::string LPXUserDataFolder() {
  const char* data_home = getenv("XDG_DATA_HOME");
  // A relative value is to be ignored, as if unset.
  if (data_home != nullptr && data_home[0] == '/')
    return data_home;
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] == '\0')
    return std::string();
  std::string folder = home;
  if (folder.back() != '/')
    folder += '/';
  return folder + ".local/share";
}

std::string LPXActivesFolder() {
  const std::string data = LPXUserDataFolder();
  // Passing the emptiness on also keeps back() below from being called on an empty string.
  if (data.empty())
    return std::string();
  return data + (data.back() == '/' ? "" : "/") + kLPXActivesPath;
}

LPXLocations LPXLocations::ForApplication(const std::string& bundle_path) {
  LPXLocations locations;
  locations.data_folders.push_back(kLPXLocalDataFolder);
  const std::string user = LPXUserDataFolder();
  if (!user.empty())
    locations.data_folders.push_back(user);
  const char* tmp = getenv("TMPDIR");
  // A relative or empty TMPDIR counts as unset.
  locations.temporary_folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  locations.archive_path =
      bundle_path + "/" + std::string(kLPXArchiveBasename) + ".zip";
  locations.actives_folder = LPXActivesFolder();
  return locations;
}
