#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cef/cef_request.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/cef_objects/dialog_resource_handler.h"
#include "shell/cef_objects/directory_resource_handler.h"
#include "shell/cef_objects/disk_monitor.h"
#include "shell/cef_objects/disk_monitoring_resource_handler.h"
#include "shell/cef_objects/eyedropper_resource_handler.h"
#include "shell/cef_objects/file_resource_handler.h"
#include "shell/cef_objects/image_compression_resource_handler.h"
#include "shell/cef_objects/oauth_resource_handler.h"
#include "shell/cef_objects/preference_resource_handler.h"
#include "shell/cef_objects/preview_resource_handler.h"
#include "shell/cef_objects/test/client_test_support.h"
#include "shell/cef_objects/velkor_cef_client.h"
#include "shell/cef_objects/vstatic_resource_handler.h"
#include "shell/core/image_compression_manager.h"
#include "shell/http_server/oauth_manager.h"
#include "shell/resource_handler/file_read_resource_handler.h"
#include "testing/file_contents.h"
#include "testing/temporary_folder.h"

namespace tsq_shell::cef_objects {
namespace {

using test::ClientParts;
using tsq_platform::cef_engine::InProcessEngine;
using tsq_platform::cef_engine::TestPage;

constexpr char kAppUrl[] = "https://static.vantor-tessary.com/app/index.html";
constexpr char kFrameUrl[] =
    "https://static.vantor-tessary.com/docs/a/index.html";
constexpr char kRoot[] = "/srv/root/x/y";

enum class Handler {
  kNone,
  kDirectory,
  kFile,
  kFileRead,
  kDialog,
  kImageCompression,
  kPreference,
  kDiskMonitoring,
  kEyedropper,
  kOAuth,
  kPreview,
  kVstatic,
};

Handler KindOf(CefRefPtr<CefResourceHandler> handler) {
  CefResourceHandler* h = handler.get();
  if (h == nullptr)
    return Handler::kNone;
  if (dynamic_cast<DirectoryResourceHandler*>(h))
    return Handler::kDirectory;
  if (dynamic_cast<FileResourceHandler*>(h))
    return Handler::kFile;
  if (dynamic_cast<FileReadResourceHandler*>(h))
    return Handler::kFileRead;
  if (dynamic_cast<DialogResourceHandler*>(h))
    return Handler::kDialog;
  if (dynamic_cast<ImageCompressionResourceHandler*>(h))
    return Handler::kImageCompression;
  if (dynamic_cast<PreferenceHandler*>(h))
    return Handler::kPreference;
  if (dynamic_cast<DiskMonitoringResourceHandler*>(h))
    return Handler::kDiskMonitoring;
  if (dynamic_cast<EyedropperResourceHandler*>(h))
    return Handler::kEyedropper;
  if (dynamic_cast<OAuthResourceHandler*>(h))
    return Handler::kOAuth;
  if (dynamic_cast<PreviewHandler*>(h))
    return Handler::kPreview;
  if (dynamic_cast<VstaticResourceHandler*>(h))
    return Handler::kVstatic;
  ADD_FAILURE() << "unexpected handler " << typeid(*h).name();
  return Handler::kNone;
}

class RoutingTest : public ::testing::TestWithParam<ApplicationMode> {
 protected:
  RoutingTest() : parts_(GetParam()) {
    engine_.SetNetworkResponse(kAppUrl, 200, "text/html", "<html></html>");
    engine_.SetNetworkResponse(kFrameUrl, 200, "text/html", "<p></p>");
    page_ = engine_.page(engine_.CreateBrowser(parts_.client.get(), kAppUrl));
    parts_.platform->app_data_folder = "/tmp/tsq-routing-test";
  }

  // Asks the client for a handler the way the engine does, on |thread|.
  CefRefPtr<CefResourceHandler> Route(const std::string& url,
                                      int64_t frame_id = 0,
                                      CefThreadId thread = TID_IO,
                                      CefRefPtr<CefBrowser> browser = nullptr) {
    if (!browser)
      browser = page_.browser();
    CefRefPtr<CefFrame> frame =
        frame_id ? browser->GetFrame(frame_id) : browser->GetMainFrame();
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    CefRefPtr<CefResourceHandler> handler;
    auto route = [&] {
      handler = parts_.client->GetResourceHandler(browser, frame, request);
    };
    if (thread == TID_UI)
      route();
    else
      EXPECT_TRUE(engine_.RunOn(thread, route));
    return handler;
  }

