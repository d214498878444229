/*
 * Checks the text side of script playback and recording: reading integers and modifier lists,
 * replacing ${name} variables from a VariableStore, filling in the default variables, and choosing
 * the words a recorded script uses. Larger tests walk a table of cases and print the input on
 * failure, so a new case is usually one more row. The parser tests also check that a refused input
 * leaves the output as it was. The expansion tests compare three things: the return value, the
 * text left behind and the logged message.
 */
#include "shell/automation/automation.h"

#include <string>

#include <gtest/gtest.h>

#include "shell/automation/variable_store.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::automation {
namespace {

// Blanks and one sign may come before the digits, but nothing may follow them: "  12" reads as 12
// while "42 " is refused. Hex, fractions, exponents and a null pointer are refused too.
TEST(ParseScriptIntegerStringTest, WholeBaseTenNumbers) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  const Case kCases[] = {
      {"42", true, 42},   {" -7", true, -7},  {"+3", true, 3},
      {"0", true, 0},     {"  12", true, 12}, {"-0", true, 0},
      {"42 ", false, 0},  {"4x", false, 0},   {"", false, 0},
      {"0x10", false, 0}, {" ", false, 0},    {"-", false, 0},
      {"1.5", false, 0},  {"1e3", false, 0},  {nullptr, false, 0},
  };
  for (const Case& c : kCases) {
    // No case yields 99, so finding it afterwards proves that a failed parse did not write to the
    // output.
    int value = 99;
    EXPECT_EQ(ParseScriptIntegerString(c.text, &value), c.ok)
        << (c.text ? c.text : "<null>");
    EXPECT_EQ(value, c.ok ? c.value : 99) << (c.text ? c.text : "<null>");
  }
  EXPECT_FALSE(ParseScriptIntegerString("1", nullptr));
}

// An accepted list that names a key carries 0x400 besides the key bits: shift adds 0x2, control
// 0x4, alt 0x8 and command 0x80, so "Shift | Control" is 0x406. Empty or null text is a valid list
// with flags 0. Blanks are dropped even inside a word, but an empty item between or beside bars is
// an error.
TEST(ParseKeyModifiersStringTest, Lists) {
  struct Case {
    const char* text;
    bool ok;
    int flags;
  };
  const Case kCases[] = {
      {"", true, 0},
      {nullptr, true, 0},
      {"shift", true, 0x402},
      {"Shift | Control", true, 0x406},
      {"SHIFT|control|alt|command", true, 0x48E},
      {"control_command", true, 0x480},
      {"command", true, 0x480},
      {"alt", true, 0x408},
      {" s h i f t ", true, 0x402},
      {"shift|shift", true, 0x402},
      {"shift|", false, 0},
      {"|shift", false, 0},
      {"shift||alt", false, 0},
      {" ", false, 0},
      {"ctrl", false, 0},
      {"shift,alt", false, 0},
  };
  for (const Case& c : kCases) {
    int flags = 99;
    EXPECT_EQ(ParseKeyModifiersString(c.text, &flags), c.ok)
        << (c.text ? c.text : "<null>");
    EXPECT_EQ(flags, c.ok ? c.flags : 99) << (c.text ? c.text : "<null>");
  }
  EXPECT_FALSE(ParseKeyModifiersString("shift", nullptr));
}

// Holds plain values, a value that names another variable, and cycles. ${path} contains ${folder},
// so it expands fully only if replaced text is scanned again.
class ExpandScriptVariablesTest : public ::testing::Test {
 protected:
  ExpandScriptVariablesTest() {
    store_.SetString("${x}", "1", false);
    store_.SetString("${folder}", "/out", true);
    store_.SetString("${path}", "${folder}/a.txt", false);
    store_.SetInteger("${n}", -3, false);
    store_.SetDouble("${d}", 0.5, 2, false);
    // Variables that expand without end, each in its own way.
    store_.SetString("${self}", "a${self}", false);
    store_.SetString("${twice}", "${twice}${twice}", false);
    // A cycle of two: ${ping} becomes <${pong}>, then <${ping}>, two characters longer per round
    // and never free of variables.
    store_.SetString("${ping}", "<${pong}>", false);
    store_.SetString("${pong}", "${ping}", false);
  }

  VariableStore store_;
};

TEST_F(ExpandScriptVariablesTest, Expansions) {
  struct Case {
    const char* text;
    bool ok;
    // Null where the text left after a runaway expansion is not pinned down; such a case still has
    // to keep the length limit.
    const char* expanded;
    const char* log;  // expected in the log; null for none
  };
  // The text is edited in place, so a failure keeps the replacements made before it: "${x}${" ends
  // as "1${". Names are case-sensitive, and a "$" without "{" is ordinary text. The last row looks
  // for "${p" because the stop may fall on either ${ping} or ${pong}.
  const Case kCases[] = {
      {"", true, "", nullptr},
      {"no variables", true, "no variables", nullptr},
      {"a${x}b${x}", true, "a1b1", nullptr},
      {"${path}", true, "/out/a.txt", nullptr},
      {"${n},${d}", true, "-3,0.50", nullptr},
      {"$x} {x} $", true, "$x} {x} $", nullptr},
      {"a${x", false, "a${x", "Automation: Unterminated script variable"},
      {"${x}${", false, "1${", "Automation: Unterminated script variable"},
      {"${}", false, "${}", "Automation: No variable exists with name ${}"},
      {"${y}", false, "${y}", "Automation: No variable exists with name ${y}"},
      {"${X}", false, "${X}", "Automation: No variable exists with name ${X}"},
      {"${self}", false, nullptr,
       "Automation: Script variable expansion stopped at ${self}; a variable "
       "may refer to itself"},
      {"${twice}", false, nullptr,
       "Automation: Script variable expansion stopped at ${twice}"},
      {"${ping}", false, nullptr,
       "Automation: Script variable expansion stopped at ${p"},
  };
  for (const Case& c : kCases) {
    // Made anew for each row, so that a message from one case cannot satisfy the next.
    core::test::LogCapture log;
    std::string text = c.text;
    EXPECT_EQ(ExpandScriptVariables(store_, &text), c.ok) << c.text;
    if (c.expanded) {
      EXPECT_EQ(text, c.expanded) << c.text;
    }
    EXPECT_LE(text.size(), kMaxExpandedLineLength) << c.text;
    if (c.log) {
      EXPECT_NE(log.Text().find(c.log), std::string::npos) << c.text;
    } else {
      EXPECT_EQ(log.Text().find("Automation:"), std::string::npos) << c.text;
    }
  }
  EXPECT_FALSE(ExpandScriptVariables(store_, nullptr));
}

