// A process command line of the CEF-shaped layer: the program, its switches
// ("--name" or "--name=value") and its other arguments.
#ifndef TSQ_PLATFORM_CEF_CEF_COMMAND_LINE_H_
#define TSQ_PLATFORM_CEF_CEF_COMMAND_LINE_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"

// Switches are recognised anywhere among the arguments until a lone "--",
// after which everything is a plain argument. A switch starts with "--" or
// "-"; its name is what follows up to the first "=", and its value the rest.
// Names are case-sensitive and are given to the methods with or without
// their leading dashes ("type" and "--type" are the same switch). When a
// switch occurs twice, the later value wins.
//
// Reference counted. One command line is used by one thread at a time; the
// global command line is read-only and may be read from any thread.
class CefCommandLine : public CefBaseRefCounted {
 public:
  using ArgumentList = std::vector<CefString>;
  using SwitchMap = std::map<CefString, CefString>;

  // A new, empty, writable command line.
  static CefRefPtr<CefCommandLine> CreateCommandLine();
  // The command line this process was started with, read-only. Built on the
  // first call and kept for the life of the process.
  static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

  CefCommandLine(const CefCommandLine&) = delete;
  CefCommandLine& operator=(const CefCommandLine&) = delete;

  bool IsValid() const { return true; }
  // The global command line is read-only: the methods that change a command
  // line do nothing on it.
  bool IsReadOnly() const { return read_only_; }
  // A writable copy.
  CefRefPtr<CefCommandLine> Copy() const;

  // Replaces the content with argv: argv[0] is the program. A null argv, or
  // argc of 0 or less, leaves the command line empty.
  void InitFromArgv(int argc, const char* const* argv);
  // Empties the command line.
  void Reset();

  // The program, then the switches in the order they were given or
  // appended, then "--" when an argument starts with "-", then the arguments.
  void GetArgv(std::vector<CefString>& argv) const;
  // GetArgv joined with blanks; an element that holds blanks, quotes or
  // other characters a POSIX shell would read is single-quoted, so the text
  // can be pasted into a shell as it is.
  CefString GetCommandLineString() const;

  CefString GetProgram() const { return program_; }
  void SetProgram(const CefString& program);

  bool HasSwitches() const { return !switches_.empty(); }
  bool HasSwitch(const CefString& name) const;
  // The value of the switch; empty when it has none or is absent.
  CefString GetSwitchValue(const CefString& name) const;
  // Every switch name (without dashes) with its value.
  void GetSwitches(SwitchMap& switches) const;
  void AppendSwitch(const CefString& name);
  // Appends "--name=value", or "--name" for an empty value.
  void AppendSwitchWithValue(const CefString& name, const CefString& value);

  bool HasArguments() const { return !arguments_.empty(); }
  void GetArguments(ArgumentList& arguments) const;
  void AppendArgument(const CefString& argument);

 private:
  explicit CefCommandLine(bool read_only) : read_only_(read_only) {}
  ~CefCommandLine() override = default;

  // InitFromArgv without the read-only check, for filling the global one.
  void Parse(int argc, const char* const* argv);
  // Switch names as stored: without leading dashes.
  static std::string SwitchName(const CefString& name);
  // The index of the switch in |switches_| that counts (the last one), or
  // -1.
  int FindSwitch(const std::string& name) const;
  void AddSwitch(std::string name, std::string value);

  const bool read_only_;
  std::string program_;
  // Name and value, in order; a switch given twice appears twice.
  std::vector<std::pair<std::string, std::string>> switches_;
  std::vector<std::string> arguments_;

  IMPLEMENT_REFCOUNTING(CefCommandLine);
};

#endif  // TSQ_PLATFORM_CEF_CEF_COMMAND_LINE_H_
