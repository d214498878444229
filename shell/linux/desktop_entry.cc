/*
 * Turns the text of an application entry into an argument vector, and looks up programs and entry
 * folders. The text passes through two layers of unescaping: ReadDesktopEntry decodes the entry
 * format's escapes, then SplitExec handles quotes and the backslashes inside them.
 * BuildExecArguments expands field codes only after that split, so nothing in the URL is parsed as
 * syntax. The functions keep no state between calls; search paths and home folders come in as
 * parameters, while the file system is read on each call.
 */
#include "shell/linux/desktop_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tsq_shell::desktop_entry {

namespace {

// Entries are small; anything larger is not an entry worth reading whole.
constexpr std::streamsize kMaxEntryBytes = 1 << 20;

// Keeps the absolute parts of a ":"-separated list, in order: "a::/b:c/d" gives only "/b". An
// empty list runs the loop once with an empty part and gives no folders.
std::vector<std::string> SplitFolders(const std::string& list) {
  std::vector<std::string> folders;
  std::string::size_type start = 0;
  while (start <= list.size()) {
    std::string::size_type end = list.find(':', start);
    if (end == std::string::npos)
      end = list.size();
    std::string folder = list.substr(start, end - start);
    if (!folder.empty() && folder[0] == '/')
      folders.push_back(folder);
    start = end + 1;
  }
  return folders;
}

// The regular-file test is needed because folders usually carry the execute bit too. stat follows
// symbolic links, so a link to a program counts.
bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// Strips "\r" as well, because getline removes only the "\n" of a "\r\n" line end. Text of blanks
// alone becomes empty.
std::string Trim(const std::string& text) {
  const char* blanks = " \t\r";
  std::string::size_type first = text.find_first_not_of(blanks);
  if (first == std::string::npos)
    return std::string();
  std::string::size_type last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Decodes the escapes of the entry format's string values.
std::string DecodeValue(const std::string& value) {
  std::string decoded;
  for (std::string::size_type i = 0; i < value.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      decoded += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        decoded += ' ';
        break;
      case 'n':
        decoded += '\n';
        break;
      case 't':
        decoded += '\t';
        break;
      case 'r':
        decoded += '\r';
        break;
      case '\\':
        decoded += '\\';
        break;
      default:
        // Not an escape of the entry format; the Exec quoting reads it.
        decoded += '\\';
        decoded += value[i];
        break;
    }
  }
  return decoded;
}

// Expands the field codes of one argument. Returns false when the argument
// is to be dropped (it held only codes that expand to nothing).
bool ExpandArgument(const std::string& arg,
                    bool allow_url,
                    const std::string& url,
                    bool* took_url,
                    std::string* out) {
  out->clear();
  bool had_code = false;
  for (std::string::size_type i = 0; i < arg.size(); ++i) {
    if (arg[i] != '%') {
      *out += arg[i];
      continue;
    }
    // Remembers that a code was seen, to tell an argument emptied by its codes from one written
    // empty: %i alone is dropped, while "" in the Exec value stays an empty argument.
    had_code = true;
    // A lone "%" at the end gives nothing, so "100%" becomes "100".
    if (i + 1 == arg.size())
      break;
    char code = arg[++i];
    if (code == '%') {
      *out += '%';
    } else if (allow_url &&
               (code == 'u' || code == 'U' || code == 'f' || code == 'F')) {
      *out += url;
      *took_url = true;
    }
    // Every other code (icon, name, entry path, deprecated ones) gives
    // nothing here.
  }
  return !(had_code && out->empty());
}

}  // namespace

std::string FindProgram(const std::string& program,
                        const std::string& search_path) {
  if (program.empty())
    return std::string();
  // A name with a slash never reaches the folder search; a relative one such as "a/tool" fails at
  // once.
  if (program.find('/') != std::string::npos)
    return program[0] == '/' && IsExecutableFile(program) ? program
                                                          : std::string();
  for (const std::string& folder : SplitFolders(search_path)) {
    std::string candidate = folder + "/" + program;
    if (IsExecutableFile(candidate))
      return candidate;
  }
  return std::string();
}

