/*
 * Checks how script text becomes commands, what a bad script reports, and the few settings that
 * need no playback; no script's thread is started. The parse tests write their files into a fake
 * environment and parse them with a real AutomationScript. The table-driven ones flatten the
 * resulting commands into one line of text and compare it as a whole. The state changes recorded
 * by the fake manager and the captured log are copied into an Outcome, so they can be looked at
 * after the script object is gone.
 */
#include "shell/automation/automation_script.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/automation/misc_commands.h"
#include "shell/automation/test/script_test_support.h"
#include "shell/automation/variable_store.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::automation {
namespace {

using StateChange = test::FakeAutomationManager::StateChange;

// Has to match the path under which AddScript() stores "main.txt"; the expected error messages
// spell it out again.
constexpr char kMain[] = "/scripts/main.txt";

// The actions EnterText builds for `text`.
std::string Typed(const std::string& text) {
  std::string actions;
  for (char c : text) {
    // Each character gives three actions, so "hi" makes six: down, char and up for h, then the
    // same for i.
    const std::string key = std::string("'") + c + "' 0x0";
    if (!actions.empty())
      actions += "; ";
    actions += "key down " + key + "; key char " + key + "; key up " + key;
  }
  return actions;
}

// One command: where it came from and what it does.
std::string Summarize(const ScriptCommandBase& command) {
  std::string file = command.script_filename();
  // rfind() with position 0 tests for a prefix only. 9 is the length of "/scripts/", so
  // "/scripts/dir/deep.txt" shows as "dir/deep.txt".
  if (file.rfind("/scripts/", 0) == 0)
    file = file.substr(9);
  std::string what;
  // The classes tested for here are shown by a word and the paths they hold, if any; other
  // commands fall through to DescribeActions() at the end.
  if (auto* compare = dynamic_cast<const CompareFiles*>(&command)) {
    what = "compare " + compare->known_good_path() + " " + compare->test_path();
  } else if (auto* create = dynamic_cast<const CreateDirectory*>(&command)) {
    what = "mkdir " + create->path();
  } else if (auto* dialog = dynamic_cast<const SetNextDialogPath*>(&command)) {
    what = "dialog " + dialog->path();
  } else if (auto* shot = dynamic_cast<const SaveScreenshot*>(&command)) {
    what = "screenshot " + shot->path();
  } else if (dynamic_cast<const CancelNextDialog*>(&command)) {
    what = "cancel";
  } else {
    what = test::DescribeActions(command);
  }
  return file + ":" + std::to_string(command.script_line_number()) + " " + what;
}

// A copy of what one parse left behind. After a failed parse, commands still holds what was
// appended before the failing line.
struct Outcome {
  bool ok = false;
  std::string commands;  // summaries joined by " | "
  std::vector<StateChange> states;
  std::string log;
};

class ScriptParseTest : public ::testing::Test {
 protected:
  ScriptParseTest() {
    // These two folders become ${input_folder} and ${output_folder} in the scripts. The known-good
    // folder is not set here, which GivenStore relies on.
    env_.manager.playback_options.input_folder = "/in";
    env_.manager.playback_options.output_folder = "/out/session";
  }

  // Parses main.txt with the other scripts beside it.
  Outcome Parse(const std::string& main,
                const std::map<std::string, std::string>& others = {}) {
    // One test parses many scripts through the same environment, so the files of the case before
    // must go, or a Run line could still find them.
    env_.files->files.clear();
    env_.AddScript("main.txt", main);
    for (const auto& [name, text] : others)
      env_.AddScript(name, text);
    core::test::LogCapture log;
    // The manager keeps its list of changes across cases; only those after this mark belong to
    // this parse.
    const size_t states_before = env_.manager.state_changes().size();
    std::unique_ptr<AutomationScript> script = env_.NewScript();
    Outcome outcome;
    outcome.ok = script->ParseScript(kMain, nullptr);
    for (const auto& command : script->commands()) {
      if (!outcome.commands.empty())
        outcome.commands += " | ";
      outcome.commands += Summarize(*command);
    }
    // Taken into a local so that both iterators below come from the same vector.
    const std::vector<StateChange> states = env_.manager.state_changes();
    outcome.states.assign(states.begin() + states_before, states.end());
    outcome.log = log.Text();
    // Checked on every parse: a sub-script must not replace the name of the top-level file.
    EXPECT_EQ(script->script_filename(), kMain);
    EXPECT_EQ(script->state(),
              outcome.ok ? kScriptReadyToPlay : kScriptParseFailed);
    return outcome;
  }

