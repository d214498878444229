/*
 * Runs the registration client against a private folder tree, with shell scripts standing in for
 * the admin tool and the installer, and checks its replies, the children it starts and the files
 * it leaves. A test first lays out scripts and archive, then queues operations on a client from
 * Make. Children append to one log, while replies arrive on the thread of a separate reply queue
 * and land in a recorder. The test thread has to wait on that recorder before it reads the log.
 * Queued operations run in order, so the last reply also proves that earlier operations without a
 * reply are over; marking active does not wait its turn.
 */
#include "updater_client/lpx_registration.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/file_contents.h"
#include "testing/scoped_environment.h"
#include "testing/temporary_folder.h"
#include "testing/wait_until.h"
#include "updater_client/lpx_serial_queue.h"
#include "updater_client/test/reply_recorder.h"
#include "updater_client/test/zip_fixture.h"

namespace {

using lpx_testing::ReplyRecorder;
using lpx_testing::WriteZipFixture;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using tsq_testing::ReadFile;

// Start-up makes one object, queues three operations without replies and
// drops its pointer at once: the shapes it relies on.
static_assert(std::is_same_v<decltype(LPXRegistration::Create("id", "/path")),
                             std::shared_ptr<LPXRegistration>>);
static_assert(!std::is_copy_constructible_v<LPXRegistration>);
// A null reply means that the caller wants no answer; it has to convert without a cast, since
// callers pass a plain nullptr.
static_assert(std::is_constructible_v<LPXRegistration::Reply, std::nullptr_t>);

// Doubles as the name of the ticket file, so it has to be a valid file name.
constexpr char kAppId[] = "com.example.App";

// Splits at each newline and drops the one that ends the text: "a\nb\n" gives "a" at 0 to 1 and
// "b" at 2 to 3, then start is 4, the size, and the loop ends. Empty text gives no lines, while an
// empty line in the middle is kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts; start then moves one past the size, which ends
    // the loop.
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void WriteExecutable(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(
      std::filesystem::path(path).parent_path());
  tsq_testing::WriteFile(path, text);
  // Set on every write, so installing a tool again also restores the execute bits that a test took
  // away.
  chmod(path.c_str(), 0755);
}

// The order is unspecified and a missing folder throws, so callers look only at emptiness and make
// sure that the folder exists.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  return names;
}

