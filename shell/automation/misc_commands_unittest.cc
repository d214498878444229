/*
 * Checks the miscellaneous script commands in two stages: what their parameter texts parse to, and
 * what running the parsed commands does. Parsing is driven by tables of input and expected result,
 * where a null expectation means the text must be refused. Running goes through a script
 * environment whose client reaches in-memory files, so a test seeds files, sets failure flags,
 * runs a command and reads the files back. Steps inside a run test build on each other: flags and
 * files stay as earlier steps left them, so their order matters.
 */
#include "shell/automation/misc_commands.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/cef/engine/test/fake_browser.h"
#include "shell/automation/test/answering_client.h"
#include "shell/automation/test/command_cases.h"
#include "shell/automation/test/script_test_support.h"
#include "testing/call_log.h"

namespace tsq_shell::automation {
namespace {

using test::CheckCommandCases;
using test::CommandCase;

// Both commands only build actions when parsed, so the expected text spells out the action list:
// button, direction, target, click count and delays.
TEST(MiscCommandsTest, SleepAndSelectMenuItem) {
  // A leading blank is accepted but a trailing one is not. "-1" is turned down by the command's
  // own sign check, while "0" is a valid wait.
  const CommandCase kSleep[] = {
      {"250", "sleep 250"}, {"0", "sleep 0"}, {" 10", "sleep 10"},
      {"-1", nullptr},      {"10 ", nullptr}, {"1.5", nullptr},
      {"", nullptr},
  };
  CheckCommandCases<Sleep>(kSleep);

  // "menu_edit | menu edit redo" splits at the bar and each id then loses its blanks, giving
  // menu_edit and menueditredo. The press aims at the control's centre, shown as (-1,-1), and the
  // release at the current position, shown as (-2,-2). The 500 ms sleep stands between items, so
  // one item has none. In "a| |b" the middle id is empty once its blank is gone, and one empty id
  // refuses the whole list.
  const CommandCase kSelectMenuItem[] = {
      {"menu_file",
       "down left #menu_file(-1,-1) x1 0x0 nomoves; "
       "up left (-2,-2) x1 0x0 nomoves"},
      {"menu_edit | menu edit redo",
       "down left #menu_edit(-1,-1) x1 0x0 nomoves; "
       "up left (-2,-2) x1 0x0 nomoves; sleep 500; "
       "down left #menueditredo(-1,-1) x1 0x0 nomoves; "
       "up left (-2,-2) x1 0x0 nomoves"},
      {"a||b", nullptr},
      {"a|", nullptr},
      {"a| |b", nullptr},
      {"", nullptr},
  };
  CheckCommandCases<SelectMenuItem>(kSelectMenuItem);
}

TEST(MiscCommandsTest, PathParameters) {
  struct Case {
    const char* text;
    const char* path;  // null: refused
  };
  // Only one quote comes off each end, so ""/x"" keeps its inner pair. Blanks outside the path are
  // kept, as they may belong to the name. A lone quote is taken by the front check, and the empty
  // rest is refused.
  const Case kCases[] = {
      {"/out/a.png", "/out/a.png"},
      {"\"/out/a b.png\"", "/out/a b.png"},
      {" /out/a.png ", " /out/a.png "},
      {"\"\"/x\"\"", "\"/x\""},
      {"relative/x", "relative/x"},
      {"\"", nullptr},
      {"\"\"", nullptr},
      {"", nullptr},
  };
  // The three commands parse their path with the same helper, so one table must hold for each of
  // them.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    CreateDirectory create;
    SetNextDialogPath dialog;
    SaveScreenshot screenshot;
    EXPECT_EQ(create.ParseParameters(c.text), c.path != nullptr);
    EXPECT_EQ(dialog.ParseParameters(c.text), c.path != nullptr);
    EXPECT_EQ(screenshot.ParseParameters(c.text), c.path != nullptr);
    if (c.path) {
      EXPECT_EQ(create.path(), c.path);
      EXPECT_EQ(dialog.path(), c.path);
      EXPECT_EQ(screenshot.path(), c.path);
    }
  }
  CancelNextDialog cancel;
  EXPECT_TRUE(cancel.ParseParameters(""));
  EXPECT_TRUE(cancel.ParseParameters("anything, at all"));
}

TEST(MiscCommandsTest, CompareFilesParameters) {
  struct Case {
    const char* text;
    const char* known_good;  // null: refused
    const char* test;
  };
  // The text is split at commas before quotes are considered, so a comma inside quotes makes three
  // pieces and is refused. Only the second path loses its leading blanks: " /k/a.html ,
  // /t/a.html " keeps both blanks of the first path and the trailing blank of the second.
  const Case kCases[] = {
      {"/k/a.html,/t/a.html", "/k/a.html", "/t/a.html"},
      {"\"/k/a.html\", \"/t/a.html\"", "/k/a.html", "/t/a.html"},
      {" /k/a.html ,   /t/a.html ", " /k/a.html ", "/t/a.html "},
      {"\"/k/a,b.html\", /t/a.html", nullptr, nullptr},
      {"/k/a.html", nullptr, nullptr},
      {"/k/a.html,", nullptr, nullptr},
      {"\"\", /t", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    CompareFiles command;
    EXPECT_EQ(command.ParseParameters(c.text), c.known_good != nullptr);
    if (c.known_good) {
      EXPECT_EQ(command.known_good_path(), c.known_good);
      EXPECT_EQ(command.test_path(), c.test);
    }
  }
}

class CompareFilesRunTest : public ::testing::Test {
 protected:
  // Writes both files first, so the run compares them instead of creating the known-good file.
  bool Compare(const std::string& known_good, const std::string& test) {
    env_.files->files["/known/doc.html"] = known_good;
    env_.files->files["/out/doc.html"] = test;
    return Run("/known/doc.html, /out/doc.html");
  }
  // The parameters must parse, so a false result comes from running the command.
  bool Run(const char* parameters) {
    CompareFiles command;
    EXPECT_TRUE(command.ParseParameters(parameters));
    return command.Run(env_.client);
  }

  // The framework builds a new fixture for each test, so files and failure flags do not carry over
  // from one test to another.
  test::ScriptEnvironment env_;
};

// Documents that differ only in what changes from save to save compare
// equal; any other difference fails.
TEST_F(CompareFilesRunTest, Comparison) {
  struct Case {
    const char* known_good;
    const char* test;
    bool equal;
  };
  // Line breaks are deleted, not turned into blanks: "a\n\nb" becomes "ab", which differs from "a
  // b". The data-version cut repeats until no such attribute is left, and an empty value is cut
  // too. The QMR cut ends at the closing quote, so " />" against ">" still counts as a difference.
  // A generator with another name is not cut at all.
  const Case kCases[] = {
      {"<p>a</p>", "<p>a</p>", true},
      {"<p>a</p>", "<p>b</p>", false},
      {"<p>A</p>", "<p>a</p>", false},
      {"a\r\nb\n", "ab", true},
      {"a\n\nb", "a b", false},
      {"<meta name=\"generator\" content=\"Vantor Tessary 1.2\">x",
       "<meta name=\"generator\" content=\"Vantor Tessary 9.9 beta\">x", true},
      {"<meta name=\"generator\" content=\"Other 1\">x",
       "<meta name=\"generator\" content=\"Other 2\">x", false},
      {"<div data-version=\"3\" data-version=\"4\">",
       "<div data-version=\"17\" data-version=\"\">", true},
      {"<meta name=\"QMR\" content=\"abc\" />",
       "<meta name=\"QMR\" content=\"xyz\" />", true},
      {"<meta name=\"QMR\" content=\"abc\" />",
       "<meta name=\"QMR\" content=\"xyz\">", false},
      // Without its closing quote the attribute is compared as it stands.
      {"<div data-version=\"3>", "<div data-version=\"4>", false},
      {"x data-version=\"3", "x data-version=\"3", true},
      {"", "x", false},
      {"x", "", false},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(Compare(kCases[i].known_good, kCases[i].test), kCases[i].equal)
        << "case " << i;
  }
  // Documents are text up to their first NUL byte.
  EXPECT_TRUE(Compare(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST_F(CompareFilesRunTest, MismatchIsLogged) {
  core::test::LogCapture log;
  EXPECT_FALSE(Compare("a", "b"));
  EXPECT_NE(log.Text().find("Automation: CompareFiles failed. The documents "
                            "do not match - known_good_file:/known/doc.html "
                            "test_file:/out/doc.html"),
            std::string::npos)
      << log.Text();
}

TEST_F(CompareFilesRunTest, MissingFiles) {
  core::test::LogCapture log;
  // Neither file exists yet. The test file is looked for first, so the message names it and no
  // known-good file is made.
  EXPECT_FALSE(Run("/known/doc.html, /out/missing.html"));
  EXPECT_NE(log.Text().find("Automation: CompareFiles failed. The specified "
                            "test file /out/missing.html does not exist"),
            std::string::npos);

  // A missing known-good file is made from the test file, folders and all,
  // and the next run compares against it.
  env_.files->files["/out/doc.html"] = "<p>first</p>";
  EXPECT_TRUE(Run("/known/new/doc.html, /out/doc.html"));
  EXPECT_EQ(env_.files->files["/known/new/doc.html"], "<p>first</p>");
  EXPECT_TRUE(env_.files->DirectoryExists("/known/new"));
  EXPECT_NE(log.Text().find("Automation: Known good file created by "
                            "CompareFiles.File: /known/new/doc.html"),
            std::string::npos);
  // The known-good file now exists, so the changed test file must fail the comparison instead of
  // replacing the reference.
  env_.files->files["/out/doc.html"] = "<p>second</p>";
  EXPECT_FALSE(Run("/known/new/doc.html, /out/doc.html"));

  // A known-good path without a folder cannot be made.
  EXPECT_FALSE(Run("doc.html, /out/doc.html"));
  // Looking the name up with count adds no entry, whereas indexing would create the file being
  // checked for.
  EXPECT_EQ(env_.files->files.count("doc.html"), 0u);

  // A folder or a copy that cannot be made fails the command; the copy is
  // reported.
  env_.files->fail_changes = true;
  // The folder /other does not exist, so this run stops at creating it and never reaches the copy.
  EXPECT_FALSE(Run("/other/doc.html, /out/doc.html"));
  // With the folder already there the run gets past the folder step, and the copy is what fails.
  env_.files->folders.insert("/known");
  EXPECT_FALSE(Run("/known/doc2.html, /out/doc.html"));
  EXPECT_NE(log.Text().find("Automation: CompareFiles failed. The known good "
                            "file /known/doc2.html could not be created."),
            std::string::npos);
  EXPECT_EQ(env_.files->files.count("/known/doc2.html"), 0u);
  env_.files->fail_changes = false;
  env_.files->read_only.insert("/out/doc.html");
  env_.files->unreadable.insert("/out/doc.html");
  // Both files hold the same text, so only the failed read can make this run fail.
  env_.files->files["/known/doc.html"] = "<p>second</p>";
  EXPECT_FALSE(Run("/known/doc.html, /out/doc.html")) << "unreadable";
  EXPECT_FALSE(CompareFiles().Run(nullptr));
}

TEST(MiscCommandsRunTest, DirectoriesAndDialogs) {
  test::ScriptEnvironment env;
  CreateDirectory create;
  ASSERT_TRUE(create.ParseParameters("/out/new"));
  EXPECT_TRUE(create.Run(env.client));
  EXPECT_TRUE(env.files->DirectoryExists("/out/new"));
  // The second run finds the folder and succeeds without trying to create it.
  EXPECT_TRUE(create.Run(env.client)) << "an existing folder";
  EXPECT_FALSE(create.Run(nullptr));
  env.files->fail_changes = true;
  CreateDirectory failing;
  ASSERT_TRUE(failing.ParseParameters("/out/other"));
  EXPECT_FALSE(failing.Run(env.client));

  // The dialog overrides reach the next dialog request through the shell's
  // services, once.
  SetNextDialogPath dialog;
  ASSERT_TRUE(dialog.ParseParameters("\"/out/saved.html\""));
  EXPECT_TRUE(dialog.Run(env.client));
  CancelNextDialog cancel;
  ASSERT_TRUE(cancel.ParseParameters(""));
  EXPECT_TRUE(cancel.Run(env.client));
  std::string path;
  bool cancelled = false;
  // The path and the cancel flag are kept separately: asking for a cancel does not discard the
  // path set before it.
  env.client->services()->TakeDialogOverrides(&path, &cancelled);
  EXPECT_EQ(path, "/out/saved.html");
  EXPECT_TRUE(cancelled);
  // The variables still hold the first answers, so this also shows that taking overwrites both
  // with empty values when nothing is pending.
  env.client->services()->TakeDialogOverrides(&path, &cancelled);
  EXPECT_EQ(path, "");
  EXPECT_FALSE(cancelled);
  EXPECT_FALSE(dialog.Run(nullptr));
  EXPECT_FALSE(cancel.Run(nullptr));
}

// Commands that act through their actions: no client or no actions is a
// failure, and a sleep needs no browser.
TEST(MiscCommandsRunTest, ActionCommands) {
  test::ScriptEnvironment env;
  Sleep sleep;
  EXPECT_FALSE(sleep.Run(env.client)) << "no actions yet";
  // A wait of 0 ms gives the command an action to run without slowing the test.
  ASSERT_TRUE(sleep.ParseParameters("0"));
  EXPECT_TRUE(sleep.Run(env.client));
  EXPECT_FALSE(sleep.Run(nullptr));
}

// A screenshot is the main browser's view as a PNG file, written whole; no
// browser, a failed capture or a failed write fail the command and leave
// the old file.
TEST(MiscCommandsRunTest, SaveScreenshot) {
  test::ScriptEnvironment env;
  tsq_testing::CallLog events;
  CefRefPtr<tsq_platform::cef_engine::FakeBrowser> browser =
      new tsq_platform::cef_engine::FakeBrowser(&events, "http://app.test/");
  SaveScreenshot screenshot;
  ASSERT_TRUE(screenshot.ParseParameters("/out/shot.png"));
  EXPECT_FALSE(screenshot.Run(env.client)) << "no main browser";
  env.client->set_cef_main_browser(browser);

  env.files->files["/out/shot.png"] = "old";
  // The fake browser has no capture size yet, so the failure comes before any file is written.
  EXPECT_FALSE(screenshot.Run(env.client)) << "the capture fails";
  EXPECT_EQ(env.files->files["/out/shot.png"], "old");

  // Width and height differ, so swapping them in the picture would show in the header checks.
  browser->host()->capture_width = 3;
  browser->host()->capture_height = 2;
  env.files->fail_changes = true;
  EXPECT_FALSE(screenshot.Run(env.client)) << "the write fails";
  EXPECT_EQ(env.files->files["/out/shot.png"], "old");

  env.files->fail_changes = false;
  EXPECT_TRUE(screenshot.Run(env.client));
  const std::string png = env.files->files["/out/shot.png"];
  // The checks below read up to index 23, so a shorter file must stop the test here.
  ASSERT_GT(png.size(), 24u);
  // The PNG signature starts with a byte that is not a letter; the three letters follow at indexes
  // 1 to 3.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // The header's width and height, big-endian at bytes 16 and 20.
  EXPECT_EQ(static_cast<unsigned char>(png[19]), 3);
  EXPECT_EQ(static_cast<unsigned char>(png[23]), 2);
  // Locals are destroyed in reverse order, so env goes after events. A browser still held by the
  // client would outlive the call log it was given a pointer to.
  env.client->set_cef_main_browser(nullptr);
}

}  // namespace
}  // namespace tsq_shell::automation
