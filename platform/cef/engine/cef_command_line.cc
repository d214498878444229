/*
 * Parses, edits and prints command lines held as a program, an ordered list of name and value
 * switches, and a list of plain arguments. Parse fills all three from an argv, and GetArgv writes
 * them back with the switches first. Switch names lose their leading dashes on the way in, and
 * lookups search from the end so that the latest value wins. The global instance is parsed once
 * from the process's own arguments and then ignores the public mutators, while Copy gives an
 * editable duplicate.
 */
#include "platform/cef/cef_command_line.h"

#include <fstream>
#include <iterator>
#include <string_view>

namespace {

// Reads the arguments this process was started with, NUL-separated as the
// kernel keeps them. An unreadable file gives no arguments.
std::vector<std::string> ReadProcessArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(file)),
                   std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  // Empty arguments are kept, and the final NUL adds none: "prog\0\0x\0" is 8 bytes and gives
  // "prog", "" and "x", after which start is 8 and the loop ends.
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos)
      end = data.size();
    arguments.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

// Characters a POSIX shell reads as they are.
bool NeedsQuoting(std::string_view text) {
  // Left bare, an empty argument would vanish from the shell's word list, so it has to become ''.
  if (text.empty())
    return true;
  for (char c : text) {
    bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') ||
        std::string_view("-_=./:,+@%").find(c) != std::string_view::npos;
    if (!plain)
      return true;
  }
  return false;
}

std::string QuoteForShell(std::string_view text) {
  if (!NeedsQuoting(text))
    return std::string(text);
  std::string quoted = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted.push_back(c);
  }
  quoted += "'";
  return quoted;
}

}  // namespace

// static
CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
  return CefRefPtr<CefCommandLine>(new CefCommandLine(false));
}

// static
CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
  // Never released, so engine threads may read it during exit.
  static CefCommandLine* global = [] {
    auto* command_line = new CefCommandLine(true);
    // This extra reference is the one that is never given back, so callers dropping theirs cannot
    // delete the object.
    command_line->AddRef();
    std::vector<std::string> arguments = ReadProcessArguments();
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(argument.c_str());
    // Parse is called directly because InitFromArgv does nothing on a read-only object. The
    // pointers borrow from the local strings, which is enough since Parse stores copies.
    command_line->Parse(static_cast<int>(argv.size()), argv.data());
    return command_line;
  }();
  return CefRefPtr<CefCommandLine>(global);
}

CefRefPtr<CefCommandLine> CefCommandLine::Copy() const {
  // CreateCommandLine makes a writable object and the flag is not copied, so a copy of the global
  // command line can be changed.
  CefRefPtr<CefCommandLine> copy = CreateCommandLine();
  copy->program_ = program_;
  copy->switches_ = switches_;
  copy->arguments_ = arguments_;
  return copy;
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
  if (!read_only_)
    Parse(argc, argv);
}

void CefCommandLine::Parse(int argc, const char* const* argv) {
  // Clearing comes before the argc check, so an empty or null argv leaves an empty command line
  // rather than the old contents.
  program_.clear();
  switches_.clear();
  arguments_.clear();
  if (!argv || argc <= 0)
    return;
  program_ = argv[0] ? argv[0] : "";
  bool parsing_switches = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i] ? argv[i] : "";
    // Only the first "--" is dropped as a separator; a later one is stored as an argument, as is
    // everything else after it.
    if (parsing_switches && argument == "--") {
      parsing_switches = false;
      continue;
    }
    // A lone "-" is too short to be a switch and falls through to the arguments.
    if (parsing_switches && argument.size() > 1 && argument[0] == '-') {
      std::string_view body = argument.substr(argument[1] == '-' ? 2 : 1);
      // The first equals sign splits, so "--url=a?q=1" gives the name "url" and the value "a?q=1".
      // Without one, substr takes the whole body as the name.
      size_t equals = body.find('=');
      std::string_view name = body.substr(0, equals);
      // An item with no name, such as "--=x", is kept whole as an argument.
      if (!name.empty()) {
        AddSwitch(std::string(name),
                  equals == std::string_view::npos
                      ? std::string()
                      : std::string(body.substr(equals + 1)));
        continue;
      }
    }
    arguments_.emplace_back(argument);
  }
}

