// The shell's side of the maker's update agent: the activity ticket that
// tells the agent the shell is in use, and the one-shot registration at
// start-up.
#ifndef TSQ_SHELL_LINUX_UPDATE_AGENT_H_
#define TSQ_SHELL_LINUX_UPDATE_AGENT_H_

#include <string>

namespace tsq_shell::update_agent {

// The folder of activity tickets below the home folder, and the ticket's
// content.
inline constexpr char kActivesFolder[] =
    "Library/Vantor/VantorSoftwareUpdate/Actives";
inline constexpr char kTicketContent[] = "tsq";

// "<home>/Library/Vantor/VantorSoftwareUpdate/Actives/<bundle identifier>"
// for |home| ($HOME when empty); empty when there is no home folder.
std::string ActivityTicketPath(const std::string& home = std::string());

// Writes the activity ticket ("tsq") in one rename, creating the folder and
// its parents as needed. True when the file was written. May block on the
// disk; any thread.
bool ReportShellActiveToLumaro();

// The start-up registration with the update agent, made in normal mode.
// This build has no registration client to hand the work to, so it reports
// that once in the log and changes nothing.
void TSQRegisterWithLumaro();

}  // namespace tsq_shell::update_agent

#endif  // TSQ_SHELL_LINUX_UPDATE_AGENT_H_