  // A sub-frame whose requests the web app has set up to come from kRoot.
  int64_t InterceptedFrame(const char* root = kRoot,
                           const char* url = kFrameUrl) {
    parts_.file_service->folders.insert(root);
    const int64_t id = page_.AddFrame("child", url);
    EXPECT_TRUE(engine_.RunUntilIdle());
    FrameRequestState state;
    state.frame_id = id;
    state.name = "child";
    state.local_document_root = root;
    state.url_base = url;
    state.url_base.erase(state.url_base.find_last_of('/') + 1);
    EXPECT_TRUE(parts_.client->frame_request_states().Add(state));
    EXPECT_TRUE(parts_.client->frame_request_states().SetInterceptRequests(
        "child", true));
    return id;
  }

  InProcessEngine engine_;
  ClientParts parts_;
  TestPage page_;
};

TEST_P(RoutingTest, MainFrameRequestsGoToTheServiceOfTheirPath) {
  const bool dev = GetParam() == kDevMode;
  struct Case {
    const char* url;
    Handler expected;
  } cases[] = {
      {"https://velkor-shell/api/preference", Handler::kPreference},
      {"https://VELKOR-SHELL/api/preference", Handler::kNone},
      {"https://velkor-shell/api/Preference", Handler::kNone},
      {"https://velkor-shell/api/preference/", Handler::kNone},
      {"https://velkor-shell/api/directory?method=list", Handler::kDirectory},
      {"https://velkor-shell/api/file", Handler::kFile},
      {"https://velkor-shell/api/file?method=save&file=%2Ftmp%2Fa",
       Handler::kFile},
      {"https://velkor-shell/api/file?file=%2Ftmp%2Fa", Handler::kFile},
      {"https://velkor-shell/api/file?method=READ&file=%2Ftmp%2Fa%20b",
       Handler::kFileRead},
      {"https://velkor-shell/api/file?method=read", Handler::kFileRead},
      {"https://velkor-shell/api/dialog?mode=open", Handler::kDialog},
      {"https://velkor-shell/api/imagecompression", Handler::kImageCompression},
      {"https://velkor-shell/api/filemonitoring", Handler::kDiskMonitoring},
      {"https://velkor-shell/api/directorymonitoring",
       Handler::kDiskMonitoring},
      {"https://velkor-shell/api/eyedropper?x=1&y=2", Handler::kEyedropper},
      {"https://velkor-shell/api/oauth?method=start", Handler::kOAuth},
      {"https://velkor-shell/api/browser?method=list", Handler::kPreview},
      // The developer route comes from the automation layer, registered at
      // start-up; the client alone does not know it.
      {"https://velkor-shell/api/devmode?method=geturl", Handler::kNone},
      {"https://velkor-shell/api/unknown", Handler::kNone},
      {"https://velkor-shell.example/api/preference", Handler::kNone},
      {"https://static.vantor-tessary.com/api/preference", Handler::kNone},
      {"not a url", Handler::kNone},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(KindOf(Route(cases[i].url)), cases[i].expected)
        << i << " " << cases[i].url << (dev ? " (dev)" : "");
}

TEST_P(RoutingTest, OnlyTheMainBrowserOnTheIoThreadIsRouted) {
  // A call off the IO thread is the caller's fault: CallbackThreadDeathTest.
  const char kUrl[] = "https://velkor-shell/api/preference";
  EXPECT_EQ(KindOf(Route(kUrl)), Handler::kPreference);
  CefRefPtr<CefBrowser> second =
      engine_.CreateBrowser(parts_.client.get(), kAppUrl);
  ASSERT_TRUE(second);
  EXPECT_EQ(KindOf(Route(kUrl, 0, TID_IO, second)), Handler::kNone);

  // The per-request handler is the client itself.
  bool disable = false;
  CefRefPtr<CefResourceRequestHandler> on_io;
  ASSERT_TRUE(engine_.RunOn(TID_IO, [&] {
    on_io = parts_.client->GetResourceRequestHandler(
        page_.browser(), page_.browser()->GetMainFrame(), CefRequest::Create(),
        false, false, "", disable);
  }));
  EXPECT_EQ(on_io.get(),
            static_cast<CefResourceRequestHandler*>(parts_.client.get()));
  EXPECT_FALSE(disable);
}

TEST_P(RoutingTest, RoutesOfOtherLayersFollowTheSameRules) {
  // A route that another layer registers answers like the client's own: the
  // main frame of the main browser only, with the query handed over; a layer
  // cannot take over a path the client already serves.
  std::vector<std::string> queries;
  ASSERT_TRUE(parts_.client->api_routes().Register(
      "/api/extra", [&](const ApiRequest& request) {
        queries.push_back(request.query);
        return CefRefPtr<CefResourceHandler>(
            new FileReadResourceHandler(parts_.client->file_io_manager(), ""));
      }));
  EXPECT_FALSE(parts_.client->api_routes().Register(
      "/api/file", [](const ApiRequest&) { return nullptr; }));

  EXPECT_EQ(KindOf(Route("https://velkor-shell/api/extra?a=1&b=%20")),
            Handler::kFileRead);
  EXPECT_EQ(KindOf(Route("https://velkor-shell/api/file?method=read")),
            Handler::kFileRead);
  CefRefPtr<CefBrowser> second =
      engine_.CreateBrowser(parts_.client.get(), kAppUrl);
  ASSERT_TRUE(second);
  EXPECT_EQ(KindOf(Route("https://velkor-shell/api/extra", 0, TID_IO, second)),
            Handler::kNone);
  const int64_t frame = InterceptedFrame();
  EXPECT_EQ(KindOf(Route("https://velkor-shell/api/extra", frame)),
            Handler::kNone);
  EXPECT_EQ(queries, std::vector<std::string>{"a=1&b=%20"});
}

TEST_P(RoutingTest, LazyManagersAreMadeOnceAndShared) {
  Route("https://velkor-shell/api/filemonitoring");
  scoped_refptr<DiskMonitor> monitor = parts_.client->disk_monitor();
  ASSERT_TRUE(monitor);
  Route("https://velkor-shell/api/directorymonitoring");
  EXPECT_EQ(parts_.client->disk_monitor(), monitor);

  Route("https://velkor-shell/api/imagecompression");
  scoped_refptr<ImageCompressionManager> images =
      parts_.client->image_compression_manager();
  ASSERT_TRUE(images);
  Route("https://velkor-shell/api/imagecompression");
  EXPECT_EQ(parts_.client->image_compression_manager(), images);

  Route("https://velkor-shell/api/oauth");
  scoped_refptr<OAuthManager> oauth = parts_.client->oauth_manager();
  ASSERT_TRUE(oauth);
  Route("https://velkor-shell/api/oauth");
  EXPECT_EQ(parts_.client->oauth_manager(), oauth);

  // A handler made before the page changed keeps its manager alive after
  // the client has let go of it.
  CefRefPtr<CefResourceHandler> running =
      Route("https://velkor-shell/api/imagecompression");
  page_.Navigate(kAppUrl);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_FALSE(parts_.client->image_compression_manager());
  EXPECT_FALSE(parts_.client->disk_monitor());
  images = nullptr;
  monitor = nullptr;
  EXPECT_TRUE(running);
}

TEST_P(RoutingTest, PageLoadsWhileRequestsAreRoutedFreeNothingInUse) {
  // Requests keep arriving on the IO thread while the UI thread starts new
  // pages, each of which drops the client's managers.
  std::atomic<int> routed{0};
  std::vector<CefRefPtr<CefResourceHandler>> kept[2];
  VelkorCefClient* client = parts_.client.get();
  CefRefPtr<CefBrowser> browser = page_.browser();
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 2; ++i) {
      const std::string url = i ? "https://velkor-shell/api/imagecompression"
                                : "https://velkor-shell/api/filemonitoring";
      std::vector<CefRefPtr<CefResourceHandler>>* out = &kept[i];
      CefPostTask(TID_IO, base::BindOnce([client, browser, url, out, &routed] {
                    CefRefPtr<CefRequest> request = CefRequest::Create();
                    request->SetURL(url);
                    out->push_back(client->GetResourceHandler(
                        browser, browser->GetMainFrame(), request));
                    ++routed;
                  }));
    }
    page_.Navigate(kAppUrl);
  }
  ASSERT_TRUE(engine_.RunUntil([&] { return routed == 40; }));
  ASSERT_TRUE(engine_.RunUntilIdle());
  for (auto& list : kept) {
    for (auto& handler : list)
      EXPECT_TRUE(handler);
  }
  // Every handler still holds its own manager; dropping them now frees them
  // (ASan reports any that was freed earlier).
  ASSERT_TRUE(engine_.RunOn(TID_IO, [&] {
    kept[0].clear();
    kept[1].clear();
  }));
}

TEST_P(RoutingTest, NoSignInManagerWithoutALogFolder) {
  parts_.platform->app_data_folder.clear();
  EXPECT_EQ(KindOf(Route("https://velkor-shell/api/oauth")), Handler::kOAuth);
  EXPECT_FALSE(parts_.client->oauth_manager());
}

TEST_P(RoutingTest, DialogOverridesAnswerOneRequestEach) {
  parts_.client->set_next_dialog_path("/tmp/picked.txt");
  parts_.client->set_cancel_next_dialog(true);
  CefRefPtr<CefResourceHandler> first =
      Route("https://velkor-shell/api/dialog?mode=open");
  auto* dialog = dynamic_cast<DialogResourceHandler*>(first.get());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->automation_path_override(), "/tmp/picked.txt");
  std::string path = "unchanged";
  bool cancel = true;
  parts_.client->TakeDialogOverrides(&path, &cancel);
  EXPECT_EQ(path, "");
  EXPECT_FALSE(cancel);

