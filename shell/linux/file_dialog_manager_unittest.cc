/*
 * Tests the zenity dialogs at two levels. The static argument builders are compared with literal
 * vectors, and the Display calls run a shell script that takes zenity's place on PATH. A test
 * writes the script's answer and exit status first, then calls the manager, then reads back what
 * the script recorded. The last two tests add a running CEF engine, to show that UI tasks go on
 * during a dialog and that a page's request reaches the dialog and returns as JSON.
 */
#include "shell/linux/file_dialog_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/cef/cef_task.h"
#include "platform/cef/engine/task_environment.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/cef_objects/dialog_resource_handler.h"
#include "shell/core/test/log_capture.h"
#include "shell/linux/test/file_io_test_support.h"
#include "shell/resource_handler/test/handler_test_client.h"
#include "testing/scoped_environment.h"

namespace tsq_shell {
namespace {

using file_io::test::FileIOTestFolder;
using file_io::test::ReadText;
using tsq_testing::ScopedEnvironment;
using file_io::test::WriteText;
using Filter = FileDialogManagerBase::FileFilter;
using Args = std::vector<std::string>;

TEST(FileDialogManagerTest, ZenityArgumentVectors) {
  // The second filter holds what zenity's syntax cannot carry: the "|" in its name turns into "/",
  // and the items "a b" and "" are dropped, so only *.css is left of three extensions.
  const std::vector<Filter> web = {{"HTML Files", {"html", "htm"}},
                                   {"Odd | name", {"a b", "css", ""}}};
  // This list already has an "All files" filter, and the expected vectors show it once, so the
  // builders must not append a second one.
  const std::vector<Filter> with_all = {{"Images", {"png"}},
                                        {"All files", {"*"}}};
  struct {
    const char* what;
    Args args;
    Args expected;
  } cases[] = {
      {"open",
       FileDialogManager::OpenDialogArguments("/d", "Open it", false, web),
       {"zenity", "--file-selection", "--filename=/d/", "--title=Open it",
        "--file-filter=HTML Files | *.html *.htm",
        "--file-filter=Odd / name | *.css", "--file-filter=All files | *"}},
      {"open several, no folder, no title",
       FileDialogManager::OpenDialogArguments("", "", true, with_all),
       {"zenity", "--file-selection", "--multiple", "--separator=\n",
        "--file-filter=Images | *.png", "--file-filter=All files | *"}},
      {"save as",
       FileDialogManager::SaveAsDialogArguments("/d", "doc.html", true, "Save",
                                                with_all),
       {"zenity", "--file-selection", "--save", "--confirm-overwrite",
        "--filename=/d/doc.html", "--title=Save",
        "--file-filter=Images | *.png", "--file-filter=All files | *"}},
      {"save as from a missing folder",
       FileDialogManager::SaveAsDialogArguments("/gone", "doc.html", false, "",
                                                {}),
       {"zenity", "--file-selection", "--save", "--confirm-overwrite",
        "--filename=doc.html", "--file-filter=All files | *"}},
      {"folder",
       FileDialogManager::DirectoryDialogArguments("/d", "Pick"),
       {"zenity", "--file-selection", "--directory", "--filename=/d/",
        "--title=Pick"}},
      {"folder, nothing given",
       FileDialogManager::DirectoryDialogArguments("", ""),
       {"zenity", "--file-selection", "--directory"}},
      // Titles and names are single arguments, never split or interpreted.
      {"hostile title",
       FileDialogManager::DirectoryDialogArguments("/d", "x; rm -rf ~ --help"),
       {"zenity", "--file-selection", "--directory", "--filename=/d/",
        "--title=x; rm -rf ~ --help"}},
  };
  // Whole vectors are compared, so the order of the arguments counts as well as their text.
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, c.args) << c.what;
}

// A stand-in zenity on PATH: it records its arguments, answers with the
// text of "<script>.answer" and exits with the number in "<script>.status".
// With TSQ_TEST_WAIT_FOR set it answers only once that file exists.
class FakeZenity {
 public:
  // PATH names only the fake's folder, so an installed zenity cannot be picked up. The script then
  // sets a PATH of its own, as it needs ls, cat and sleep.
  FakeZenity() : path_("PATH", folder_.path()) {
    script_ = folder_.Path("zenity");
    // "$0" is the script's full path, which puts its side files next to it. The wait gives up
    // after 400 rounds of 0.05 s, about 20 seconds, and exits with 1 like a cancel. In the line
    // that prints the errors file the order of redirections matters: the text goes to the
    // program's standard error, while cat's own complaint about a missing file is dropped.
    WriteText(script_,
              "#!/bin/sh\n"
              "PATH=/usr/bin:/bin\n"
              "printf '%s\\n' \"$@\" > \"$0.args\"\n"
              "ls /proc/$$/fd > \"$0.fds\"\n"
              "if [ -n \"$TSQ_TEST_WAIT_FOR\" ]; then\n"
              "  i=0\n"
              "  while [ ! -e \"$TSQ_TEST_WAIT_FOR\" ] && [ $i -lt 400 ]; do\n"
              "    sleep 0.05; i=$((i+1))\n"
              "  done\n"
              "  [ -e \"$TSQ_TEST_WAIT_FOR\" ] || exit 1\n"
              "fi\n"
              "cat \"$0.errors\" >&2 2>/dev/null\n"
              "cat \"$0.answer\" 2>/dev/null\n"
              "exit $(cat \"$0.status\" 2>/dev/null || echo 0)\n");
    // The script is started as a program, so it needs the execute bit.
    chmod(script_.c_str(), 0755);
  }