// A registration object over a private tree: the system and user data
// folders, a temporary folder, the application with its updater archive and
// the ticket folder. The fake admin tool and installer are shell scripts
// that write their argument vectors to one log, so the log shows which
// children ran, in which order.
class LPXRegistrationTest : public testing::Test {
 protected:
  // A failed assertion here keeps the test body from running on half a tree. The ticket folder is
  // left out on purpose: the client has to create it.
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    for (const char* folder : {"local", "user", "tmp", "app"})
      ASSERT_EQ(mkdir(root_.Path(folder).c_str(), 0755), 0);
    log_ = root_.Path("log");
  }

  LPXLocations Locations() const {
    LPXLocations locations;
    locations.data_folders = {root_.Path("local"), root_.Path("user")};
    locations.temporary_folder = root_.Path("tmp");
    locations.archive_path = ArchivePath();
    // Shorter than the default ticket path, which LPXLocationsTest covers; the client must take
    // the folder from here and not work it out itself.
    locations.actives_folder = root_.Path("user/Vantor/Actives");
    return locations;
  }
  std::string ArchivePath() const { return root_.Path("app/VantorUpdater.zip"); }

  // Each call makes a new client, but all of them share the fixture's reply queue, so their
  // replies arrive on one thread.
  std::shared_ptr<LPXRegistration> Make(const std::string& app_id = kAppId) {
    return LPXRegistration::Create(app_id, root_.Path("app"), Locations(),
                                   replies_queue_);
  }

  std::string AdminToolPath(const char* data_folder) const {
    return root_.Path(data_folder) + "/" + kLPXAdminToolPath;
  }
  // An admin tool that logs its arguments, prints `output` and exits with
  // `status`.
  void InstallAdminTool(const char* data_folder = "local",
                        const std::string& output = "",
                        int status = 0,
                        const std::string& before = "") {
    // The text of `before` runs ahead of the log line, so a tool held up there has logged nothing
    // yet. printf adds no newline, which leaves the line end of `output` to the caller. The values
    // sit inside single quotes and must not contain one. The stderr line is written on success
    // too, so output there alone must not count as a failure.
    WriteExecutable(AdminToolPath(data_folder),
                    "#!/bin/sh\n" + before + "echo \"" + data_folder +
                        " lmadmin $*\" >> '" + log_ + "'\nprintf '%s' '" +
                        output + "'\necho 'agent says' >&2\nexit " +
                        std::to_string(status) + "\n");
  }
  // The updater archive with an installer that logs its arguments and how
  // many unpacked updaters it sees in the temporary folder.
  void WriteUpdaterArchive(int status = 0) {
    // The count is taken while the installer runs and includes its own folder, so 1 means that no
    // other unpacked updater existed at that moment. The pattern expects each one exactly one
    // folder below the temporary folder.
    const std::string installer =
        "#!/bin/sh\nn=$(ls -d '" + root_.Path("tmp") +
        "'/*/VantorUpdater/VantorUpdater | wc -l)\necho \"installer $* "
        "$n\" >> '" +
        log_ + "'\nexit " + std::to_string(status) + "\n";
    // The installer can start only if unpacking restores the stored execute bits. The folders have
    // no entries of their own, so the unpacker has to create them from the file names.
    ASSERT_TRUE(WriteZipFixture(
        ArchivePath(),
        {{"VantorUpdater/VantorUpdater", installer, S_IFREG | 0755},
         {"VantorUpdater/lib/data", "payload", S_IFREG | 0644}}));
  }

  std::vector<std::string> Log() const { return Lines(ReadFile(log_)); }
  // Waits until no updater folder is left in the temporary folder.
  bool TemporaryFolderEmpties() {
    // Polls instead of looking once, because a reply may arrive before the folder is removed.
    return tsq_testing::WaitUntil(
        [&] { return FolderNames(root_.Path("tmp")).empty(); });
  }

  tsq_testing::TemporaryFolder root_;
  std::string log_;
  // Being serial, it keeps the replies in the order they were posted, which lets the tests tell
  // them apart by index.
  std::shared_ptr<LPXSerialQueue> replies_queue_ =
      std::make_shared<LPXSerialQueue>("test replies");
  ReplyRecorder<LPXErrorPtr> replies_;
  // Captures the fixture, so a reply must not arrive after the test has ended; each test waits for
  // as many replies as it asked for through this callback.
  LPXRegistration::Reply record_ = [this](LPXErrorPtr error) {
    replies_.Add(error);
  };
};

TEST_F(LPXRegistrationTest, StartUpUnpacksInstallsThenRegisters) {
  InstallAdminTool();
  WriteUpdaterArchive();
  {
    // What start-up does: three operations, then the pointer is dropped.
    auto registration = Make();
    registration->InstallUpdaterWithReply(record_);
    registration->RegisterVersion("1.2.3", record_);
    registration->MarkActiveWithReply(nullptr);
  }
  // Two, not three: marking active was given no reply. They can arrive only if the pending work
  // keeps the client alive after its pointer is gone.
  ASSERT_TRUE(replies_.WaitFor(2));
  EXPECT_FALSE(replies_.at(0));
  EXPECT_FALSE(replies_.at(1));
  EXPECT_THAT(Log(), ElementsAre("installer --install 1",
                                 "local lmadmin --register --productid " +
                                     std::string(kAppId) +
                                     " --version 1.2.3 --xcpath " +
                                     root_.Path("app")));
  // The ticket, and no unpacked updater left behind.
  EXPECT_EQ(ReadFile(root_.Path("user/Vantor/Actives/") + kAppId), "");
  // Checked separately, so that the result does not depend on what ReadFile gives for an absent
  // file.
  EXPECT_TRUE(std::filesystem::exists(root_.Path("user/Vantor/Actives/") +
                                      kAppId));
  EXPECT_TRUE(TemporaryFolderEmpties());
}

