// The shell's side of the maker's update agent: the activity ticket that
// tells the agent the shell is in use, and the one-shot registration at
// start-up.
#ifndef TSQ_SHELL_LINUX_UPDATE_AGENT_H_
#define TSQ_SHELL_LINUX_UPDATE_AGENT_H_

#include <string>

namespace tsq_shell::update_agent {

// The ticket's content.
inline constexpr char kTicketContent[] = "tsq";

// The ticket: the agent's folder of tickets in the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share), the file named by the bundle
// identifier; empty when there is no home folder.
std::string ActivityTicketPath();

// Writes the activity ticket ("tsq") in one rename, creating the folder and
// its parents as needed. True when the file was written. May block on the
// disk; any thread.
bool ReportShellActiveToLumaro();

// The start-up registration with the update agent, made in normal mode:
// installs the updater that ships beside the executable, registers this
// version and writes the empty ticket, all on the registration client's own
// queue; returns at once and nothing waits for the outcome.
void TSQRegisterWithLumaro();

}  // namespace tsq_shell::update_agent

#endif  // TSQ_SHELL_LINUX_UPDATE_AGENT_H_
