/*
 * Checks the entry parser, the Exec splitting and expansion, and the folder and program lookups
 * against tables of inputs and expected results. The Exec and folder-order tests work on strings
 * alone, while the entry and program tests write real files below a temporary folder. Outputs of
 * the Exec and entry functions are compared only when success is expected, since a failed call may
 * leave partial results behind.
 */
#include "shell/linux/desktop_entry.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/temporary_folder.h"

namespace tsq_shell::desktop_entry {
namespace {

using Args = std::vector<std::string>;

// A file below |folder| with |content| and |mode|.
std::string WriteFile(const tsq_testing::TemporaryFolder& folder,
                      const std::string& relative,
                      const std::string& content,
                      mode_t mode = 0644) {
  std::string path = folder.Write(relative, content);
  // chmod sets the mode exactly, whatever the process's umask, so the execute bit is there only
  // when a test asks for it.
  chmod(path.c_str(), mode);
  return path;
}

// The flags are checked along with the text because BuildExecArguments relies on them to keep the
// URL out of quoted arguments. The cases with raw strings show the exact characters that the
// splitter sees and returns.
TEST(DesktopEntryTest, ExecValuesSplitIntoArgumentsWithQuotes) {
  const struct {
    const char* exec;
    bool ok;
    Args args;
    std::vector<bool> quoted;
  } cases[] = {
      {"firefox %u", true, {"firefox", "%u"}, {false, false}},
      {"  firefox\t --new-window  %u ",
       true,
       {"firefox", "--new-window", "%u"},
       {false, false, false}},
      {"\"/opt/my browser/run\" %U",
       true,
       {"/opt/my browser/run", "%U"},
       {true, false}},
      {R"(run "a \"b\" \$c \`d\` \\e")",
       true,
       {"run", R"(a "b" $c `d` \e)"},
       {false, true}},
      // A backslash before any other character inside quotes is kept.
      {R"(run "a\xb")", true, {"run", R"(a\xb)"}, {false, true}},
      {"run pre\"fix suf\"fix", true, {"run", "prefix suffix"}, {false, true}},
      {"run \"\"", true, {"run", ""}, {false, true}},
      {"run \"open", false, {}, {}},
      {"", false, {}, {}},
      {"   ", false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    Args args;
    std::vector<bool> quoted;
    EXPECT_EQ(SplitExec(c.exec, &args, &quoted), c.ok);
    // A failed split may still have filled |args|: the unterminated case has stored "run" before
    // the open quote is noticed.
    if (c.ok) {
      EXPECT_EQ(args, c.args);
      EXPECT_EQ(quoted, c.quoted);
    }
  }
}

TEST(DesktopEntryTest, UrlTakesTheFieldCodeOrGoesLastAndIsNeverSplit) {
  // Holds blanks, quotes and shell characters, so any second splitting or unquoting of the URL
  // would change the expected vector.
  const std::string url = "http://h/a b;$(id)&c='d'\"e\"`f`|g>h";
  const struct {
    const char* exec;
    bool ok;
    Args argv;
  } cases[] = {
      {"firefox %u", true, {"firefox", url}},
      {"firefox %U --flag", true, {"firefox", url, "--flag"}},
      {"viewer %f", true, {"viewer", url}},
      {"viewer %F", true, {"viewer", url}},
      {"firefox --url=%u", true, {"firefox", "--url=" + url}},
      {"firefox", true, {"firefox", url}},
      {"firefox --new-window", true, {"firefox", "--new-window", url}},
      // Codes that give nothing here drop their argument, not their
      // neighbours.
      {"firefox %i %c %k %u", true, {"firefox", url}},
      {"app 100%% %u", true, {"app", "100%", url}},
      // A shell's script in quotes never receives the URL; it goes last, as
      // an argument the script does not read.
      {"sh -c \"firefox %u\"", true, {"sh", "-c", "firefox ", url}},
      {"sh -c \"exec firefox \\\"\\$1\\\"\" sh %u",
       true,
       {"sh", "-c", "exec firefox \"$1\"", "sh", url}},
      {"flatpak run org.mozilla.firefox @@u %u @@",
       true,
       {"flatpak", "run", "org.mozilla.firefox", "@@u", url, "@@"}},
      {"\"unterminated %u", false, {}},
      {"%i", false, {}},
  };
  // In the quoted "firefox %u" case the code gives nothing but the blank before it stays, hence
  // the expected "firefox " with a trailing blank. In the "$1" case the unquoted %u stands after
  // "sh", so the shell hands the URL to its script as a parameter. The lone "%i" fails because no
  // program is left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    Args argv;
    EXPECT_EQ(BuildExecArguments(c.exec, url, &argv), c.ok);
    if (c.ok) {
      EXPECT_EQ(argv, c.argv);
    }
  }
}

TEST(DesktopEntryTest, EntriesAreReadFromTheDesktopEntryGroupOnly) {
  tsq_testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const struct {
    const char* name;
    const char* content;
    bool ok;
    DesktopEntry expected;
  } cases[] = {
      {"plain",
       "[Desktop Entry]\nType=Application\nExec=firefox %u\n"
       "TryExec=firefox\nName=Firefox\n",
       true,
       {"Application", "firefox %u", "firefox", false}},
      {"blanks, comments and escapes",
       "# comment\n\n[Desktop Entry]\r\n Type = Application \r\n"
       "Exec=run\\sit\\t%u\\\\x\nHidden=true\n",
       true,
       {"Application", "run it\t%u\\x", "", true}},
      {"other groups ignored",
       "[Desktop Action new]\nExec=evil %u\n[Desktop Entry]\n"
       "Type=Application\nExec=good %u\n[Other]\nExec=later\nHidden=true\n",
       true,
       {"Application", "good %u", "", false}},
      {"localised keys ignored",
       "[Desktop Entry]\nType=Application\nExec[de]=other\nExec=right\n",
       true,
       {"Application", "right", "", false}},
      {"hidden only when true",
       "[Desktop Entry]\nHidden=yes\n",
       true,
       {"", "", "", false}},
      {"no group", "Type=Application\nExec=firefox\n", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = WriteFile(folder, "entry.desktop", c.content);
    DesktopEntry entry;
    EXPECT_EQ(ReadDesktopEntry(path, &entry), c.ok);
    if (c.ok) {
      EXPECT_EQ(entry.type, c.expected.type);
      EXPECT_EQ(entry.exec, c.expected.exec);
      EXPECT_EQ(entry.try_exec, c.expected.try_exec);
      EXPECT_EQ(entry.hidden, c.expected.hidden);
    }
  }
  DesktopEntry entry;
  EXPECT_FALSE(
      ReadDesktopEntry(folder.path() + "/missing.desktop", &entry));
  // A folder has no text to read as an entry, so it must fail like the missing file.
  EXPECT_FALSE(ReadDesktopEntry(folder.path(), &entry));
}

// In the last case |data_home| is relative and |home| is empty, so no user folder remains; of the
// parts "a", "", "/b" and "c/d" only "/b" is absolute.
TEST(DesktopEntryTest, ApplicationFoldersFollowTheXdgOrder) {
  const struct {
    const char* data_home;
    const char* home;
    const char* data_dirs;
    Args folders;
  } cases[] = {
      {"/d/home",
       "/h",
       "/a:/b",
       {"/d/home/applications", "/a/applications", "/b/applications"}},
      {"",
       "/h",
       "",
       {"/h/.local/share/applications", "/usr/local/share/applications",
        "/usr/share/applications"}},
      // Relative and empty folders are never used: they would depend on the
      // working folder.
      {"relative", "", "a::/b:c/d", {"/b/applications"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApplicationFolders(c.data_home, c.home, c.data_dirs), c.folders)
        << c.data_home << " | " << c.home << " | " << c.data_dirs;
  }
}

// Both folders hold "tool" and "plain", so the returned path tells which folder was used. Only
// a/plain lacks the execute bit.
TEST(DesktopEntryTest, ProgramsAreExecutableFilesInAbsoluteSearchFolders) {
  tsq_testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string root = folder.path();
  const std::string a = root + "/a";
  const std::string b = root + "/b";
  std::string first = WriteFile(folder, "a/tool", "#!/bin/sh\n", 0755);
  std::string second = WriteFile(folder, "b/tool", "#!/bin/sh\n", 0755);
  WriteFile(folder, "a/plain", "text", 0644);
  std::filesystem::create_directories(a + "/folder");
  WriteFile(folder, "b/plain", "#!/bin/sh\n", 0755);

  // The same two folders in both orders: the first match wins.
  EXPECT_EQ(FindProgram("tool", a + ":" + b), first);
  EXPECT_EQ(FindProgram("tool", b + ":" + a), second);
  // The two leading colons give empty folders, which are skipped without ending the search.
  EXPECT_EQ(FindProgram("tool", "::" + b), second);
  // A file without the execute bit is passed over for a later one.
  EXPECT_EQ(FindProgram("plain", a + ":" + b), root + "/b/plain");
  // A folder normally has the execute bit, so only the regular-file test rejects it.
  EXPECT_EQ(FindProgram("folder", a), "");
  EXPECT_EQ(FindProgram("missing", a + ":" + b), "");
  EXPECT_EQ(FindProgram("", a), "");
  // An absolute path needs no search path at all.
  EXPECT_EQ(FindProgram(first, ""), first);
  // The file exists below |root|, yet a relative name with a slash is refused rather than joined
  // to the search folder.
  EXPECT_EQ(FindProgram("a/tool", root), "");
  // An absolute path must still pass the execute check.
  EXPECT_EQ(FindProgram(root + "/a/plain", ""), "");
}

}  // namespace
}  // namespace tsq_shell::desktop_entry