  test::ScriptEnvironment env_;
};

struct GrammarCase {
  std::string script;
  std::string commands;
};

// Takes the parse as a function so that a test can add sub-scripts to it. Each case must succeed
// and give exactly the listed commands, in order.
void CheckGrammarCases(std::function<Outcome(const std::string&)> parse,
                       const std::vector<GrammarCase>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].script);
    const Outcome outcome = parse(cases[i].script);
    EXPECT_TRUE(outcome.ok) << outcome.log;
    EXPECT_EQ(outcome.commands, cases[i].commands);
  }
}

TEST_F(ScriptParseTest, Comments) {
  const std::vector<GrammarCase> kCases = {
      {"Sleep(1)\nSleep(2)", "main.txt:1 sleep 1 | main.txt:2 sleep 2"},
      {"Sleep(1)\r\n\r\nSleep(2)\r\n",
       "main.txt:1 sleep 1 | main.txt:3 sleep 2"},
      {"// Sleep(1)\nSleep(2)", "main.txt:2 sleep 2"},
      {"   //Sleep(1)", ""},
      {"Sleep(1) // wait a bit", "main.txt:1 sleep 1"},
      {"\tSleep(1)\t", "main.txt:1 sleep 1"},
      {"/* one\ntwo */ Sleep(3)", "main.txt:2 sleep 3"},
      {"/* open\nSleep(1)\nstill */\nSleep(4)", "main.txt:4 sleep 4"},
      {"Sleep(1) /* x */\nSleep(2)/**/",
       "main.txt:1 sleep 1 | main.txt:2 sleep 2"},
      {"/* a */ Sleep(1) /* b */ /* c */", "main.txt:1 sleep 1"},
      {"/*/ Sleep(5)", "main.txt:1 sleep 5"},
      {"Sleep(1) /* never closed\nSleep(2)\nSleep(3)", "main.txt:1 sleep 1"},
      // A "*/" ahead of a "/*" leaves the comment open until a later "*/".
      {"Sleep(1) */ x /* c\nSleep(2)\n*/Sleep(3)",
       "main.txt:1 sleep 1 | main.txt:3 sleep 3"},
      {"/* a */ /* b\nSleep(2) */ Sleep(3) /* c */", "main.txt:2 sleep 3"},
      // A "//" inside the parentheses belongs to the arguments; one after
      // them is a comment.
      {"EnterText(\"a//b\") // typed", "main.txt:1 " + Typed("a//b")},
      {"SetNextDialogPath(//server/share/x.html)",
       "main.txt:1 dialog //server/share/x.html"},
      // "/*" opens a comment even inside quotes, and tabs vanish.
      {"EnterText(\"a/*b*/c\")", "main.txt:1 " + Typed("ac")},
      {"EnterText(\"a\tb\")", "main.txt:1 " + Typed("ab")},
      {"\n\n\n", ""},
  };
  CheckGrammarCases([this](const std::string& s) { return Parse(s); }, kCases);
}