void CefCommandLine::Reset() {
  if (read_only_)
    return;
  program_.clear();
  switches_.clear();
  arguments_.clear();
}

void CefCommandLine::GetArgv(std::vector<CefString>& argv) const {
  // The program takes the first element even when it is empty, because Parse reads argv[0] as the
  // program.
  argv.clear();
  argv.emplace_back(program_);
  for (const auto& [name, value] : switches_)
    argv.emplace_back(value.empty() ? "--" + name : "--" + name + "=" + value);
  // Arguments are written after the switches, so one that starts with a dash would be parsed as a
  // switch next time. A single "--" ahead of them all prevents that.
  bool separate = false;
  for (const std::string& argument : arguments_)
    separate = separate || (!argument.empty() && argument[0] == '-');
  if (separate)
    argv.emplace_back("--");
  for (const std::string& argument : arguments_)
    argv.emplace_back(argument);
}

CefString CefCommandLine::GetCommandLineString() const {
  std::vector<CefString> argv;
  GetArgv(argv);
  std::string line;
  for (const CefString& element : argv) {
    if (!line.empty())
      line.push_back(' ');
    line += QuoteForShell(element.ToString());
  }
  return line;
}

void CefCommandLine::SetProgram(const CefString& program) {
  if (!read_only_)
    program_ = program.ToString();
}

bool CefCommandLine::HasSwitch(const CefString& name) const {
  return FindSwitch(SwitchName(name)) >= 0;
}

// An absent switch and one without a value both give an empty string; HasSwitch tells them apart.
CefString CefCommandLine::GetSwitchValue(const CefString& name) const {
  int index = FindSwitch(SwitchName(name));
  return index < 0 ? CefString() : CefString(switches_[index].second);
}

void CefCommandLine::GetSwitches(SwitchMap& switches) const {
  switches.clear();
  // Later occurrences overwrite earlier ones, as lookups see them.
  for (const auto& [name, value] : switches_)
    switches[name] = value;
}

void CefCommandLine::AppendSwitch(const CefString& name) {
  AppendSwitchWithValue(name, CefString());
}

void CefCommandLine::AppendSwitchWithValue(const CefString& name,
                                           const CefString& value) {
  std::string stored = SwitchName(name);
  // Tested after the dashes are stripped, so a name of just "--" is refused too.
  if (read_only_ || stored.empty())
    return;
  AddSwitch(std::move(stored), value.ToString());
}

void CefCommandLine::GetArguments(ArgumentList& arguments) const {
  arguments.assign(arguments_.begin(), arguments_.end());
}

void CefCommandLine::AppendArgument(const CefString& argument) {
  if (!read_only_)
    arguments_.push_back(argument.ToString());
}

// static
std::string CefCommandLine::SwitchName(const CefString& name) {
  std::string_view text = name.ToString();
  if (text.starts_with("--"))
    text.remove_prefix(2);
  else if (text.starts_with("-"))
    text.remove_prefix(1);
  return std::string(text);
}

int CefCommandLine::FindSwitch(const std::string& name) const {
  // Runs backwards so that the last duplicate is found. Counting from size() down to 1 and
  // indexing with i - 1 keeps the unsigned counter from wrapping below zero.
  for (size_t i = switches_.size(); i > 0; --i) {
    if (switches_[i - 1].first == name)
      return static_cast<int>(i - 1);
  }
  return -1;
}

// Appends without looking for duplicates, so GetArgv still shows every occurrence. There is no
// read-only check here: Parse needs to fill the global object, and public callers must check
// first.
void CefCommandLine::AddSwitch(std::string name, std::string value) {
  switches_.emplace_back(std::move(name), std::move(value));
}