std::vector<std::string> ApplicationFolders(const std::string& data_home,
                                            const std::string& home,
                                            const std::string& data_dirs) {
  // Only an empty |data_home| falls back to |home|. A relative one is not replaced: SplitFolders
  // drops it, and the list then starts with the data folders.
  std::string user_folder = data_home;
  if (user_folder.empty() && !home.empty())
    user_folder = home + "/.local/share";
  std::vector<std::string> folders;
  for (const std::string& folder : SplitFolders(user_folder))
    folders.push_back(folder + "/applications");
  for (const std::string& folder : SplitFolders(
           data_dirs.empty() ? "/usr/local/share:/usr/share" : data_dirs)) {
    folders.push_back(folder + "/applications");
  }
  return folders;
}

// An unreadable file leaves |entry| untouched; a readable one without the group still resets it.
// When a key appears twice in the group, the later value wins.
bool ReadDesktopEntry(const std::string& path, DesktopEntry* entry) {
  if (!entry)
    return false;
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return false;
  std::string text(static_cast<size_t>(kMaxEntryBytes), '\0');
  file.read(text.data(), kMaxEntryBytes);
  // Cuts the buffer to the bytes really read. A failed read leaves empty text, which has no group
  // and so gives false; a file above the limit is parsed only up to it.
  text.resize(static_cast<size_t>(file.gcount()));

  *entry = DesktopEntry();
  std::istringstream lines(text);
  std::string line;
  bool in_group = false;
  bool found_group = false;
  while (std::getline(lines, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#')
      continue;
    if (line[0] == '[') {
      // Any other group header switches reading off again, so keys of later groups cannot
      // overwrite these.
      in_group = line == "[Desktop Entry]";
      found_group = found_group || in_group;
      continue;
    }
    if (!in_group)
      continue;
    // Only the first "=" separates, so "Exec=firefox --url=%u" keeps the second one in its value.
    std::string::size_type equals = line.find('=');
    if (equals == std::string::npos)
      continue;
    std::string key = Trim(line.substr(0, equals));
    // Trimmed before decoding, so a blank written as \s at either end of the value survives.
    std::string value = DecodeValue(Trim(line.substr(equals + 1)));
    if (key == "Type")
      entry->type = value;
    else if (key == "Exec")
      entry->exec = value;
    else if (key == "TryExec")
      entry->try_exec = value;
    else if (key == "Hidden")
      entry->hidden = value == "true";
  }
  return found_group;
}

bool SplitExec(const std::string& exec,
               std::vector<std::string>* args,
               std::vector<bool>* quoted) {
  if (!args)
    return false;
  args->clear();
  if (quoted)
    quoted->clear();
  std::string current;
  // Kept apart from |current| being empty, so that "" still counts as an argument.
  bool in_token = false;
  bool in_quotes = false;
  bool was_quoted = false;
  auto finish = [&] {
    if (!in_token)
      return;
    args->push_back(current);
    if (quoted)
      quoted->push_back(was_quoted);
    current.clear();
    in_token = false;
    was_quoted = false;
  };
  for (std::string::size_type i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (in_quotes) {
      if (c == '"') {
        in_quotes = false;
      } else if (c == '\\' && i + 1 < exec.size() &&
                 std::string("\"`$\\").find(exec[i + 1]) != std::string::npos) {
        current += exec[++i];
      } else {
        current += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      finish();
    } else if (c == '"') {
      in_quotes = true;
      in_token = true;
      // Marks the whole argument, even when only a part of it is quoted: pre"fix suf"fix becomes
      // one argument, "prefix suffix", flagged as quoted.
      was_quoted = true;
    } else {
      current += c;
      in_token = true;
    }
  }
  // Arguments finished before the open quote stay in |args|, so callers must not use them after
  // false.
  if (in_quotes)
    return false;
  finish();
  return !args->empty();
}

bool BuildExecArguments(const std::string& exec,
                        const std::string& url,
                        std::vector<std::string>* argv) {
  std::vector<std::string> args;
  std::vector<bool> quoted;
  if (!argv || !SplitExec(exec, &args, &quoted))
    return false;
  argv->clear();
  bool took_url = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string expanded;
    // A code inside quotes is not expanded: the quoted text may be read by
    // another program (a shell's "-c"), where the URL must never land.
    if (ExpandArgument(args[i], !quoted[i], url, &took_url, &expanded))
      argv->push_back(expanded);
  }
  // An Exec value of only "%i" leaves no program to start; adding the URL now would make the URL
  // itself the program.
  if (argv->empty())
    return false;
  if (!took_url)
    argv->push_back(url);
  return true;
}

}  // namespace tsq_shell::desktop_entry