// Has a row for each keyword of kKeywords, so a keyword added there needs one here. The expected
// text pins defaults as well: a click on a control without coordinates goes down at (-1,-1) on it
// and up at (-2,-2). Blanks inside a control id vanish, "tool pen" becoming "toolpen".
TEST_F(ScriptParseTest, EveryKeyword) {
  // SelectMenuItem(a|b) turns into one click per item with a sleep of 500 between them.
  const std::vector<GrammarCase> kCases = {
      {"MouseDown(left, 1, 2)", "main.txt:1 down left (1,2) x1 0x0"},
      {"MouseUp(right)", "main.txt:1 up right (-2,-2) x1 0x0"},
      {"MouseMove(1, 2, relative)", "main.txt:1 move relative (1,2) 0x0"},
      {"MouseMoveToControl(b, 1)", "main.txt:1 move #b(1,-1) 0x0"},
      {"MouseClick(left, 1, 2)",
       "main.txt:1 down left (1,2) x1 0x0; up left (1,2) x1 0x0"},
      {"MouseDoubleClick(left, 1, 2)",
       "main.txt:1 down left (1,2) x2 0x0; up left (1,2) x2 0x0"},
      {"MouseDrag(left, 1, 2, 3, 4)",
       "main.txt:1 down left (1,2) x1 0x0; up left (3,4) x1 0x0"},
      {"MouseClickControl(left, b)",
       "main.txt:1 down left #b(-1,-1) x1 0x0; up left (-2,-2) x1 0x0"},
      {"MouseDoubleClickControl(left, b)",
       "main.txt:1 down left #b(-1,-1) x2 0x0; up left (-2,-2) x2 0x0"},
      {"MouseTripleClickControl(left, b)",
       "main.txt:1 down left #b(-1,-1) x3 0x0; up left (-2,-2) x3 0x0"},
      {"MouseDownOnControl(left, b)", "main.txt:1 down left #b(-1,-1) x1 0x0"},
      {"MouseWheel(-1, -1, 0, 120)", "main.txt:1 wheel (-2,-2) by (0,120) 0x0"},
      {"MouseUpOnControl(left, b)", "main.txt:1 up left #b(-1,-1) x1 0x0"},
      {"KeyDown('a')", "main.txt:1 key down 'a' 0x0"},
      {"KeyUp(home)", "main.txt:1 key up home 0x0"},
      {"KeyPress(page_up)",
       "main.txt:1 key down page_up 0x0; key up page_up 0x0"},
      {"EnterText(\"hi\")", "main.txt:1 " + Typed("hi")},
      {"SelectTool(tool_pen)",
       "main.txt:1 down left #tool_pen(-1,-1) x1 0x0; up left (-2,-2) x1 0x0"},
      {"SelectTool(tool pen, 3, 4, shift)",
       "main.txt:1 down left #toolpen(3,4) x1 0x402; up left (-2,-2) x1 0x402"},
      {"Sleep(10)", "main.txt:1 sleep 10"},
      {"SelectMenuItem(a|b)",
       "main.txt:1 down left #a(-1,-1) x1 0x0 nomoves; up left (-2,-2) x1 0x0 "
       "nomoves; sleep 500; down left #b(-1,-1) x1 0x0 nomoves; up left "
       "(-2,-2) x1 0x0 nomoves"},
      {"CompareFiles(/k/a.html, /t/a.html)",
       "main.txt:1 compare /k/a.html /t/a.html"},
      {"CreateDirectory(/out/x)", "main.txt:1 mkdir /out/x"},
      {"SetNextDialogPath(\"/out/x.html\")", "main.txt:1 dialog /out/x.html"},
      {"CancelNextDialog()", "main.txt:1 cancel"},
      {"SaveScreenshot(/out/x.png)", "main.txt:1 screenshot /out/x.png"},
      {"Sleep(1) trailing text is ignored", "main.txt:1 sleep 1"},
  };
  CheckGrammarCases([this](const std::string& s) { return Parse(s); }, kCases);
}

