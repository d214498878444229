/*
 * Tests the registration of the service routes without a browser. Each family's function first
 * runs alone on a fresh table; then the whole list runs, and requests routed through it show which
 * kind of handler answers. The kFamilies table drives the registration tests, while the fixture
 * builds a real ShellServices over fake file and platform services. The later tests look into
 * those services to see what a request created or used up.
 */
#include "shell/cef_objects/service_routes.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/cef_objects/dialog_resource_handler.h"
#include "shell/cef_objects/disk_monitor.h"
#include "shell/cef_objects/shell_services.h"
#include "shell/cef_objects/test/handler_kind.h"
#include "shell/core/image_compression_manager.h"
#include "shell/core/test/fake_file_service.h"
#include "shell/core/test/fake_platform_utils.h"
#include "shell/core/test/log_capture.h"
#include "shell/http_server/oauth_manager.h"
#include "shell/resource_handler/file_read_resource_handler.h"

namespace tsq_shell::cef_objects {
namespace {

using test::Handler;
using test::KindOf;
using Registration = void (*)(ApiRouteTable*, ShellServices*);

// Every family of this layer with the paths it serves. A new family adds a
// row here and its call in RegisterServiceRoutes.
const struct Family {
  // Appears in failure messages, so a failing row can be told from the others.
  const char* name;
  Registration registration;
  std::vector<std::string> paths;
} kFamilies[] = {
    {"directory", RegisterDirectoryRoutes, {"/api/directory"}},
    {"file", RegisterFileRoutes, {"/api/file"}},
    {"dialog", RegisterDialogRoutes, {"/api/dialog"}},
    {"image compression",
     RegisterImageCompressionRoutes,
     {"/api/imagecompression"}},
    {"preview", RegisterPreviewRoutes, {"/api/browser"}},
    {"preference", RegisterPreferenceRoutes, {"/api/preference"}},
    {"disk monitoring",
     RegisterDiskMonitoringRoutes,
     {"/api/filemonitoring", "/api/directorymonitoring"}},
    {"eyedropper", RegisterEyedropperRoutes, {"/api/eyedropper"}},
    {"oauth", RegisterOAuthRoutes, {"/api/oauth"}},
};

// Each test gets a new fixture with an empty routes_; a test that routes requests must first call
// RegisterServiceRoutes, which the constructor leaves out so that tests can change the fakes
// before it.
class ServiceRoutesTest : public ::testing::Test {
 protected:
  ServiceRoutesTest() {
    auto platform = std::make_unique<core::test::FakePlatformUtils>();
    // The raw pointer is taken before the move, because the local unique_ptr is null afterwards.
    // It lets a test change the fake platform that the services use.
    platform_ = platform.get();
    // Sign-in requests need this folder before a manager is made; one test below clears it to show
    // the other case.
    platform_->app_data_folder = "/tmp/tsq-service-routes-test";
    services_ = std::make_unique<ShellServices>(
        nullptr, files_, nullptr, std::move(platform), nullptr, kNormalMode);
  }

  CefRefPtr<CefResourceHandler> Route(const std::string& path,
                                      const std::string& query = "") {
    return routes_.Route({path, query});
  }

