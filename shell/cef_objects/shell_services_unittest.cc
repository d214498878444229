/*
 * Builds the shell's services over fakes and checks which managers they hand out, when the lazily
 * made ones appear and go, and how dialog overrides are consumed. The fixture gives its fakes to a
 * subclass of the services whose factory makes sign-in managers that add to a counter in the
 * fixture. Each server stop, whether from a new page, a closing browser or destruction, therefore
 * shows up as a number the tests can compare. References held by the tests show whether the
 * services have really let go of an object.
 */
#include "shell/cef_objects/shell_services.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/cef_objects/disk_monitor.h"
#include "shell/core/image_compression_manager.h"
#include "shell/core/test/fake_file_service.h"
#include "shell/core/test/fake_platform_utils.h"
#include "shell/core/test/fake_preference_manager.h"
#include "shell/core/test/fake_preview_manager.h"
#include "shell/http_server/oauth_manager.h"

namespace tsq_shell::cef_objects {
namespace {

// A sign-in manager that only counts the stops of its server.
class CountingOAuthManager : public OAuthManager {
 public:
  // The base gets no browser and a fixed folder. The manager writes through |stops| whenever it is
  // stopped, so the counter must outlive it.
  explicit CountingOAuthManager(int* stops)
      : OAuthManager(nullptr, "/tmp"), stops_(stops) {}
  // Replaces the base method without calling it, so a stop has no effect here beyond the count.
  bool StopServer() override {
    ++*stops_;
    return false;
  }

 private:
  // Private, so a manager ends through its reference count and cannot be made on the stack or
  // deleted directly by a test.
  ~CountingOAuthManager() override = default;
  int* const stops_;
};

// Services whose sign-in managers count their server stops.
class CountingServices : public ShellServices {
 public:
  using ShellServices::ShellServices;
  // Called by the services when they need a new sign-in manager. Each call adds one entry to
  // |folders|, so its size is the number of managers made; a null folder is recorded as an empty
  // string.
  scoped_refptr<OAuthManager> CreateOAuthManager(scoped_refptr<CefBrowser>,
                                                 const char* folder) override {
    folders.push_back(folder ? folder : "");
    return base::MakeRefCounted<CountingOAuthManager>(stops);
  }

  // Copied into each manager when it is made, so it has to be set before the first sign-in
  // request.
  int* stops = nullptr;
  std::vector<std::string> folders;
};

class ShellServicesTest : public ::testing::Test {
 protected:
  // Plain pointers to the fakes are taken before the move, since the unique pointers are empty
  // afterwards. They stay valid only while |services_| lives.
  ShellServicesTest() {
    auto platform = std::make_unique<core::test::FakePlatformUtils>();
    platform_ = platform.get();
    platform_->app_data_folder = "/tmp/tsq-services-test";
    auto preferences =
        std::make_unique<preferences::test::FakePreferenceManager>();
    preferences_ = preferences.get();
    auto preview = std::make_unique<tsq_shell::test::FakePreviewManager>();
    preview_ = preview.get();
    services_ = std::make_unique<CountingServices>(
        nullptr, files_, std::move(preview), std::move(platform),
        std::move(preferences), kDevMode);
    services_->stops = &stops_;
  }