// Covers how values are stored and when references are replaced. Digits typed after the point
// survive, trailing zeros included, while 3. becomes the integer 3 and -.5 gains a leading zero.
TEST_F(ScriptParseTest, Variables) {
  // Replacement happens at the use, as the row with a and b shows: a holds the text ${b}, b is
  // defined a line later, and Sleep(${a}) still gets 7. A second definition of a name replaces the
  // first, even when the type changes from string to number.
  const std::vector<GrammarCase> kCases = {
      {"SetNumber(n, 5)\nSleep(${n})", "main.txt:2 sleep 5"},
      {"SetNumber(d, 0.25)\nEnterText(\"${d}\")",
       "main.txt:2 " + Typed("0.25")},
      {"SetNumber(d, 2.50)\nEnterText(\"${d}\")",
       "main.txt:2 " + Typed("2.50")},
      {"SetNumber(i, 3.)\nEnterText(\"${i}\")", "main.txt:2 " + Typed("3")},
      {"SetNumber(m, -.5)\nEnterText(\"${m}\")", "main.txt:2 " + Typed("-0.5")},
      {"SetNumber(n, \"42\")\nSleep(${n})", "main.txt:2 sleep 42"},
      {"SetString(s, \"a, b\")\nEnterText(\"${s}\")",
       "main.txt:2 " + Typed("a, b")},
      {"SetString( s , hello there )\nEnterText(\"${s}\")",
       "main.txt:2 " + Typed("hello there")},
      {"SetNumber(n, 1)\nSetNumber(n, 2)\nSleep(${n})", "main.txt:3 sleep 2"},
      {"SetString(n, x)\nSetNumber(n, 4)\nSleep(${n})", "main.txt:3 sleep 4"},
      // Values are taken literally and expanded where they are used.
      {"SetString(p, ${output_folder}/x.html)\nSetNextDialogPath(${p})",
       "main.txt:2 dialog /out/session/x.html"},
      {"SetString(a, ${b})\nSetString(b, 7)\nSleep(${a})",
       "main.txt:3 sleep 7"},
      {"CreateDirectory(${output_folder}/${session_start_date}_"
       "${session_start_time})",
       "main.txt:1 mkdir /out/session/01_02_2024_03_04_05"},
      {"CompareFiles(${input_folder}/a,${output_folder}/a)",
       "main.txt:1 compare /in/a /out/session/a"},
      {"SetNumber(x, 1)\nMouseClick(left, ${x}0, ${x})",
       "main.txt:2 down left (10,1) x1 0x0; up left (10,1) x1 0x0"},
  };
  CheckGrammarCases([this](const std::string& s) { return Parse(s); }, kCases);
}

// The commands of a sub-script land in the list where its Run line stands, and carry the file and
// line they were written in.
TEST_F(ScriptParseTest, SubScripts) {
  // deep.txt sits in dir but runs sub.txt from the script folder. vars.txt needs n, s and m to be
  // passed in; session.txt uses a session variable, which reaches a sub-script without being
  // passed.
  const std::map<std::string, std::string> kOthers = {
      {"sub.txt", "Sleep(2)"},
      {"dir/deep.txt", "Sleep(3)\nRun(sub.txt)"},
      {"vars.txt", "Sleep(${n})\nEnterText(\"${s}\")\nEnterText(\"${m}\")"},
      {"session.txt", "CreateDirectory(${output_folder})"},
  };
  // The vars.txt rows use the three ways to pass a variable: a bare name copies the caller's
  // value, quotes make a string, and anything else must be a number. Running sub.txt a second time
  // is allowed, because its first parse is over by then.
  const std::vector<GrammarCase> kCases = {
      {"Sleep(1)\nRun(sub.txt)\nSleep(3)",
       "main.txt:1 sleep 1 | sub.txt:1 sleep 2 | main.txt:3 sleep 3"},
      {"Run(\"sub.txt\")", "sub.txt:1 sleep 2"},
      {"SetString(name, sub)\nRun(${name}.txt)", "sub.txt:1 sleep 2"},
      {"Run(dir/deep.txt)\nRun(sub.txt)",
       "dir/deep.txt:1 sleep 3 | sub.txt:1 sleep 2 | sub.txt:1 sleep 2"},
      {"SetNumber(n, 7)\nRun(vars.txt, n, s=\"a b\", m = 2.5)",
       "vars.txt:1 sleep 7 | vars.txt:2 " + Typed("a b") + " | vars.txt:3 " +
           Typed("2.5")},
      {"Run(vars.txt, n=1, s=\"x\", m=-3)", "vars.txt:1 sleep 1 | vars.txt:2 " +
                                                Typed("x") + " | vars.txt:3 " +
                                                Typed("-3")},
      {"Run(session.txt)", "session.txt:1 mkdir /out/session"},
  };
  CheckGrammarCases(
      [this, &kOthers](const std::string& s) { return Parse(s, kOthers); },
      kCases);
}