// A variable whose value is empty cannot be expanded.
TEST(ExpandScriptVariablesEmptyTest, EmptyValueIsNoVariable) {
  core::test::LogCapture log;
  VariableStore store;
  ASSERT_TRUE(store.SetString("${e}", "x", false));
  // Only the store's own rules can empty a value; a string value cannot be
  // set empty, but a number's text can fail to fit.
  ASSERT_TRUE(store.SetDouble("${e}", 1e300, 2, false));
  // With two decimals 1e300 needs over 300 characters. SetDouble still returned true, so the
  // failure below comes from the value's empty text, not from a refused set.
  std::string text = "[${e}]";
  EXPECT_FALSE(ExpandScriptVariables(store, &text));
  EXPECT_NE(log.Text().find("No variable exists with name ${e}"),
            std::string::npos);
}

TEST(SetDefaultAutomationVariablesTest, ReadOnlyAndOnlyWhenSet) {
  VariableStore store;
  // The empty string and the null pointer both stand for a value that was not given; neither may
  // create a variable.
  SetDefaultAutomationVariables(&store, "/in", "", "/root", nullptr,
                                "01_02_2024", "03_04_05");
  const std::pair<const char*, const char*> kExpected[] = {
      {"${input_folder}", "/in"},
      {"${known_good_folder}", nullptr},
      {"${output_root_folder}", "/root"},
      {"${output_folder}", nullptr},
      {"${session_start_date}", "01_02_2024"},
      {"${session_start_time}", "03_04_05"},
  };
  for (const auto& [key, value] : kExpected) {
    const VariableStore::AutomationVariable* variable = store.FindVariable(key);
    if (!value) {
      EXPECT_EQ(variable, nullptr) << key;
      continue;
    }
    ASSERT_NE(variable, nullptr) << key;
    EXPECT_TRUE(variable->read_only()) << key;
    EXPECT_EQ(variable->string_value(), value) << key;
  }
  // There is nothing to compare here: the test passes if a null store makes the call return.
  SetDefaultAutomationVariables(nullptr, "/in", "", "", "", "", "");
}

TEST(ScriptWordsTest, RecordedScriptWords) {
  EXPECT_STREQ(GetKeyCommandName(kKeyActionDown), "KeyDown");
  EXPECT_STREQ(GetKeyCommandName(kKeyActionUp), "KeyUp");
  EXPECT_EQ(GetKeyCommandName(kKeyActionCharacter), nullptr);
  EXPECT_STREQ(GetMouseMethod(kMouseButtonDown, false), "MouseDown");
  EXPECT_STREQ(GetMouseMethod(kMouseButtonDown, true), "MouseDownOnControl");
  EXPECT_STREQ(GetMouseMethod(kMouseButtonUp, false), "MouseUp");
  EXPECT_STREQ(GetMouseMethod(kMouseButtonUp, true), "MouseUpOnControl");
  EXPECT_STREQ(GetMouseButtonText(MBT_LEFT), "left");
  EXPECT_STREQ(GetMouseButtonText(MBT_MIDDLE), "middle");
  EXPECT_STREQ(GetMouseButtonText(MBT_RIGHT), "right");
  // Button 3 is one past MBT_RIGHT, the last real button.
  EXPECT_EQ(GetMouseButtonText(static_cast<cef_mouse_button_type_t>(3)),
            nullptr);
}

TEST(ScriptWordsTest, ModifiersString) {
  // The control and command bits share one word, so 0x484 gives "control_command" once, and 0x400
  // alone names no key.
  const std::pair<int, const char*> kCases[] = {
      {0, ""},
      {0x400, ""},
      {0x402, "shift"},
      {0x406, "shift|control_command"},
      {0x480, "control_command"},
      {0x484, "control_command"},
      {0x408, "alt"},
      {0x48E, "shift|control_command|alt"},
  };
  for (const auto& [flags, text] : kCases)
    EXPECT_EQ(GetModifiersString(flags), text) << flags;
  // What the recorder writes reads back as the same keys (control and
  // command both become the command key).
  int flags = 0;
  ASSERT_TRUE(
      ParseKeyModifiersString(GetModifiersString(0x48E).c_str(), &flags));
  // "shift|control_command|alt" reads back as 0x402, 0x480 and 0x408 combined, which is 0x48A: the
  // 0x4 control bit of 0x48E is gone.
  EXPECT_EQ(flags, 0x48A);
}

}  // namespace
}  // namespace tsq_shell::automation