  // Declared before |services_| and so destroyed after it: the services' destructor may still
  // count a stop here.
  int stops_ = 0;
  // The test keeps its own reference next to the one the services hold, which lets a test check
  // that theirs is gone.
  scoped_refptr<tsq_shell::test::MemoryFileIOManager> files_ =
      base::MakeRefCounted<tsq_shell::test::MemoryFileIOManager>();
  core::test::FakePlatformUtils* platform_ = nullptr;
  preferences::test::FakePreferenceManager* preferences_ = nullptr;
  tsq_shell::test::FakePreviewManager* preview_ = nullptr;
  std::unique_ptr<CountingServices> services_;
};

TEST_F(ShellServicesTest, HandsOutTheManagersItWasGiven) {
  EXPECT_EQ(services_->file_io_manager().get(), files_.get());
  EXPECT_EQ(services_->platform_utilities(), platform_);
  EXPECT_EQ(services_->preference_manager(), preferences_);
  EXPECT_EQ(services_->preview_manager(), preview_);
  EXPECT_EQ(services_->dialog_manager(), nullptr);
  EXPECT_EQ(services_->mode(), kDevMode);
  EXPECT_NE(services_->server_manager(), nullptr);
  EXPECT_EQ(services_->automation_manager(), nullptr);
}

// Each manager goes through the same three steps: null at first, made by one call, then the same
// object from a second call and from the plain accessor.
TEST_F(ShellServicesTest, LazyManagersAreMadeOnFirstUseAndThenShared) {
  // Nothing is made before a request needs it.
  EXPECT_FALSE(services_->disk_monitor());
  EXPECT_FALSE(services_->image_compression_manager());
  EXPECT_FALSE(services_->oauth_manager());

  scoped_refptr<DiskMonitor> monitor =
      services_->GetOrCreateDiskMonitor(nullptr);
  ASSERT_TRUE(monitor);
  EXPECT_EQ(services_->GetOrCreateDiskMonitor(nullptr), monitor);
  EXPECT_EQ(services_->disk_monitor(), monitor);

  scoped_refptr<ImageCompressionManager> images =
      services_->GetOrCreateImageCompressionManager();
  ASSERT_TRUE(images);
  EXPECT_EQ(services_->GetOrCreateImageCompressionManager(), images);
  EXPECT_EQ(services_->image_compression_manager(), images);

  scoped_refptr<OAuthManager> oauth =
      services_->GetOrCreateOAuthManager(nullptr);
  ASSERT_TRUE(oauth);
  EXPECT_EQ(services_->GetOrCreateOAuthManager(nullptr), oauth);
  EXPECT_EQ(services_->oauth_manager(), oauth);
  // Two requests were made above but only the first reached the factory, so one folder was
  // recorded.
  ASSERT_EQ(services_->folders.size(), 1u) << "made once";
  EXPECT_NE(services_->folders[0].find("/tmp/tsq-services-test"),
            std::string::npos)
      << services_->folders[0];
}

// The folder is cleared after the services were built, which works because it is looked up at the
// time of the request. The factory is not reached at all, so nothing is recorded.
TEST_F(ShellServicesTest, NoSignInManagerWithoutALogFolder) {
  platform_->app_data_folder.clear();
  EXPECT_FALSE(services_->GetOrCreateOAuthManager(nullptr));
  EXPECT_FALSE(services_->oauth_manager());
  EXPECT_TRUE(services_->folders.empty());
}

TEST_F(ShellServicesTest, ANewPageDropsThePageManagersAndStopsTheServer) {
  scoped_refptr<DiskMonitor> monitor =
      services_->GetOrCreateDiskMonitor(nullptr);
  scoped_refptr<ImageCompressionManager> images =
      services_->GetOrCreateImageCompressionManager();
  scoped_refptr<OAuthManager> oauth =
      services_->GetOrCreateOAuthManager(nullptr);
  ASSERT_TRUE(monitor && images && oauth);

  services_->ResetForNewPage();
  EXPECT_FALSE(services_->disk_monitor());
  EXPECT_FALSE(services_->image_compression_manager());
  EXPECT_EQ(services_->oauth_manager(), oauth) << "only its server stops";
  EXPECT_EQ(stops_, 1);
  // Whoever still holds a dropped manager keeps it; the next request gets a
  // new one.
  EXPECT_TRUE(monitor->HasOneRef());
  // The old monitor is still held here, so a new one cannot reuse its address and the comparison
  // of pointers is reliable.
  EXPECT_NE(services_->GetOrCreateDiskMonitor(nullptr), monitor);

  // The sign-in manager survived the new page, so it is stopped a second time before it is
  // dropped: the count goes from 1 to 2.
  services_->StopBrowserServices();
  EXPECT_FALSE(services_->disk_monitor());
  EXPECT_FALSE(services_->oauth_manager());
  EXPECT_EQ(stops_, 2);
  services_->StopBrowserServices();
  EXPECT_EQ(stops_, 2) << "a dropped manager is not stopped again";
}

TEST_F(ShellServicesTest, DestructionStopsTheServerAndLetsGoOfEverything) {
  services_->GetOrCreateDiskMonitor(nullptr);
  services_->GetOrCreateImageCompressionManager();
  scoped_refptr<OAuthManager> oauth =
      services_->GetOrCreateOAuthManager(nullptr);
  ASSERT_TRUE(oauth);
  // The local reference keeps the manager alive past the services, so its count can be read and
  // its last other owner is known to be gone.
  services_.reset();
  EXPECT_EQ(stops_, 1) << "a running sign-in server stops with the services";
  EXPECT_TRUE(oauth->HasOneRef()) << "the services let go of the manager";
  EXPECT_TRUE(files_->HasOneRef())
      << "no manager of the services still holds the file service";
}

TEST_F(ShellServicesTest, DialogOverridesAreTakenOnce) {
  services_->set_next_dialog_path("/tmp/picked.txt");
  services_->set_cancel_next_dialog(true);
  // A value that no override uses, to show that taking writes the output. The second take below
  // writes an empty path and false instead of leaving the first answer in place.
  std::string path = "unchanged";
  bool cancel = false;
  services_->TakeDialogOverrides(&path, &cancel);
  EXPECT_EQ(path, "/tmp/picked.txt");
  EXPECT_TRUE(cancel);
  services_->TakeDialogOverrides(&path, &cancel);
  EXPECT_EQ(path, "");
  EXPECT_FALSE(cancel);
  // Null outs still clear the overrides.
  services_->set_next_dialog_path("/tmp/other.txt");
  services_->TakeDialogOverrides(nullptr, nullptr);
  services_->TakeDialogOverrides(&path, &cancel);
  EXPECT_EQ(path, "");
}

}  // namespace
}  // namespace tsq_shell::cef_objects