// Each failing script reports its first failing line to the manager once,
// with the file it is in, and logs why.
TEST_F(ScriptParseTest, Errors) {
  struct Case {
    const char* script;
    // Null where the row checks only the log.
    const char* description;  // the manager's message
    const char* log;          // a text the log must hold
  };
  // In ") Sleep(" the parentheses are in the wrong order. "Sleep (5)" is looked up with its blank,
  // which the expected log shows by the newline right behind it. In "Sleep(5) // (later)" the last
  // ")" is the one in the comment, so all the text up to it counts as arguments and is refused.
  // The last two rows refer to themselves, one directly and one through a second variable.
  const Case kCases[] = {
      {"Sleep 5", "Line 1 - \"Sleep 5\" file=/scripts/main.txt",
       "Automation: Script command does not contain parenthesis around its "
       "arguments."},
      {"Sleep(5", nullptr, "does not contain parenthesis"},
      {") Sleep(", "Line 1 - \") Sleep(\" file=/scripts/main.txt",
       "does not contain parenthesis"},
      {"Sleep//(5)", nullptr, "does not contain parenthesis"},
      {"(5)", "Line 1 - \"(5)\" file=/scripts/main.txt",
       "Automation: Script failed to parse at line 1 - \"(5)\""},
      {"Sleep (5)", nullptr, "Automation: Unknown command - Sleep \n"},
      {"sleep(5)", nullptr, "Automation: Unknown command - sleep\n"},
      {"SetNumber()", nullptr, "Automation: Unknown command - SetNumber\n"},
      {"Run()", nullptr, "Automation: Unknown command - Run\n"},
      {"Sleep(-5)", nullptr, "Automation: Failed to parse command parameters"},
      {"Sleep(5) // (later)", nullptr, "Failed to parse command parameters"},
      {"Sleep(${missing})", nullptr,
       "Automation: No variable exists with name ${missing}"},
      {"Sleep(1)\n\n// comment\nSleep(x) // why\t",
       "Line 4 - \"Sleep(x) // why\" file=/scripts/main.txt",
       "Automation: Script failed to parse at line 4 - \"Sleep(x) // why\""},
      {"/* a\n b\n c */\nBogus()",
       "Line 4 - \"Bogus()\" file=/scripts/main.txt",
       "Unknown command - Bogus"},
      {"SetNumber(x, 1e3)",
       "Line 1 - \"SetNumber(x, 1e3)\" file=/scripts/main.txt",
       "Automation: Invalid number in automation variable. 1e3"},
      {"SetNumber(x, 1-2)", nullptr,
       "Invalid number in automation variable. 1-2"},
      {"SetNumber(x, -)", nullptr, "Invalid number in automation variable. -"},
      {"SetNumber(x, )", nullptr, "Script failed to parse at line 1"},
      {"SetString(x, \"\")", nullptr, "Script failed to parse at line 1"},
      {"SetString(x)", nullptr, "Script failed to parse at line 1"},
      {"SetString(x, a, b)", nullptr, "Script failed to parse at line 1"},
      {"SetString(, a)", nullptr, "Script failed to parse at line 1"},
      {"SetString(output_folder, x)", nullptr,
       "Automation: Attempted to set a value that was read only"},
      // Variables that expand without end fail their command.
      {"SetString(a, x${a})\nSleep(${a})",
       "Line 2 - \"Sleep(${a})\" file=/scripts/main.txt",
       "Automation: Script variable expansion stopped at ${a}"},
      {"SetString(a, <${b}>)\nSetString(b, ${a})\nEnterText(\"${a}\")",
       "Line 3 - \"EnterText(\"${a}\")\" file=/scripts/main.txt",
       "Automation: Script variable expansion stopped at"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.script);
    const Outcome outcome = Parse(c.script);
    EXPECT_FALSE(outcome.ok);
    // ASSERT leaves the test here on a mismatch, since the lines below index both entries. Exactly
    // two entries mean that the failure was reported once.
    ASSERT_EQ(outcome.states.size(), 2u);
    // "<null>" is how the fake manager records a change that came without a message.
    EXPECT_EQ(outcome.states[0], (StateChange{kScriptParsing, "<null>"}));
    EXPECT_EQ(outcome.states[1].state, kScriptParseFailed);
    if (c.description) {
      EXPECT_EQ(outcome.states[1].message, c.description);
    }
    EXPECT_NE(outcome.log.find(c.log), std::string::npos) << outcome.log;
  }
}

// The lines before the failing one stay parsed; the manager discards the
// script.
TEST_F(ScriptParseTest, FailureKeepsEarlierCommands) {
  const Outcome outcome = Parse("Sleep(1)\nSleep(2)\nSleep(x)\nSleep(4)");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.commands, "main.txt:1 sleep 1 | main.txt:2 sleep 2");
}

