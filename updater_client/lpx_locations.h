// Where the registration client finds the update agent, the updater archive
// and the folder of activity tickets on this system.
#ifndef TSQ_UPDATER_CLIENT_LPX_LOCATIONS_H_
#define TSQ_UPDATER_CLIENT_LPX_LOCATIONS_H_

#include <string>
#include <vector>

// The system-wide data folder, searched before the user's.
inline constexpr char kLPXLocalDataFolder[] = "/usr/local/share";
// Below a data folder: the agent's admin tool, and the folder of activity
// tickets (one empty file per product, named by its id).
inline constexpr char kLPXAdminToolPath[] =
    "Vantor/VantorSoftwareUpdate/VantorSoftwareUpdate.bundle/Contents/Helpers/"
    "lmadmin";
inline constexpr char kLPXActivesPath[] = "Vantor/VantorSoftwareUpdate/Actives";
// The updater archive's name without ".zip", beside the application's
// executable; and the updater, whose installer is the file of the same name
// in the folder of that name inside the archive.
inline constexpr char kLPXArchiveBasename[] = "VantorUpdater";
inline constexpr char kLPXInstallerAppBasename[] = "VantorUpdater";

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share; empty without either. Read at each call.
std::string LPXUserDataFolder();
// The user's folder of activity tickets; empty without a user data folder.
std::string LPXActivesFolder();

// The places one registration object uses.
struct LPXLocations {
  // Searched in order for the admin tool: the system's, then the user's.
  std::vector<std::string> data_folders;
  // Where the updater's temporary folders are made.
  std::string temporary_folder;
  // The updater archive.
  std::string archive_path;
  // The folder of activity tickets; empty when the user has none.
  std::string actives_folder;

  // The places of an application installed in `bundle_path` (the folder of
  // its executable), for the current user and environment.
  static LPXLocations ForApplication(const std::string& bundle_path);
};

#endif  // TSQ_UPDATER_CLIENT_LPX_LOCATIONS_H_
