/*
 * Exercises command line parsing, lookup, output and the read-only global object. Most tests build
 * an object from a literal argv with FromArgv, change it through the public calls, then compare
 * lookups or the list returned by Argv. The expected lists fix the output order as well as the
 * contents: program, switches, an optional separator, then arguments.
 */
#include "platform/cef/cef_command_line.h"

#include <errno.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Converts the elements to std::string so that they compare directly with lists of plain literals.
std::vector<std::string> Argv(const CefCommandLine& command_line) {
  std::vector<CefString> argv;
  command_line.GetArgv(argv);
  return std::vector<std::string>(argv.begin(), argv.end());
}

CefRefPtr<CefCommandLine> FromArgv(std::vector<const char*> argv) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
  return command_line;
}

TEST(CefCommandLineTest, ParsesSwitchesValuesAndArguments) {
  CefRefPtr<CefCommandLine> command_line =
      FromArgv({"/usr/bin/tessary", "--type=renderer", "file.txt", "-v",
                "--url=https://a.example/?q=1&r=x=y", "--empty=", "-",
                "--type=gpu-process", "--", "--not-a-switch", "last"});
  EXPECT_EQ("/usr/bin/tessary", command_line->GetProgram().ToString());
  struct Case {
    const char* name;
    bool present;
    const char* value;
  } const kCases[] = {
      // The later value wins; names work with or without their dashes.
      {"type", true, "gpu-process"},
      {"--type", true, "gpu-process"},
      {"v", true, ""},
      {"-v", true, ""},
      {"url", true, "https://a.example/?q=1&r=x=y"},
      {"empty", true, ""},
      {"TYPE", false, ""},
      {"not-a-switch", false, ""},
      {"", false, ""},
  };
  // HasSwitch is checked next to the value because "v" and "empty" are present with an empty
  // value, which the value alone could not tell from a missing switch.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.present, command_line->HasSwitch(c.name));
    EXPECT_EQ(c.value, command_line->GetSwitchValue(c.name).ToString());
  }
  CefCommandLine::ArgumentList arguments;
  command_line->GetArguments(arguments);
  // "file.txt" sits between switches and does not end switch parsing; only "--" does, which is why
  // "--not-a-switch" lands here.
  EXPECT_EQ((std::vector<CefString>{"file.txt", "-", "--not-a-switch", "last"}),
            arguments);
  CefCommandLine::SwitchMap switches;
  command_line->GetSwitches(switches);
  // Five switches were parsed, but the two "type" entries share one map key.
  EXPECT_EQ(4u, switches.size());
  EXPECT_EQ("gpu-process", switches["type"].ToString());
}

TEST(CefCommandLineTest, ArgvKeepsOrderAndSeparatesDashedArguments) {
  CefRefPtr<CefCommandLine> command_line =
      FromArgv({"prog", "a", "--x=1", "--", "-b"});
  command_line->AppendSwitch("disable-gpu");
  // A name given with its dashes is not dashed twice.
  command_line->AppendSwitchWithValue("--tsq-app-mode", "dev");
  command_line->AppendSwitchWithValue("proxy-server", "");
  command_line->AppendArgument("c d");
  // "a" came before "--x=1" in the input and moves behind the switches. The "--" is written
  // because "-b" starts with a dash, and the empty proxy-server value leaves no trailing equals
  // sign.
  EXPECT_EQ((std::vector<std::string>{"prog", "--x=1", "--disable-gpu",
                                      "--tsq-app-mode=dev", "--proxy-server",
                                      "--", "a", "-b", "c d"}),
            Argv(*command_line));
  EXPECT_EQ("dev", command_line->GetSwitchValue("tsq-app-mode").ToString());
  EXPECT_EQ(
      "prog --x=1 --disable-gpu --tsq-app-mode=dev --proxy-server -- a "
      "-b 'c d'",
      command_line->GetCommandLineString().ToString());

  // Parsing the argv again gives the same command line.
  std::vector<std::string> argv = Argv(*command_line);
  // The pointers borrow from argv, which must stay alive and unchanged until FromArgv has parsed
  // them.
  std::vector<const char*> pointers;
  for (const std::string& element : argv)
    pointers.push_back(element.c_str());
  EXPECT_EQ(argv, Argv(*FromArgv(pointers)));
}

TEST(CefCommandLineTest, QuotesWhatAShellWouldRead) {
  CefRefPtr<CefCommandLine> command_line = FromArgv({"/opt/my app/prog"});
  command_line->AppendSwitchWithValue("name", "it's $HOME; rm -rf /");
  command_line->AppendArgument("");
  // Each element is quoted as a whole, so the quotes go around "--name=" too. Inside them the
  // dollar sign and semicolon are plain text, and the empty argument shows up as ''.
  EXPECT_EQ("'/opt/my app/prog' '--name=it'\\''s $HOME; rm -rf /' ''",
            command_line->GetCommandLineString().ToString());
}

TEST(CefCommandLineTest, EmptyAndResetCommandLines) {
  CefRefPtr<CefCommandLine> command_line = FromArgv({"prog", "--a", "b"});
  // A second InitFromArgv replaces what was parsed before, even when it is given nothing to parse.
  command_line->InitFromArgv(0, nullptr);
  EXPECT_EQ("", command_line->GetProgram().ToString());
  EXPECT_FALSE(command_line->HasSwitches());
  EXPECT_FALSE(command_line->HasArguments());

  command_line = FromArgv({"prog", "--a", "b"});
  command_line->Reset();
  // The one element left is the empty program, which is written in any case.
  EXPECT_EQ((std::vector<std::string>{""}), Argv(*command_line));
  // Both names are empty once the dashes are gone, so neither call stores a switch.
  command_line->AppendSwitch("");
  command_line->AppendSwitch("--");
  EXPECT_FALSE(command_line->HasSwitches());
}

TEST(CefCommandLineTest, GlobalCommandLineIsThisProcessAndReadOnly) {
  CefRefPtr<CefCommandLine> global = CefCommandLine::GetGlobalCommandLine();
  ASSERT_TRUE(global);
  EXPECT_TRUE(global->IsReadOnly());
  EXPECT_EQ(global.get(), CefCommandLine::GetGlobalCommandLine().get());
  // glibc keeps argv[0] of this process in program_invocation_name.
  EXPECT_EQ(program_invocation_name, global->GetProgram().ToString());

  // Taken before the mutators run, so the comparison below shows that every one of them was
  // ignored, Reset included.
  std::vector<std::string> before = Argv(*global);
  global->AppendSwitch("changed");
  global->AppendArgument("changed");
  global->SetProgram("changed");
  // The temporary vector lives until the end of the full expression, so its data is valid during
  // the call.
  global->InitFromArgv(1, std::vector<const char*>{"x"}.data());
  global->Reset();
  EXPECT_EQ(before, Argv(*global));

  CefRefPtr<CefCommandLine> copy = global->Copy();
  EXPECT_FALSE(copy->IsReadOnly());
  copy->AppendSwitch("changed");
  EXPECT_TRUE(copy->HasSwitch("changed"));
  // Shows that the copy has its own switch list: a change to it does not reach the global object.
  EXPECT_FALSE(global->HasSwitch("changed"));
}

}  // namespace