TEST_F(ScriptParseTest, SuccessReportsReadyToPlay) {
  const Outcome outcome =
      Parse("Sleep(1)\nRun(sub.txt)", {{"sub.txt", "Sleep(2)"}});
  EXPECT_TRUE(outcome.ok);
  // The pairs are nested, not one after the other: main.txt starts parsing, sub.txt starts and
  // gets ready, then main.txt gets ready. The first kScriptReadyToPlay is thus the sub-script's.
  const std::vector<StateChange> kExpected = {
      {kScriptParsing, "<null>"},
      {kScriptParsing, "<null>"},
      {kScriptReadyToPlay, "<null>"},
      {kScriptReadyToPlay, "<null>"},
  };
  EXPECT_EQ(outcome.states, kExpected);
  EXPECT_NE(outcome.log.find("Automation: Parsing script /scripts/main.txt"),
            std::string::npos);
  EXPECT_NE(outcome.log.find("Automation: Parsing script /scripts/sub.txt"),
            std::string::npos);
  EXPECT_NE(outcome.log.find("Automation: Script file parsed and ready to "
                             "play."),
            std::string::npos);
}

TEST_F(ScriptParseTest, SubScriptErrors) {
  // sub.txt fails only in its fourth line. self.txt runs itself, and a.txt and b.txt run each
  // other. alias.txt is let through once: /scripts/alias.txt and /scripts/./alias.txt differ as
  // text, so the loop is caught one level deeper, when the second name comes up again.
  const std::map<std::string, std::string> kOthers = {
      {"sub.txt", "Sleep(1)\nSleep(2)\nSleep(3)\nSleep(oops)"},
      {"self.txt", "Run(self.txt)"},
      {"a.txt", "Sleep(1)\nRun(b.txt)"},
      {"b.txt", "Run(a.txt)"},
      // Two names of one file (the in-memory files know no "./").
      {"alias.txt", "Run(./alias.txt)"},
      {"./alias.txt", "Run(./alias.txt)"},
      {"needs_n.txt", "Sleep(${n})"},
      {"sets_v.txt", "SetNumber(v, 1)"},
  };
  struct Case {
    const char* script;
    const char* description;
    const char* log;
  };
  // A variable crosses a Run line in neither direction by itself: needs_n.txt fails because n is
  // not passed on, and the v set by sets_v.txt is unknown to its caller. Later rows give malformed
  // parameter lists, or pass output_folder, which the sub-script's store already holds.
  const Case kCases[] = {
      // Reported with the sub-script's own line and file; the log also
      // shows the parent's line.
      {"Sleep(0)\n\n\n\n\n\n\n\n\nRun(sub.txt)",
       "Line 4 - \"Sleep(oops)\" file=/scripts/sub.txt",
       "Automation: Script failed to parse at line 10 - \"Run(sub.txt)\""},
      {"Run(sub.txt)", nullptr,
       "Automation: Failed to parse subscript: /scripts/sub.txt"},
      {"Run(main.txt)", "Line 1 - \"Run(main.txt)\" file=/scripts/main.txt",
       "Automation: Script /scripts/main.txt is executed recursively"},
      {"Run(self.txt)", "Line 1 - \"Run(self.txt)\" file=/scripts/self.txt",
       "Automation: Script /scripts/self.txt is executed recursively"},
      {"Run(a.txt)", "Line 1 - \"Run(a.txt)\" file=/scripts/b.txt",
       "Automation: Script /scripts/a.txt is executed recursively"},
      {"Run(alias.txt)",
       "Line 1 - \"Run(./alias.txt)\" file=/scripts/./alias.txt",
       "Automation: Script /scripts/./alias.txt is executed recursively"},
      {"SetNumber(n, 1)\nRun(needs_n.txt)",
       "Line 1 - \"Sleep(${n})\" file=/scripts/needs_n.txt",
       "No variable exists with name ${n}"},
      {"Run(sets_v.txt)\nSleep(${v})",
       "Line 2 - \"Sleep(${v})\" file=/scripts/main.txt",
       "No variable exists with name ${v}"},
      {"Run(sub.txt, nope)",
       "Line 1 - \"Run(sub.txt, nope)\" file=/scripts/main.txt",
       "Script failed to parse at line 1"},
      {"Run(sub.txt, output_folder)", nullptr,
       "Script failed to parse at line 1"},
      {"Run(sub.txt, )", nullptr, "Script failed to parse at line 1"},
      {"Run(sub.txt,,n=1)", nullptr, "Script failed to parse at line 1"},
      {"Run(sub.txt, a=b=c)", nullptr, "Script failed to parse at line 1"},
      {"Run(sub.txt, x=)", nullptr, "Script failed to parse at line 1"},
      {"Run(sub.txt, x=\"\")", nullptr, "Script failed to parse at line 1"},
      {"Run(sub.txt, x=1e3)", nullptr,
       "Invalid number in automation variable. 1e3"},
      {"Run( sub.txt)", nullptr,
       "Automation: Unable to read script file: /scripts/ sub.txt"},
      {"Run(${nothing}.txt)", nullptr,
       "Automation: Unable to read script file: /scripts/${nothing}.txt"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.script);
    const Outcome outcome = Parse(c.script, kOthers);
    EXPECT_FALSE(outcome.ok);
    ASSERT_FALSE(outcome.states.empty());
    // The first failure reaches the manager, and only it.
    int failures = 0;
    for (const StateChange& change : outcome.states)
      failures += change.state == kScriptParseFailed;
    EXPECT_EQ(outcome.states.back().state, kScriptParseFailed);
    if (c.description) {
      // Holds only for the rows with a description. In "Run( sub.txt)" the manager first hears
      // that the file cannot be read and then of the failing Run line, which makes two.
      EXPECT_EQ(failures, 1);
      EXPECT_EQ(outcome.states.back().message, c.description);
    }
    EXPECT_NE(outcome.log.find(c.log), std::string::npos) << outcome.log;
  }
}