  CefRefPtr<CefResourceHandler> second =
      Route("https://velkor-shell/api/dialog?mode=open");
  auto* plain = dynamic_cast<DialogResourceHandler*>(second.get());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->automation_path_override(), "");
}

TEST_P(RoutingTest, StaticContentDataIsProxiedForLocalAndOwnHosts) {
  struct Case {
    const char* web_app;
    const char* url;
    Handler expected;
  } cases[] = {
      // From the static-content host itself the browser fetches directly.
      {kAppUrl, "https://static.vantor-tessary.com/data/a.json",
       Handler::kNone},
      {"http://localhost:8080/app",
       "https://static.vantor-tessary.com/data/a.json", Handler::kVstatic},
      {"http://localhost:8080/app",
       "https://static.vantor-tessary.com/data/a.ZIP?v=2", Handler::kNone},
      {"http://localhost:8080/app",
       "https://static.vantor-tessary.com/data/a.zip?v=2.XML",
       Handler::kVstatic},
      {"http://localhost:8080/app", "https://static.vantor-tessary.com/a.png",
       Handler::kNone},
      {"http://localhost:8080/app", "https://cdn.example/a.json",
       Handler::kNone},
      {"https://login.vantor-tessary.com/app",
       "https://vantor-tessary.com/b.html", Handler::kVstatic},
      {"https://x.internal.vantor.com/app",
       "https://static.vantor-tessary.com/b.xml", Handler::kVstatic},
      {"https://elsewhere.example/", "https://static.vantor-tessary.com/b.xml",
       Handler::kNone},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    parts_.client->OnAddressChange(page_.browser(),
                                   page_.browser()->GetMainFrame(), c.web_app);
    EXPECT_EQ(KindOf(Route(c.url)), c.expected) << i << " " << c.url;
  }
}

