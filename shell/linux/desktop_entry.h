// Finding programs on the search path and reading the application entries
// of the XDG application folders, for starting outside programs with an
// argument vector.
#ifndef TSQ_SHELL_LINUX_DESKTOP_ENTRY_H_
#define TSQ_SHELL_LINUX_DESKTOP_ENTRY_H_

#include <string>
#include <vector>

namespace tsq_shell::desktop_entry {

// The keys of an entry's "[Desktop Entry]" group that launching needs, with
// the entry format's escapes (\s \n \t \r \\) already decoded.
struct DesktopEntry {
  std::string type;
  std::string exec;
  std::string try_exec;
  bool hidden = false;
};

// The absolute path of the executable regular file |program| in the folders
// of |search_path| (":"-separated; empty and relative folders are skipped,
// so the working folder is never searched). A |program| holding "/" must
// itself be an absolute path to an executable file. "" when not found.
std::string FindProgram(const std::string& program,
                        const std::string& search_path);

// The "applications" folders in the XDG order of precedence: the user's
// data folder (|data_home|, or |home|/.local/share when empty) first, then
// each folder of |data_dirs| (":"-separated; "/usr/local/share:/usr/share"
// when empty). Relative folders are skipped.
std::vector<std::string> ApplicationFolders(const std::string& data_home,
                                            const std::string& home,
                                            const std::string& data_dirs);

// Reads the "[Desktop Entry]" group of the file at |path|. False when the
// file cannot be read or has no such group.
bool ReadDesktopEntry(const std::string& path, DesktopEntry* entry);

// Splits an "Exec" value into its arguments: blanks separate arguments, and
// a double-quoted argument keeps its blanks, with "\" escaping '"', '`', '$'
// and '\' inside the quotes. |quoted|, when not null, tells for each
// argument whether any of it was quoted. False for an unterminated quote or
// no arguments at all.
bool SplitExec(const std::string& exec,
               std::vector<std::string>* args,
               std::vector<bool>* quoted);

// The argument vector that opens |url| with the program of an "Exec" value:
// the file and URL field codes (%u %U %f %F) of unquoted arguments become
// |url|, always inside one argument of its own or of the argument that held
// the code, never split or re-read; "%%" becomes "%"; other field codes are
// dropped, and an argument left empty by that is dropped too. When no code
// took the URL, it is added as the last argument. False when the value
// cannot be split.
bool BuildExecArguments(const std::string& exec,
                        const std::string& url,
                        std::vector<std::string>* argv);

}  // namespace tsq_shell::desktop_entry

#endif  // TSQ_SHELL_LINUX_DESKTOP_ENTRY_H_