// Each case ends with the same message to the manager, so only the log tells a file that could not
// be read from one that was read but gave no text.
TEST_F(ScriptParseTest, UnreadableFiles) {
  struct Case {
    const char* name;
    const char* log;
  };
  const Case kCases[] = {
      {"none.txt", "Automation: Unable to read script file: /scripts/none.txt"},
      {"empty.txt",
       "Automation: Unable to read script file: /scripts/empty.txt"},
      {"locked.txt",
       "Automation: Unable to read script file: /scripts/locked.txt"},
      {"nul.txt", "Automation: Script file /scripts/nul.txt is empty"},
  };
  env_.AddScript("empty.txt", "");
  env_.AddScript("locked.txt", "Sleep(1)");
  env_.files->unreadable.insert("/scripts/locked.txt");
  // The length is given because the text starts with a NUL, at which the string would otherwise
  // end. 9 is the NUL plus the eight characters of "Sleep(1)". The log calls this file empty, so
  // nothing behind the NUL is taken.
  env_.AddScript("nul.txt", std::string("\0Sleep(1)", 9));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    core::test::LogCapture log;
    const size_t before = env_.manager.state_changes().size();
    std::unique_ptr<AutomationScript> script = env_.NewScript();
    EXPECT_FALSE(script->ParseScript(
        ("/scripts/" + std::string(c.name)).c_str(), nullptr));
    const std::vector<StateChange> states = env_.manager.state_changes();
    const std::vector<StateChange> kExpected = {
        {kScriptParsing, "<null>"},
        {kScriptParseFailed, "Unable to read script file."},
    };
    EXPECT_EQ(std::vector<StateChange>(states.begin() + before, states.end()),
              kExpected);
    EXPECT_NE(log.Text().find(c.log), std::string::npos) << log.Text();
    EXPECT_TRUE(script->commands().empty());
  }
}