  // Declared first, so the capture exists before the services are built and is destroyed after
  // them.
  core::test::LogCapture log_;
  scoped_refptr<tsq_shell::test::MemoryFileIOManager> files_ =
      base::MakeRefCounted<tsq_shell::test::MemoryFileIOManager>();
  core::test::FakePlatformUtils* platform_ = nullptr;
  std::unique_ptr<ShellServices> services_;
  // Declared after services_ and therefore destroyed before it, as the table borrows the services.
  ApiRouteTable routes_;
};

TEST_F(ServiceRoutesTest, EachFamilyRegistersOnlyItsOwnPathsOnce) {
  // The first loop collects the paths of all rows; insert reports false in its second value when
  // another row already has the path. The second loop then tests every family against this full
  // set.
  std::set<std::string> all;
  for (const Family& family : kFamilies) {
    for (const std::string& path : family.paths)
      EXPECT_TRUE(all.insert(path).second) << path << " of two families";
  }
  for (const Family& family : kFamilies) {
    SCOPED_TRACE(family.name);
    ApiRouteTable table;
    family.registration(&table, services_.get());
    for (const std::string& path : all) {
      const bool own = std::find(family.paths.begin(), family.paths.end(),
                                 path) != family.paths.end();
      // Compares in both directions: the disk monitoring table, for example, must hold its two
      // paths and lack the other eight.
      EXPECT_EQ(table.HasRoute(path), own) << path;
    }
    // Null arguments register nothing and do not crash.
    family.registration(nullptr, services_.get());
  }
  EXPECT_EQ(log_.Text().find("A second route"), std::string::npos);
}

TEST_F(ServiceRoutesTest, TheListRegistersEveryFamilyExactlyOnce) {
  RegisterServiceRoutes(&routes_, services_.get());
  for (const Family& family : kFamilies) {
    for (const std::string& path : family.paths)
      EXPECT_TRUE(routes_.HasRoute(path)) << family.name << " " << path;
  }
  // The list registers no path twice, or the table would have refused and
  // logged the second.
  EXPECT_EQ(log_.Text().find("A second route"), std::string::npos);
  // The routes of other layers are not this list's.
  for (const char* path : {"/api/devmode", "/api/avsupport", "/api/"})
    EXPECT_FALSE(routes_.HasRoute(path)) << path;

  // A table with null services must stay empty, and a null table must be tolerated. The first path
  // of each family is enough here, since the null check comes before any registration.
  ApiRouteTable without_services;
  RegisterServiceRoutes(&without_services, nullptr);
  RegisterServiceRoutes(nullptr, services_.get());
  for (const Family& family : kFamilies)
    EXPECT_FALSE(without_services.HasRoute(family.paths[0])) << family.name;
}

TEST_F(ServiceRoutesTest, EachPathReachesItsFamilysHandler) {
  RegisterServiceRoutes(&routes_, services_.get());
  // One request and the handler kind it must reach. The rows show that "/api/file" goes to the
  // read handler for the method "read" in either case, even with no file named, and to the general
  // file handler otherwise. Paths are matched exactly: a capital letter or a trailing slash finds
  // no handler.
  struct Case {
    const char* path;
    const char* query;
    Handler expected;
  } cases[] = {
      {"/api/directory", "method=list", Handler::kDirectory},
      {"/api/file", "", Handler::kFile},
      {"/api/file", "method=save&file=%2Ftmp%2Fa", Handler::kFile},
      {"/api/file", "file=%2Ftmp%2Fa", Handler::kFile},
      {"/api/file", "method=READ&file=%2Ftmp%2Fa%20b", Handler::kFileRead},
      {"/api/file", "method=read", Handler::kFileRead},
      {"/api/dialog", "mode=open", Handler::kDialog},
      {"/api/imagecompression", "", Handler::kImageCompression},
      {"/api/browser", "method=list", Handler::kPreview},
      {"/api/preference", "", Handler::kPreference},
      {"/api/filemonitoring", "", Handler::kDiskMonitoring},
      {"/api/directorymonitoring", "", Handler::kDiskMonitoring},
      {"/api/eyedropper", "x=1&y=2", Handler::kEyedropper},
      {"/api/oauth", "method=start", Handler::kOAuth},
      {"/api/Preference", "", Handler::kNone},
      {"/api/preference/", "", Handler::kNone},
      {"/api/unknown", "", Handler::kNone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KindOf(Route(c.path, c.query)), c.expected)
        << c.path << "?" << c.query;

  // A read streams the decoded file itself.
  CefRefPtr<CefResourceHandler> read =
      Route("/api/file", "method=read&file=%2Ftmp%2Fa%20b");
  // Must stop the test on a mismatch, because the static_cast below is valid only for this handler
  // type.
  ASSERT_EQ(KindOf(read), Handler::kFileRead);
  EXPECT_EQ(static_cast<FileReadResourceHandler*>(read.get())->path(),
            "/tmp/a b");
}

TEST_F(ServiceRoutesTest, LazyManagersAreMadeByTheFirstRequestAndShared) {
  RegisterServiceRoutes(&routes_, services_.get());
  // Nothing is made by the registration itself; the first routed request creates the manager.
  EXPECT_FALSE(services_->disk_monitor());
  Route("/api/filemonitoring");
  // Holding a reference keeps the first monitor alive, so the later comparison cannot match a new
  // object placed at the same address. The images and oauth variables below do the same.
  scoped_refptr<DiskMonitor> monitor = services_->disk_monitor();
  ASSERT_TRUE(monitor);
  Route("/api/directorymonitoring");
  EXPECT_EQ(services_->disk_monitor(), monitor) << "both paths share one";

  EXPECT_FALSE(services_->image_compression_manager());
  Route("/api/imagecompression");
  scoped_refptr<ImageCompressionManager> images =
      services_->image_compression_manager();
  ASSERT_TRUE(images);
  Route("/api/imagecompression");
  EXPECT_EQ(services_->image_compression_manager(), images);

  EXPECT_FALSE(services_->oauth_manager());
  Route("/api/oauth");
  scoped_refptr<OAuthManager> oauth = services_->oauth_manager();
  ASSERT_TRUE(oauth);
  Route("/api/oauth");
  EXPECT_EQ(services_->oauth_manager(), oauth);
}

TEST_F(ServiceRoutesTest, SignInRequestsWithoutALogFolderMakeNoManager) {
  // Cleared through the fake that the services already hold, before any request is routed.
  platform_->app_data_folder.clear();
  RegisterServiceRoutes(&routes_, services_.get());
  // The handler answers the request itself without a manager.
  EXPECT_EQ(KindOf(Route("/api/oauth")), Handler::kOAuth);
  EXPECT_FALSE(services_->oauth_manager());
}

TEST_F(ServiceRoutesTest, DialogOverridesAnswerOneRequestEach) {
  RegisterServiceRoutes(&routes_, services_.get());
  // Both overrides are set, so one request has to use up the path and the cancel flag together.
  services_->set_next_dialog_path("/tmp/picked.txt");
  services_->set_cancel_next_dialog(true);
  CefRefPtr<CefResourceHandler> first = Route("/api/dialog", "mode=open");
  auto* dialog = dynamic_cast<DialogResourceHandler*>(first.get());
  // A null here means another handler type answered; the assertion stops the test before the
  // pointer is used.
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->automation_path_override(), "/tmp/picked.txt");
  // Both variables start with values opposite to the expected ones, so the checks prove that
  // TakeDialogOverrides wrote them and that the first request had already emptied the stored
  // overrides.
  std::string path = "unchanged";
  bool cancel = true;
  services_->TakeDialogOverrides(&path, &cancel);
  EXPECT_EQ(path, "");
  EXPECT_FALSE(cancel);

  CefRefPtr<CefResourceHandler> second = Route("/api/dialog", "mode=open");
  auto* plain = dynamic_cast<DialogResourceHandler*>(second.get());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->automation_path_override(), "");
}

}  // namespace
}  // namespace tsq_shell::cef_objects