  // The script reads both files when it runs, so this has to be called before the dialog is shown.
  // An answer stays in force for later dialogs until the next call.
  void Answer(const std::string& text, int status) {
    WriteText(script_ + ".answer", text);
    WriteText(script_ + ".status", std::to_string(status));
  }
  void Errors(const std::string& text) { WriteText(script_ + ".errors", text); }
  // The descriptors the program had open, one number a line.
  std::string Descriptors() { return ReadText(script_ + ".fds"); }
  // One argument a line, without the program name. An argument that itself ends in a newline shows
  // up as an extra blank line.
  std::string Arguments() { return ReadText(script_ + ".args"); }
  std::string Marker() { return folder_.Path("marker"); }

 private:
  // Has to be declared before path_, whose initialiser takes the folder's path.
  FileIOTestFolder folder_;
  ScopedEnvironment path_;
  // Gets the manager past its display check. The script opens no display, so none has to exist at
  // :99.
  ScopedEnvironment display_{"DISPLAY", ":99"};
  std::string script_;
};

TEST(FileDialogManagerTest, ReadsTheChoiceOfTheDialogProgram) {
  FakeZenity zenity;
  FileDialogManager manager;
  const std::vector<Filter> filters = {{"Text", {"txt"}}};

  // The blank in the first name shows that the output is split at newlines only.
  zenity.Answer("/d/a b.txt\n/d/c.txt\n", 0);
  EXPECT_EQ((Args{"/d/a b.txt", "/d/c.txt"}),
            manager.DisplayFileOpenDialog("/d", "T", true, filters));
  // The blank line after --separator= comes from the argument's own newline followed by the one
  // printf adds.
  EXPECT_EQ(
      "--file-selection\n--multiple\n--separator=\n\n--filename=/d/\n"
      "--title=T\n--file-filter=Text | *.txt\n--file-filter=All files | *\n",
      zenity.Arguments());

  // The shell's own descriptors stay behind.
  int leaked = open(zenity.Marker().c_str(), O_CREAT | O_WRONLY, 0600);
  // Numbers 0 to 2 are the standard streams, which the program has anyway. This descriptor is
  // opened without O_CLOEXEC, so it would be inherited unless the launch keeps it back.
  ASSERT_GT(leaked, 2);
  zenity.Answer("/d/sub\n", 0);
  EXPECT_EQ("/d/sub", manager.DisplayDirectoryPickerDialog("/d", ""));
  // Newlines on both sides make the search match whole numbers: 7 is not found in a line reading
  // 17.
  EXPECT_EQ(
      std::string::npos,
      ("\n" + zenity.Descriptors()).find("\n" + std::to_string(leaked) + "\n"))
      << zenity.Descriptors();
  close(leaked);

  // The typed name has no extension and receives .html. That comes from the default name doc.html,
  // since the only filter offers txt.
  zenity.Answer("/d/page\n", 0);
  EXPECT_EQ("/d/page.html", manager.DisplayFileSaveAsDialog(
                                "/d", "doc.html", true, true, "", filters));
  zenity.Answer("/d/sub\n", 0);
  EXPECT_EQ("/d/sub", manager.DisplayDirectoryPickerDialog("/d", ""));

  // Cancelled dialogs and failing programs give nothing.
  zenity.Answer("/d/ignored\n", 1);
  // The script still prints a path here, but its exit status 1 outweighs the output.
  EXPECT_TRUE(manager.DisplayFileOpenDialog("/d", "", false, {}).empty());
  EXPECT_EQ(
      "", manager.DisplayFileSaveAsDialog("/d", "a.txt", true, false, "", {}));
  zenity.Answer("", 0);
  EXPECT_EQ("", manager.DisplayDirectoryPickerDialog("/d", ""));
  core::test::LogCapture log;
  // Status 5 is neither a choice (0) nor a plain cancel (1), so the result is the same as for a
  // cancel but a log entry is expected too.
  zenity.Answer("/d/x\n", 5);
  EXPECT_EQ("", manager.DisplayDirectoryPickerDialog("/d", ""));
  EXPECT_NE(std::string::npos,
            log.Text().find("File dialog answered as cancelled"));
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(FileDialogManagerTest, WithoutDisplayOrProgramTheDialogIsCancelled) {
  core::test::LogCapture log;
  FileDialogManager manager;
  {
    FakeZenity zenity;
    zenity.Answer("/d/a\n", 0);
    // These override the DISPLAY value FakeZenity has just set, so they must come after it.
    ScopedEnvironment no_x11("DISPLAY", "");
    ScopedEnvironment no_wayland("WAYLAND_DISPLAY", "");
    EXPECT_EQ("", manager.DisplayDirectoryPickerDialog("/d", ""));
    EXPECT_EQ(1u, Count(log.Text(), "no display to show it on"));
    // The script records its arguments before anything else, so no record means the program was
    // not started at all.
    EXPECT_EQ("", zenity.Arguments());
  }
  {
    // A display that cannot be opened ends the program as a cancel would.
    FakeZenity zenity;
    // The exit status is that of a cancel, so only the text on standard error can tell the two
    // apart.
    zenity.Answer("", 1);
    zenity.Errors("(zenity:1): Gtk-WARNING **: cannot open display: :99\n");
    EXPECT_EQ("", manager.DisplayDirectoryPickerDialog("/d", ""));
    // The log spans both blocks, hence two: one entry from the block above and one from this
    // dialog.
    EXPECT_EQ(2u, Count(log.Text(), "no display to show it on"));
  }
  FileIOTestFolder empty;
  ScopedEnvironment path("PATH", empty.path());
  // FakeZenity's own DISPLAY ended with its scope. It is set again so that the dialog fails on the
  // missing program and not on the missing display.
  ScopedEnvironment display("DISPLAY", ":99");
  EXPECT_TRUE(manager.DisplayFileOpenDialog("", "", false, {}).empty());
  EXPECT_NE(std::string::npos, log.Text().find("could not be started"));
}

// The fake program answers only after a task queued on the UI thread has
// run, which happens only if the UI thread keeps turning while it waits.
TEST(FileDialogManagerTest, TheUiThreadRunsItsTasksWhileTheDialogIsOpen) {
  tsq_platform::cef_engine::TaskEnvironment environment;
  ASSERT_TRUE(environment.started());
  FakeZenity zenity;
  zenity.Answer("/d/chosen\n", 0);
  // The script inherits this variable, so it must be set before the dialog starts.
  ScopedEnvironment wait("TSQ_TEST_WAIT_FOR", zenity.Marker());
  std::atomic<bool> ran{false};
  const std::string marker = zenity.Marker();
  // The task is only queued here and runs inside the dialog call below. Were the thread blocked
  // there, the marker would not appear and the script would exit with 1, giving no path.
  ASSERT_TRUE(CefPostTask(TID_UI, base::BindOnce([&ran, marker] {
                            WriteText(marker, "");
                            ran = true;
                          })));
  FileDialogManager manager;
  EXPECT_EQ("/d/chosen", manager.DisplayDirectoryPickerDialog("/d", ""));
  EXPECT_TRUE(ran);
}

// A page's dialog request shown by the real manager, from the UI thread
// task that the request posts.
TEST(FileDialogManagerTest, AnswersAPageThroughTheDialogService) {
  FakeZenity zenity;
  FileIOTestFolder folder;
  zenity.Answer(folder.Path("a.html") + "\n" + folder.Path("b.css") + "\n", 0);
  scoped_refptr<file_io::test::TestFileIOManager> files =
      new file_io::test::TestFileIOManager();
  FileDialogManager manager;
  CefRefPtr<test::HandlerTestClient> client =
      new test::HandlerTestClient([&](CefRefPtr<CefRequest>) {
        return CefRefPtr<CefResourceHandler>(
            new DialogResourceHandler(files, &manager));
      });
  // Declared after the manager and the client, so it is destroyed before them; the handlers made
  // for its requests are given a plain pointer to the manager.
  tsq_platform::cef_engine::InProcessEngine engine;
  ASSERT_TRUE(engine.started());
  engine.SetNetworkResponse("https://app.example/", 200, "text/html", "");
  auto page = engine.page(engine.CreateBrowser(client, "https://app.example/"));
  auto answer = page.Fetch(
      "https://velkor-shell/api/dialog?mode=open&allow-multiple-selection=true"
      "&initial-path=" +
      folder.path());
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("{\"paths\":[\"" + folder.Path("a.html") + "\",\"" +
                folder.Path("b.css") + "\"]}",
            answer.body);
  // The folder from the query string reaches zenity with a slash added. The newline in the search
  // pins the end of the argument.
  EXPECT_NE(std::string::npos,
            zenity.Arguments().find("--filename=" + folder.path() + "/\n"));
}

}  // namespace
}  // namespace tsq_shell