// A file that could not be read leaves no trace of its parse behind: a later
// Run of it, once it is there, is no recursion.
TEST_F(ScriptParseTest, UnreadableFileLeavesNoIncludeEntry) {
  // One script object does both parses on purpose: had the failed first one left sub.txt on
  // include_stack_, the Run line of the second would be refused.
  std::unique_ptr<AutomationScript> script = env_.NewScript();
  EXPECT_FALSE(script->ParseScript("/scripts/sub.txt", nullptr));
  env_.AddScript("sub.txt", "Sleep(2)");
  env_.AddScript("main.txt", "Run(sub.txt)");
  EXPECT_TRUE(script->ParseScript(kMain, nullptr));
  ASSERT_EQ(script->commands().size(), 1u);
  EXPECT_EQ(script->commands()[0]->script_filename(), "/scripts/sub.txt");

  // Likewise for a sub-script that fails inside a parse that goes on.
  std::unique_ptr<AutomationScript> other = env_.NewScript();
  env_.AddScript("bad.txt", "Sleep(x)");
  // Called directly, with kMain given as the file that holds the Run line, although no parse of
  // that file is under way.
  EXPECT_FALSE(other->ParseSubScript("bad.txt", kMain, nullptr));
  env_.AddScript("bad.txt", "Sleep(1)");
  env_.AddScript("main2.txt", "Run(bad.txt)");
  EXPECT_TRUE(other->ParseScript("/scripts/main2.txt", nullptr));
}

// A store handed in is the one the file's lines use, and keeps what they set.
TEST_F(ScriptParseTest, GivenStore) {
  env_.AddScript("main.txt", "Sleep(${n})\nSetNumber(m, 2)");
  std::unique_ptr<AutomationScript> script = env_.NewScript();
  std::unique_ptr<VariableStore> store = script->CreateVariableStore();
  // Keys in the store include the "${" and the "}"; under a bare n the script's reference would
  // not find the value.
  ASSERT_TRUE(store->SetInteger("${n}", 5, false));
  ASSERT_TRUE(script->ParseScript(kMain, store.get()));
  std::string value;
  // Still readable after the parse, because the store belongs to the test and not to the parse.
  ASSERT_TRUE(store->GetVariableAsString("${m}", &value));
  EXPECT_EQ(value, "2");
  ASSERT_TRUE(store->GetVariableAsString("${input_folder}", &value));
  EXPECT_EQ(value, "/in");
  EXPECT_EQ(store->FindVariable("${known_good_folder}"), nullptr)
      << "an empty folder is left out";
}

TEST_F(ScriptParseTest, ScriptFolderJoin) {
  // Without a script folder the path of a Run line is used as it stands. That is why sub.txt goes
  // into the file map directly instead of through AddScript(), which would put it below /scripts.
  env_.manager.playback_options.script_folder = "";
  env_.files->files["sub.txt"] = "Sleep(2)";
  env_.AddScript("main.txt", "Run(sub.txt)");
  std::unique_ptr<AutomationScript> script = env_.NewScript();
  EXPECT_TRUE(script->ParseScript(kMain, nullptr));
  ASSERT_EQ(script->commands().size(), 1u);
  EXPECT_EQ(script->commands()[0]->script_filename(), "sub.txt");
  // An empty path or an empty current file is refused before anything is read.
  EXPECT_FALSE(script->ParseSubScript("", kMain, nullptr));
  EXPECT_FALSE(script->ParseSubScript("sub.txt", "", nullptr));
}

TEST(AutomationScriptTest, StateStopAndWait) {
  test::ScriptEnvironment env;
  // Can live on the stack only because it is never started; a started script would delete itself.
  AutomationScript script(env.client, &env.manager);
  EXPECT_EQ(script.state(), kScriptNotParsed);
  EXPECT_FALSE(script.joinable()) << "a started script deletes itself";
  EXPECT_FALSE(script.stop_requested());
  script.Stop();
  EXPECT_TRUE(script.stop_requested());
  EXPECT_EQ(script.max_web_app_load_wait_time_ms(), 60000);
  script.set_max_web_app_load_wait_time_ms(-1);
  EXPECT_EQ(script.max_web_app_load_wait_time_ms(), 60000);
  // Zero is accepted where a negative value is not, and makes playback skip the wait for the web
  // app.
  script.set_max_web_app_load_wait_time_ms(0);
  EXPECT_EQ(script.max_web_app_load_wait_time_ms(), 0);
  script.set_state(kScriptStopped, "why");
  EXPECT_EQ(script.state(), kScriptStopped);
  EXPECT_EQ(env.manager.state_changes().back(),
            (StateChange{kScriptStopped, "why"}));
  // The state is kScriptStopped at this point, and Play() wants kScriptReadyToPlay. The refusal
  // also keeps the thread from starting, which the stack object depends on.
  EXPECT_FALSE(script.Play()) << "not parsed";
}

}  // namespace
}  // namespace tsq_shell::automation