TEST_F(LPXRegistrationTest, ASecondInstallWaitsForTheFirstInstaller) {
  InstallAdminTool();
  WriteUpdaterArchive();
  auto registration = Make();
  registration->InstallUpdaterWithReply(record_);
  registration->InstallUpdaterWithReply(record_);
  registration->RegisterVersion("2", record_);
  ASSERT_TRUE(replies_.WaitFor(3));
  const std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 3u);
  // The first installer ran before the second archive was unpacked.
  EXPECT_EQ(log[0], "installer --install 1");
  // The count is left open: it is 1 if the first folder is already gone and 2 if its removal is
  // still under way.
  EXPECT_THAT(log[1], StartsWith("installer --install"));
  EXPECT_THAT(log[2], StartsWith("local lmadmin --register"));
  EXPECT_TRUE(TemporaryFolderEmpties());
}

TEST_F(LPXRegistrationTest, AMissingArchiveRunsOnlyTheAdminTool) {
  InstallAdminTool();
  auto registration = Make();
  registration->InstallUpdaterWithReply(record_);
  registration->RegisterVersion("1", record_);
  ASSERT_TRUE(replies_.WaitFor(2));
  ASSERT_TRUE(replies_.at(0));
  EXPECT_TRUE(replies_.at(0)->Is(kLPXRegistrationErrorDomain,
                                 kLPXArchiveMissing));
  // The error carries just the file name, not the full path.
  EXPECT_EQ(*replies_.at(0)->StringValue(kLPXFilePathErrorKey),
            "VantorUpdater.zip");
  // A failed install does not hold up or fail the operation queued behind it.
  EXPECT_FALSE(replies_.at(1));
  EXPECT_THAT(Log(), ElementsAre(StartsWith("local lmadmin --register")));
  // Looked at once, without polling: with no archive, no folder may have been made by the time the
  // reply arrives.
  EXPECT_TRUE(FolderNames(root_.Path("tmp")).empty());
}

TEST_F(LPXRegistrationTest, AnUnpackFailureSkipsTheInstaller) {
  InstallAdminTool();
  // The file exists, so the client gets past the missing-archive check and fails while unpacking.
  tsq_testing::WriteFile(ArchivePath(), "PK this is no archive");
  auto registration = Make();
  registration->InstallUpdaterWithReply(record_);
  registration->RegisterVersion("1", record_);
  ASSERT_TRUE(replies_.WaitFor(2));
  const LPXErrorPtr error = replies_.at(0);
  ASSERT_TRUE(error);
  // A failed unpack is reported in the same form as a child that exits with an error, with the
  // reason in the stderr text.
  EXPECT_TRUE(error->Is(kLPXRegistrationErrorDomain, kLPXNonZeroExit));
  ASSERT_TRUE(error->StringValue(kLPXStderrKey));
  EXPECT_THAT(*error->StringValue(kLPXStderrKey), HasSubstr("archive"));
  EXPECT_FALSE(replies_.at(1));
  EXPECT_THAT(Log(), ElementsAre(StartsWith("local lmadmin --register")));
  EXPECT_TRUE(TemporaryFolderEmpties());
}

TEST_F(LPXRegistrationTest, AHostileArchiveIsRefusedWithNothingWrittenOutside) {
  const std::string outside = root_.Path("tmp/../evil");
  // The first entry is valid, so the refusal has to come from the second. Unpacked in tmp/X,
  // "../../evil" would land at evil directly under the root, the place both checks below look at.
  // One bad entry must fail the whole archive and keep the installer from running.
  ASSERT_TRUE(WriteZipFixture(
      ArchivePath(),
      {{"VantorUpdater/VantorUpdater", "#!/bin/sh\necho ran >> " + log_ + "\n",
        S_IFREG | 0755},
       {"../../evil", "x"}}));
  auto registration = Make();
  registration->InstallUpdaterWithReply(record_);
  ASSERT_TRUE(replies_.WaitFor(1));
  ASSERT_TRUE(replies_.at(0));
  EXPECT_TRUE(replies_.at(0)->Is(kLPXRegistrationErrorDomain, kLPXNonZeroExit));
  EXPECT_FALSE(std::filesystem::exists(root_.Path("evil")));
  EXPECT_FALSE(std::filesystem::exists(outside));
  // The updater that came with it never ran.
  EXPECT_FALSE(std::filesystem::exists(log_));
  EXPECT_TRUE(TemporaryFolderEmpties());
}