TEST_P(RoutingTest, SubFrameRequestsComeFromTheFrameFolderOnly) {
  const int64_t frame = InterceptedFrame();
  struct Case {
    const char* url;
    const char* served_path;  // null: no handler
  } cases[] = {
      {"https://static.vantor-tessary.com/docs/a/page.html",
       "/srv/root/x/y/page.html"},
      {"https://static.vantor-tessary.com/docs/a/img/p%20q.png",
       "/srv/root/x/y/img/p q.png"},
      {"https://static.vantor-tessary.com/docs/b/style.css",
       "/srv/root/x/b/style.css"},
      {"https://static.vantor-tessary.com/top.css", "/srv/root/top.css"},
      {"https://static.vantor-tessary.com/docs/a/..%2F..%2F..%2F..%2Fetc%2F"
       "passwd",
       nullptr},
      {"https://static.vantor-tessary.com/docs/a/%2E%2E/%2E%2E/%2E%2E/%2E%2E/"
       "etc/passwd",
       nullptr},
      {"https://static.vantor-tessary.com/docs/a/%5C..%5C..%5C..%5Cetc",
       nullptr},
      {"https://static.vantor-tessary.com/docs/a/%2Fetc%2Fpasswd",
       "/srv/root/x/y/etc/passwd"},
      {"file:///srv/root/x/y/page.html", nullptr},
      {"ftp://static.vantor-tessary.com/docs/a/page.html", nullptr},
      {"https://elsewhere.example/docs/a/page.html", nullptr},
      {"https://static.vantor-tessary.com/ads/standard_schemas/s.json",
       nullptr},
      {"HTTP://STATIC.VANTOR-TESSARY.COM/ads/standard_schemas/s.json", nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    parts_.platform->TakeResolvedPaths();
    CefRefPtr<CefResourceHandler> handler = Route(c.url, frame);
    std::vector<std::string> resolved = parts_.platform->TakeResolvedPaths();
    if (c.served_path == nullptr) {
      EXPECT_EQ(KindOf(handler), Handler::kNone) << i << " " << c.url;
      continue;
    }
    EXPECT_EQ(KindOf(handler), Handler::kFileRead) << i << " " << c.url;
    ASSERT_FALSE(resolved.empty()) << i;
    EXPECT_EQ(resolved.front(), c.served_path) << i << " " << c.url;
  }
}

TEST_P(RoutingTest, ShallowFolderKeepsOutsideUrlsOut) {
  // The frame's URLs are two folders deep but its folder is one: a URL above
  // the frame's folder would map above the disk's root.
  const int64_t frame = InterceptedFrame("/r");
  EXPECT_EQ(
      KindOf(Route("https://static.vantor-tessary.com/docs/a/in.html", frame)),
      Handler::kFileRead);
  EXPECT_EQ(
      KindOf(Route("https://static.vantor-tessary.com/etc/passwd", frame)),
      Handler::kNone);
}

// The frame's folder on disk, with links: one staying inside the folder tree
// the frame's URLs map to, one leading out of it.
TEST_P(RoutingTest, LinksLeadingOutOfTheFrameFolderAreRefused) {
  tsq_testing::TemporaryFolder disk;
  ASSERT_FALSE(disk.path().empty());
  for (const char* folder : {"tree", "tree/x", "tree/x/y", "tree/x/b"})
    ASSERT_EQ(mkdir(disk.Path(folder).c_str(), 0700), 0);
  tsq_testing::WriteFile(disk.Path("tree/x/y/in.txt"), "in");
  tsq_testing::WriteFile(disk.Path("tree/x/b/beside.txt"), "beside");
  tsq_testing::WriteFile(disk.Path("secret.txt"), "secret");
  ASSERT_EQ(symlink("../b/beside.txt", disk.Path("tree/x/y/inner").c_str()), 0);
  ASSERT_EQ(symlink(disk.Path("secret.txt").c_str(),
                    disk.Path("tree/x/y/out").c_str()),
            0);
  ASSERT_EQ(symlink("../../..", disk.Path("tree/x/y/up").c_str()), 0);
  const std::string root = disk.Path("tree/x/y");
  const int64_t frame = InterceptedFrame(root.c_str());
  char real_beside[PATH_MAX];
  ASSERT_TRUE(realpath(disk.Path("tree/x/b/beside.txt").c_str(), real_beside));
  char real_in[PATH_MAX];
  ASSERT_TRUE(realpath(disk.Path("tree/x/y/in.txt").c_str(), real_in));
  struct Case {
    const char* name;
    std::string served;  // empty: refused
  } const cases[] = {
      {"in.txt", real_in},
      {"inner", real_beside},
      {"missing.txt", root + "/missing.txt"},
      {"out", ""},
      {"up/secret.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CefRefPtr<CefResourceHandler> handler =
        Route(std::string("https://static.vantor-tessary.com/docs/a/") + c.name,
              frame);
    if (c.served.empty()) {
      EXPECT_EQ(KindOf(handler), Handler::kNone);
      continue;
    }
    ASSERT_EQ(KindOf(handler), Handler::kFileRead);
    EXPECT_EQ(static_cast<FileReadResourceHandler*>(handler.get())->path(),
              c.served);
  }
}

TEST_P(RoutingTest, SubFrameNeedsItsStateAndInterception) {
  const int64_t plain = page_.AddFrame("plain", kFrameUrl);
  ASSERT_TRUE(engine_.RunUntilIdle());
  const char kUrl[] = "https://static.vantor-tessary.com/docs/a/page.html";
  EXPECT_EQ(KindOf(Route(kUrl, plain)), Handler::kNone) << "no state";

  const int64_t frame = InterceptedFrame();
  EXPECT_EQ(KindOf(Route(kUrl, frame)), Handler::kFileRead);
  ASSERT_TRUE(parts_.client->frame_request_states().SetInterceptRequests(
      "child", false));
  EXPECT_EQ(KindOf(Route(kUrl, frame)), Handler::kNone) << "interception off";
  // Sub-frames never reach the services.
  ASSERT_TRUE(parts_.client->frame_request_states().SetInterceptRequests(
      "child", true));
  EXPECT_EQ(KindOf(Route("https://velkor-shell/api/preference", frame)),
            Handler::kNone);
}

TEST_P(RoutingTest, MainFrameNavigationForgetsFrameStates) {
  InterceptedFrame();
  ASSERT_EQ(parts_.client->frame_request_states().GetSize(), 1u);
  page_.Navigate(kAppUrl);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_EQ(parts_.client->frame_request_states().GetSize(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         RoutingTest,
                         ::testing::Values(kNormalMode, kDevMode));

}  // namespace
}  // namespace tsq_shell::cef_objects
