/*
 * Exercises a store of script variables at two levels: the variable itself, which holds an
 * integer, a double with its precision or a string, and the store that finds variables by
 * reference text such as "${s}". Values go in through the typed setters and are mostly checked by
 * the text that comes back. Refused writes are checked by their false result and, where it
 * matters, by the surviving value and by the messages a log capture holds.
 */
#include "shell/automation/variable_store.h"

#include <string>

#include <gtest/gtest.h>

#include "shell/core/test/log_capture.h"

namespace tsq_shell::automation {
namespace {

using AutomationVariable = VariableStore::AutomationVariable;

// How each kind of value reads back as script text.
TEST(AutomationVariableTest, Formatting) {
  struct Case {
    AutomationVariable variable;
    const char* text;  // null: no text (GetValueAsString is false)
  };
  // The text of 0.5 is two characters longer than its precision: 36 decimals give 38 characters
  // and fit, 39 give 41 and do not. 1e40 without decimals is already 41 digits. The precision
  // 4000000000 is above the largest 32-bit signed integer, so a narrowing conversion on the way to
  // the formatter would show up here.
  const Case kCases[] = {
      {AutomationVariable(), "0"},
      {AutomationVariable(false, 0.5, 3), "0.500"},
      {AutomationVariable(false, 2.5, 2), "2.50"},
      {AutomationVariable(false, -0.25, 2), "-0.25"},
      {AutomationVariable(false, 2.0, 0), "2"},
      {AutomationVariable(false, 1.0 / 3, 5), "0.33333"},
      {AutomationVariable(true, int64_t{-7}), "-7"},
      {AutomationVariable(false, int64_t{0}), "0"},
      {AutomationVariable(false, int64_t{INT64_MAX}), "9223372036854775807"},
      {AutomationVariable(false, int64_t{INT64_MIN}), "-9223372036854775808"},
      {AutomationVariable(false, "a b, c"), "a b, c"},
      {AutomationVariable(false, ""), nullptr},
      // Numbers whose text would not fit 40 bytes give none.
      {AutomationVariable(false, 1e40, 0), nullptr},
      {AutomationVariable(false, 0.5, 39), nullptr},
      {AutomationVariable(false, 0.5, 36),
       "0.500000000000000000000000000000000000"},
      {AutomationVariable(false, 0.5, 4000000000u), nullptr},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    // A fresh string for each case means the comparison below also shows that a failed call leaves
    // no partial text behind.
    std::string text;
    const bool ok = kCases[i].variable.GetValueAsString(&text);
    EXPECT_EQ(ok, kCases[i].text != nullptr) << "case " << i;
    EXPECT_EQ(text, kCases[i].text ? kCases[i].text : "") << "case " << i;
  }
}

TEST(AutomationVariableTest, SetValueChangesTypeUnlessReadOnly) {
  core::test::LogCapture log;
  AutomationVariable variable(false, "text");
  ASSERT_TRUE(variable.SetValue(int64_t{42}));
  EXPECT_EQ(variable.value_type(), AutomationVariable::kInteger);
  // A change of type clears what the old type held: the string becomes empty here, and further
  // down the integer returns to 0 and the double and its precision to zero.
  EXPECT_EQ(variable.string_value(), "");
  ASSERT_TRUE(variable.SetValue(1.5, 1));
  EXPECT_EQ(variable.value_type(), AutomationVariable::kDouble);
  EXPECT_EQ(variable.integer_value(), 0);
  ASSERT_TRUE(variable.SetValue("again"));
  EXPECT_EQ(variable.value_type(), AutomationVariable::kString);
  EXPECT_EQ(variable.double_value(), 0.0);
  EXPECT_EQ(variable.precision(), 0u);
  // Empty and null strings are both refused, and the variable keeps the type and text it had.
  EXPECT_FALSE(variable.SetValue(""));
  EXPECT_FALSE(variable.SetValue(static_cast<const char*>(nullptr)));
  EXPECT_EQ(variable.string_value(), "again");

  AutomationVariable read_only(true, "fixed");
  EXPECT_FALSE(read_only.SetValue("other"));
  EXPECT_FALSE(read_only.SetValue(int64_t{1}));
  EXPECT_FALSE(read_only.SetValue(1.0, 1));
  EXPECT_EQ(read_only.value_type(), AutomationVariable::kString);
  EXPECT_EQ(read_only.string_value(), "fixed");
  // The variable does have text, so only the null output pointer can make this false.
  EXPECT_FALSE(read_only.GetValueAsString(nullptr));

  const std::string text = log.Text();
  EXPECT_NE(text.find("Automation: Attempted to set a variable with a null "
                      "string pointer"),
            std::string::npos);
  EXPECT_NE(
      text.find("Automation: Attempted to set a value that was read only"),
      std::string::npos);
  EXPECT_NE(text.find("Automation: null value pointer passed to "
                      "GetValueAsString()"),
            std::string::npos);
}

TEST(VariableStoreTest, SetRules) {
  core::test::LogCapture log;
  VariableStore store;
  std::string value;
  EXPECT_FALSE(store.SetString("", "v", false));
  EXPECT_FALSE(store.SetString("${empty}", "", false)) << "empty value";
  // A refused first write must not leave an entry behind.
  EXPECT_EQ(store.FindVariable("${empty}"), nullptr) << "nothing created";
  EXPECT_FALSE(store.SetInteger("", 1, false));
  EXPECT_FALSE(store.SetDouble("", 1, 1, false));

  ASSERT_TRUE(store.SetString("${s}", "one", false));
  ASSERT_TRUE(store.SetString("${s}", "two", false)) << "an existing one";
  ASSERT_TRUE(store.GetVariableAsString("${s}", &value));
  EXPECT_EQ(value, "two");
  ASSERT_TRUE(store.SetInteger("${s}", 3, false)) << "changes its type";
  ASSERT_TRUE(store.GetVariableAsString("${s}", &value));
  EXPECT_EQ(value, "3");
  ASSERT_TRUE(store.SetDouble("${s}", 0.5, 2, false));
  ASSERT_TRUE(store.GetVariableAsString("${s}", &value));
  EXPECT_EQ(value, "0.50");

  // An existing variable is never made read-only, and says nothing.
  const std::string before = log.Text();
  // Asking for read-only on an existing writable variable makes the call fail; comparing the whole
  // log proves the silence, which a search for one message could not.
  EXPECT_FALSE(store.SetString("${s}", "x", true));
  EXPECT_FALSE(store.SetInteger("${s}", 1, true));
  EXPECT_EQ(log.Text(), before);
  EXPECT_FALSE(store.FindVariable("${s}")->read_only());

  ASSERT_TRUE(store.SetString("${ro}", "fixed", true));
  // Unlike the refusal above, writing to a read-only variable is logged.
  EXPECT_FALSE(store.SetString("${ro}", "x", false));
  EXPECT_FALSE(store.SetInteger("${ro}", 1, false));
  EXPECT_NE(log.Text().find("Automation: Attempted to set a value that was "
                            "read only"),
            std::string::npos);
  ASSERT_TRUE(store.GetVariableAsString("${ro}", &value));
  EXPECT_EQ(value, "fixed");

  // Keys are whole references, compared exactly.
  EXPECT_EQ(store.FindVariable("s"), nullptr);
  EXPECT_EQ(store.FindVariable("${S}"), nullptr);
  EXPECT_EQ(store.FindVariable(""), nullptr);
  EXPECT_FALSE(store.GetVariableAsString("${missing}", &value));
  // The key exists, so the failure comes from the null output.
  EXPECT_FALSE(store.GetVariableAsString("${s}", nullptr));
}

TEST(VariableStoreTest, CopyVariable) {
  VariableStore source;
  ASSERT_TRUE(source.SetString("${ro}", "fixed", true));
  ASSERT_TRUE(source.SetDouble("${d}", 1.25, 2, false));

  VariableStore target;
  ASSERT_TRUE(target.CopyVariable(source, "${ro}"));
  ASSERT_TRUE(target.CopyVariable(source, "${d}"));
  const AutomationVariable* copied = target.FindVariable("${ro}");
  ASSERT_NE(copied, nullptr);
  // The read-only mark travels with the value.
  EXPECT_TRUE(copied->read_only());
  EXPECT_EQ(copied->string_value(), "fixed");
  std::string value;
  ASSERT_TRUE(target.GetVariableAsString("${d}", &value));
  // Two decimals show that the precision was copied along with the number.
  EXPECT_EQ(value, "1.25");

  // Copying never overwrites: a key the target already holds makes the call fail, even though this
  // variable is writable.
  EXPECT_FALSE(target.CopyVariable(source, "${d}")) << "already there";
  EXPECT_FALSE(target.CopyVariable(source, "${missing}"));
  EXPECT_FALSE(target.CopyVariable(source, ""));
}

}  // namespace
}  // namespace tsq_shell::automation