TEST_F(LPXRegistrationTest, AFailingInstallerIsReportedWithItsStatus) {
  WriteUpdaterArchive(/*status=*/5);
  auto registration = Make();
  registration->InstallUpdaterWithReply(record_);
  ASSERT_TRUE(replies_.WaitFor(1));
  ASSERT_TRUE(replies_.at(0));
  EXPECT_TRUE(replies_.at(0)->Is(kLPXRegistrationErrorDomain, kLPXNonZeroExit));
  EXPECT_EQ(*replies_.at(0)->NumberValue(kLPXReturnCodeKey), 5);
  EXPECT_TRUE(TemporaryFolderEmpties());
}

TEST_F(LPXRegistrationTest, TheLocalAdminToolComesBeforeTheUsers) {
  // A tool counts only if it is executable: in case 1 the local file exists with mode 0644, so the
  // search moves on to the user's folder, and in case 3 there is nothing to move on to.
  struct Case {
    bool local;
    bool local_executable;
    bool user;
    const char* found;  // null: none
  } cases[] = {
      {true, true, true, "local"},
      {true, false, true, "user"},
      {false, false, true, "user"},
      {true, false, false, nullptr},
      {false, false, false, nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    // Without this, tools from earlier cases would be found again: the user's tool from case 2
    // would turn up in case 3, which expects none.
    std::filesystem::remove_all(root_.Path("local/Vantor"));
    std::filesystem::remove_all(root_.Path("user/Vantor"));
    if (cases[i].local) {
      InstallAdminTool("local");
      if (!cases[i].local_executable)
        chmod(AdminToolPath("local").c_str(), 0644);
    }
    if (cases[i].user)
      InstallAdminTool("user");
    const std::optional<std::string> found = Make()->SyncFindBestLMAdmin();
    if (cases[i].found == nullptr)
      EXPECT_FALSE(found);
    else
      EXPECT_EQ(found, AdminToolPath(cases[i].found));
  }
}

TEST_F(LPXRegistrationTest, AdminToolFailures) {
  auto registration = Make();
  // Not installed.
  registration->RegisterVersion("1", record_);
  // The wait has to come before the tool is installed below; the lookup happens when the operation
  // starts, and might otherwise already find it.
  ASSERT_TRUE(replies_.WaitFor(1));
  ASSERT_TRUE(replies_.at(0));
  EXPECT_TRUE(replies_.at(0)->Is(kLPXRegistrationErrorDomain, kLPXFileNotFound));
  EXPECT_TRUE(replies_.at(0)->user_info().empty());
  // Installed, refusing.
  InstallAdminTool("user", "", /*status=*/9);
  // The same client now finds the tool, so an earlier failed lookup must not be remembered.
  registration->RegisterVersion("1", record_);
  ASSERT_TRUE(replies_.WaitFor(2));
  const LPXErrorPtr error = replies_.at(1);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->Is(kLPXRegistrationErrorDomain, kLPXNonZeroExit));
  EXPECT_EQ(*error->NumberValue(kLPXReturnCodeKey), 9);
  // The text is passed on as written, including its newline.
  EXPECT_EQ(*error->StringValue(kLPXStderrKey), "agent says\n");
}

TEST_F(LPXRegistrationTest, AMissingVersionIsAnErrorReplyAndRunsNothing) {
  InstallAdminTool();
  auto registration = Make();
  registration->RegisterVersion(nullptr, record_);
  // With neither version nor reply there is nobody to tell, so this call must simply do nothing.
  // It adds no reply, which is why index 1 below belongs to version 3.
  registration->RegisterVersion(nullptr, nullptr);
  registration->RegisterVersion("3", record_);
  ASSERT_TRUE(replies_.WaitFor(2));
  const LPXErrorPtr error = replies_.at(0);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->Is(kLPXRegistrationErrorDomain, kLPXMissingVersion));
  EXPECT_EQ(*error->StringValue(kLPXDebugDescriptionErrorKey),
            "LPXRegistration's registerVersion for app com.example.App was "
            "called with nil version.");
  EXPECT_FALSE(replies_.at(1));
  EXPECT_THAT(Log(), ElementsAre(HasSubstr("--version 3")));
}

// "\r\n" counts as one line end and "two\n\n" loses only its last newline. A carriage return
// without a newline is part of the tag, so "a\rb\r" stays whole. Empty output gives an empty tag,
// which is not the same as no tag.
TEST_F(LPXRegistrationTest, TheTagLosesOneLineEndOnly) {
  struct Case {
    const char* output;
    const char* tag;
  } cases[] = {
      {"stable\n", "stable"},   {"stable", "stable"},
      {"stable\r\n", "stable"}, {"", ""},
      {"two\n\n", "two\n"},     {"a\rb\r", "a\rb\r"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    InstallAdminTool("local", cases[i].output);
    ReplyRecorder<std::optional<std::string>> tags;
    // The client is a temporary that goes away after this statement, and the reply must still
    // come. The callback refers to `tags`, so the wait has to finish before the loop body ends.
    Make()->FetchTagWithReply(
        [&](std::optional<std::string> tag, LPXErrorPtr error) {
          EXPECT_FALSE(error);
          tags.Add(tag);
        });
    ASSERT_TRUE(tags.WaitFor(1));
    EXPECT_EQ(tags.at(0), cases[i].tag);
  }
  // The log grows over all cases, so only its last line belongs to the last one.
  EXPECT_THAT(Log().back(), "local lmadmin --print-tag --productid " +
                                std::string(kAppId) + " --xcpath " +
                                root_.Path("app"));
}

TEST_F(LPXRegistrationTest, FetchingTheTagWithoutAReplyStartsNothing) {
  InstallAdminTool();
  auto registration = Make();
  registration->FetchTagWithReply(nullptr);
  // Queued second as a marker: had the fetch started a child, its line would stand in the log
  // before this one.
  registration->RegisterVersion("1", record_);
  ASSERT_TRUE(replies_.WaitFor(1));
  EXPECT_THAT(Log(), ElementsAre(HasSubstr("--register")));
}

TEST_F(LPXRegistrationTest, TheTicketIsWrittenWhileAChildRuns) {
  // The admin tool holds the queue until the test lets it go.
  const std::string go = root_.Path("go");
  InstallAdminTool("local", "", 0,
                   "while [ ! -e '" + go + "' ]; do sleep 0.01; done\n");
  auto registration = Make();
  registration->RegisterVersion("1", record_);
  ReplyRecorder<LPXErrorPtr> marked;
  registration->MarkActiveWithReply(
      [&](LPXErrorPtr error) { marked.Add(error); });
  ASSERT_TRUE(marked.WaitFor(1));
  EXPECT_FALSE(marked.at(0));
  // The tool cannot have finished, since the file it waits for does not exist yet; the ticket was
  // therefore written without waiting for the queue.
  EXPECT_EQ(replies_.size(), 0u);
  const std::string ticket = root_.Path("user/Vantor/Actives/") + kAppId;
  EXPECT_TRUE(std::filesystem::is_regular_file(ticket));
  // An existing ticket becomes empty again.
  tsq_testing::WriteFile(ticket, "old");
  // Lets the tool go; without this file it would loop forever and its reply would never come.
  tsq_testing::WriteFile(go, "");
  ASSERT_TRUE(replies_.WaitFor(1));
  registration->MarkActiveWithReply(
      [&](LPXErrorPtr error) { marked.Add(error); });
  ASSERT_TRUE(marked.WaitFor(2));
  EXPECT_EQ(ReadFile(ticket), "");
}

TEST_F(LPXRegistrationTest, AnAppIdThatIsNoFileNameWritesNothing) {
  // Each of these is empty, names a folder or contains a separator, so none can serve as a single
  // file name.
  for (const char* app_id : {"", ".", "..", "a/b", "../../escape"}) {
    SCOPED_TRACE(app_id);
    // A good archive is in place, so the failed install can only be due to the app id.
    WriteUpdaterArchive();
    ReplyRecorder<LPXErrorPtr> replies;
    auto registration = Make(app_id);
    auto record = [&](LPXErrorPtr error) { replies.Add(error); };
    registration->MarkActiveWithReply(record);
    registration->InstallUpdaterWithReply(record);
    ASSERT_TRUE(replies.WaitFor(2));
    ASSERT_TRUE(replies.at(0));
    EXPECT_TRUE(
        replies.at(0)->Is(kLPXRegistrationErrorDomain, kLPXTicketWriteFailed));
    ASSERT_TRUE(replies.at(0)->ErrorValue(kLPXUnderlyingErrorKey));
    ASSERT_TRUE(replies.at(1));
    EXPECT_EQ(replies.at(1)->domain(), kLPXRegistrationInternalErrorDomain);
  }
  EXPECT_TRUE(FolderNames(root_.Path("tmp")).empty());
  EXPECT_FALSE(std::filesystem::exists(root_.Path("escape")));
  // The ticket folder may be absent or empty. Existence is tested first because listing a missing
  // folder throws.
  EXPECT_FALSE(std::filesystem::exists(root_.Path("user/Vantor/Actives")) &&
               !FolderNames(root_.Path("user/Vantor/Actives")).empty());
  EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(LPXRegistrationTest, ATicketThatCannotBeWrittenIsCode5) {
  // A file where a folder should be.
  tsq_testing::WriteFile(root_.Path("user/Vantor"), "x");
  Make()->MarkActiveWithReply(record_);
  ASSERT_TRUE(replies_.WaitFor(1));
  ASSERT_TRUE(replies_.at(0));
  EXPECT_TRUE(
      replies_.at(0)->Is(kLPXRegistrationErrorDomain, kLPXTicketWriteFailed));
  // The outer error says which step failed; the system's own reason, here a file in the way of a
  // folder, is kept underneath.
  const LPXErrorPtr underlying =
      replies_.at(0)->ErrorValue(kLPXUnderlyingErrorKey);
  ASSERT_TRUE(underlying);
  EXPECT_EQ(underlying->domain(), kLPXPosixErrorDomain);
}

// An absolute XDG_DATA_HOME wins. A relative one is ignored, so "relative" gives the same result
// as leaving it unset. With HOME unset or empty and no data folder named, the result is an empty
// string rather than a path starting at the root.
TEST(LPXLocationsTest, FollowTheDataFolderConventions) {
  struct Case {
    const char* home;
    const char* data_home;
    const char* actives;
  } cases[] = {
      {"/home/u", nullptr, "/home/u/.local/share/Vantor/VantorSoftwareUpdate/"
                           "Actives"},
      {"/home/u", "/data", "/data/Vantor/VantorSoftwareUpdate/Actives"},
      {"/home/u", "relative", "/home/u/.local/share/Vantor/"
                              "VantorSoftwareUpdate/Actives"},
      {nullptr, nullptr, ""},
      {"", nullptr, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    tsq_testing::ScopedEnvironment environment("HOME", cases[i].home);
    environment.Set("XDG_DATA_HOME", cases[i].data_home);
    EXPECT_EQ(LPXActivesFolder(), cases[i].actives);
  }
  tsq_testing::ScopedEnvironment environment("HOME", "/home/u");
  environment.Set("XDG_DATA_HOME", nullptr);
  const LPXLocations locations = LPXLocations::ForApplication("/opt/app");
  // The order matters: the system folder comes before the user's, which is the order of preference
  // for the admin tool.
  EXPECT_THAT(locations.data_folders,
              ElementsAre("/usr/local/share", "/home/u/.local/share"));
  EXPECT_EQ(locations.archive_path, "/opt/app/VantorUpdater.zip");
}

}  // namespace
