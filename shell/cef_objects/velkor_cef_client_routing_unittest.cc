/*
 * Checks which handler the client gives a request, by calling its IO-thread callback and
 * classifying the answer with KindOf. Main-frame requests of the shell's host go to the service of
 * their path, provided the document belongs to the web app. Data files of the static-content
 * domain are proxied for web apps on certain hosts, and sub-frame requests are read from the
 * folder held in the frame's state. The fixture loads the app page first, because the client
 * routes for its main browser and judges by the document and host that page gives it.
 */
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cef/cef_request.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/cef_objects/disk_monitor.h"
#include "shell/cef_objects/test/client_test_support.h"
#include "shell/cef_objects/test/handler_kind.h"
#include "shell/cef_objects/velkor_cef_client.h"
#include "shell/core/image_compression_manager.h"
#include "shell/core/test/log_capture.h"
#include "shell/http_server/oauth_manager.h"
#include "shell/resource_handler/file_read_resource_handler.h"
#include "shell/resource_handler/forbidden_resource_handler.h"
#include "testing/file_contents.h"
#include "testing/temporary_folder.h"

namespace tsq_shell::cef_objects {
namespace {

using test::ClientParts;
using test::Handler;
using test::KindOf;
using tsq_platform::cef_engine::InProcessEngine;
using tsq_platform::cef_engine::TestPage;

constexpr char kAppUrl[] = "https://static.vantor-tessary.com/app/index.html";
constexpr char kFrameUrl[] =
    "https://static.vantor-tessary.com/docs/a/index.html";
// The URL base of kFrameUrl, /docs/a/, is two folders deep, so two folders are taken off here:
// /srv/root/x, then /srv/root. That last one is the top of the tree from which the frame may be
// served.
constexpr char kRoot[] = "/srv/root/x/y";

class RoutingTest : public ::testing::TestWithParam<ApplicationMode> {
 protected:
  // Both responses have to exist before a page or frame asks for them; creating the browser starts
  // the load of kAppUrl.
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
    // Fills the local handler by reference, so RunOn has to finish the call before Route returns.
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
    // The state carries the engine's frame id, so the frame has to exist first.
    const int64_t id = page_.AddFrame("child", url);
    EXPECT_TRUE(engine_.RunUntilIdle());
    FrameRequestState state;
    state.frame_id = id;
    state.name = "child";
    state.local_document_root = root;
    state.url_base = url;
    // Keeps everything up to the last slash: /docs/a/index.html becomes /docs/a/. The closing
    // slash matters, as the client's depth count takes a last segment without one for a document:
    // /docs/a would count as 1, not 2.
    state.url_base.erase(state.url_base.find_last_of('/') + 1);
    EXPECT_TRUE(parts_.client->frame_request_states().Add(state));
    // Adding a state is not enough: routing also wants interception switched on, which is done by
    // the frame's name and so needs the state in place.
    EXPECT_TRUE(parts_.client->frame_request_states().SetInterceptRequests(
        "child", true));
    return id;
  }

  // Declared first, so the start page is set before the engine and the client are built and
  // outlives them.
  test::ScopedStartPage start_page_{kAppUrl};
  InProcessEngine engine_;
  ClientParts parts_;
  TestPage page_;
};

// Host and path have to match exactly: capitals in either, a slash at the end or a longer host
// name find no service, and null leaves the request to the engine's normal loading. The file path
// splits by query: method=read, also in capitals, gets the reading handler, while another method
// or none gets the general one.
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
  // Same client and same page, yet refused: the first browser remains the main one, and
  // GetResourceHandler returns null for others.
  CefRefPtr<CefBrowser> second =
      engine_.CreateBrowser(parts_.client.get(), kAppUrl);
  ASSERT_TRUE(second);
  EXPECT_EQ(KindOf(Route(kUrl, 0, TID_IO, second)), Handler::kNone);

  // The per-request handler is the client itself.
  bool disable = false;
  CefRefPtr<CefResourceRequestHandler> on_io;
  // GetResourceRequestHandler also answers only on the IO thread. The flag has to stay false, or
  // the engine would not load the requests that get no handler.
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
  // The handler with an empty path is a marker that KindOf can tell from null; the test does not
  // start it. The callback records on the IO thread, and the test reads the list once Route has
  // returned.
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
  // Sub-frame requests take another way through the client, which consults the frame's state and
  // not the route table, so even a registered path gives null there.
  const int64_t frame = InterceptedFrame();
  EXPECT_EQ(KindOf(Route("https://velkor-shell/api/extra", frame)),
            Handler::kNone);
  // A single entry proves that the calls from the second browser and the sub-frame did not reach
  // the callback; %20 arrives undecoded.
  EXPECT_EQ(queries, std::vector<std::string>{"a=1&b=%20"});
}

// The first request that needs a manager creates it, and later ones get the same object; the two
// monitoring paths share one.
TEST_P(RoutingTest, LazyManagersAreMadeOnceAndShared) {
  Route("https://velkor-shell/api/filemonitoring");
  scoped_refptr<DiskMonitor> monitor =
      parts_.client->services()->disk_monitor();
  ASSERT_TRUE(monitor);
  Route("https://velkor-shell/api/directorymonitoring");
  EXPECT_EQ(parts_.client->services()->disk_monitor(), monitor);

  Route("https://velkor-shell/api/imagecompression");
  scoped_refptr<ImageCompressionManager> images =
      parts_.client->services()->image_compression_manager();
  ASSERT_TRUE(images);
  Route("https://velkor-shell/api/imagecompression");
  EXPECT_EQ(parts_.client->services()->image_compression_manager(), images);

  Route("https://velkor-shell/api/oauth");
  scoped_refptr<OAuthManager> oauth =
      parts_.client->services()->oauth_manager();
  ASSERT_TRUE(oauth);
  Route("https://velkor-shell/api/oauth");
  EXPECT_EQ(parts_.client->services()->oauth_manager(), oauth);

  // A handler made before the page changed keeps its manager alive after
  // the client has let go of it.
  CefRefPtr<CefResourceHandler> running =
      Route("https://velkor-shell/api/imagecompression");
  // Loading a page, even the same one, makes the client drop its managers; the checks wait until
  // the engine is idle.
  page_.Navigate(kAppUrl);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_FALSE(parts_.client->services()->image_compression_manager());
  EXPECT_FALSE(parts_.client->services()->disk_monitor());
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
      // The tasks are posted and not awaited, so they can overlap with the navigation that
      // follows. They point to the lists and the counter on the test's stack, so the test may not
      // end before all have run.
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
  // 20 rounds of 2 requests make 40. Each task counts after storing its handler, so at 40 both
  // lists are complete.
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

// Proxying takes three things at once: a target in the static-content domain, a web app on
// localhost or on a sign-in or internal host, and a URL ending in a data extension. The ending is
// taken from the whole URL without regard to case, so a.ZIP?v=2 ends in "=2" and fails, while
// a.zip?v=2.XML passes on its query.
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
    // Changes only the host the client has noted, while the page stays on kAppUrl. That is enough
    // here: none of these URLs names the shell's host, so the frame's document is not examined.
    parts_.client->OnAddressChange(page_.browser(),
                                   page_.browser()->GetMainFrame(), c.web_app);
    EXPECT_EQ(KindOf(Route(c.url)), c.expected) << i << " " << c.url;
  }
}

// The base /docs/a/ stands for /srv/root/x/y, so /docs/b/style.css goes one folder up and over to
// /srv/root/x/b/style.css, and /top.css two up to /srv/root/top.css, in the highest folder
// allowed. The entries that climb four folders would end at /etc/passwd and are refused. An
// encoded leading slash only adds folders below the base. Ad schema URLs get no handler although
// they lie on the frame's host.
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
    // Empties the record, so that what is read after the call belongs to this row.
    parts_.platform->TakeResolvedPaths();
    CefRefPtr<CefResourceHandler> handler = Route(c.url, frame);
    std::vector<std::string> resolved = parts_.platform->TakeResolvedPaths();
    if (c.served_path == nullptr) {
      EXPECT_EQ(KindOf(handler), Handler::kNone) << i << " " << c.url;
      continue;
    }
    EXPECT_EQ(KindOf(handler), Handler::kFileRead) << i << " " << c.url;
    ASSERT_FALSE(resolved.empty()) << i;
    // The client works out the file's path before it resolves the top of the tree, so the file
    // comes first in the record. The files need not exist, as a missing one still gets a handler.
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
  // The frame's folder is tree/x/y and its URL base two deep, so files may be served from tree
  // downwards; secret.txt lies beside tree and thus outside.
  tsq_testing::TemporaryFolder disk;
  ASSERT_FALSE(disk.path().empty());
  for (const char* folder : {"tree", "tree/x", "tree/x/y", "tree/x/b"})
    ASSERT_EQ(mkdir(disk.Path(folder).c_str(), 0700), 0);
  tsq_testing::WriteFile(disk.Path("tree/x/y/in.txt"), "in");
  tsq_testing::WriteFile(disk.Path("tree/x/b/beside.txt"), "beside");
  tsq_testing::WriteFile(disk.Path("secret.txt"), "secret");
  // A relative target counts from the link's own folder: this one leads from tree/x/y to tree/x/b,
  // still below tree.
  ASSERT_EQ(symlink("../b/beside.txt", disk.Path("tree/x/y/inner").c_str()), 0);
  ASSERT_EQ(symlink(disk.Path("secret.txt").c_str(),
                    disk.Path("tree/x/y/out").c_str()),
            0);
  // Three levels up from tree/x/y is the temporary folder itself, so up/secret.txt reaches the
  // outside file through a linked folder instead of a linked file.
  ASSERT_EQ(symlink("../../..", disk.Path("tree/x/y/up").c_str()), 0);
  const std::string root = disk.Path("tree/x/y");
  const int64_t frame = InterceptedFrame(root.c_str());
  // The handler gets the path with links resolved, and the temporary folder may itself lie behind
  // one, so the expected paths are resolved too. A missing file keeps its cleaned, unresolved
  // path.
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
    // Stops the test if the kind is wrong, because the cast below is valid only for this class.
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
  // Switching off keeps the state: the later call with the same name succeeds without adding it
  // again.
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
  // Makes sure there is something to forget; otherwise the zero below would prove nothing.
  ASSERT_EQ(parts_.client->frame_request_states().GetSize(), 1u);
  page_.Navigate(kAppUrl);
  ASSERT_TRUE(engine_.RunUntilIdle());
  EXPECT_EQ(parts_.client->frame_request_states().GetSize(), 0u);
}

// Content inside the web app may move its main frame elsewhere (a link
// with target "_top" in a frame): the shell's host then answers 403 until
// the main frame is back on the web app's origin. Other hosts route as
// before.
TEST_P(RoutingTest, TheShellsHostAnswersOnlyTheWebAppsDocuments) {
  // Of a host that the navigation policy lets the main frame reach in every
  // mode, but not of the web app's origin.
  constexpr char kOther[] = "https://www.vantor.com/page.html";
  // Same scheme and host as the app but another port, which makes it a different origin.
  constexpr char kOtherPort[] =
      "https://static.vantor-tessary.com:8443/app/index.html";
  constexpr char kShellPage[] = "https://velkor-shell/page.html";
  for (const char* url : {kOther, kOtherPort, kShellPage})
    engine_.SetNetworkResponse(url, 200, "text/html", "<p></p>");
  struct Case {
    const char* document;
    const char* origin;  // of the request; null when it names none
    const char* url;
    Handler expected;
  };
  // The document is checked first and the Origin header second. So kOther with the app's origin
  // fails at the first check, kAppUrl with a foreign origin at the second, and an absent or "null"
  // origin leaves the document's verdict standing. Both checks precede the route lookup: an
  // unknown path is forbidden for kOther, where the web app would get no handler.
  const Case cases[] = {
      {kAppUrl, nullptr, "https://velkor-shell/api/file", Handler::kFile},
      {kAppUrl, "https://static.vantor-tessary.com",
       "https://velkor-shell/api/file", Handler::kFile},
      {kAppUrl, "null", "https://velkor-shell/api/file", Handler::kFile},
      // The frame's document is the web app's, but the request comes from
      // a page that has just taken its place.
      {kAppUrl, "https://evil.example", "https://velkor-shell/api/file",
       Handler::kForbidden},
      {kOther, nullptr, "https://velkor-shell/api/file", Handler::kForbidden},
      {kOther, "https://evil.example",
       "https://velkor-shell/api/file?method=read&file=%2Fetc%2Fhosts",
       Handler::kForbidden},
      {kOther, nullptr, "https://velkor-shell/api/unknown",
       Handler::kForbidden},
      {kOther, "https://static.vantor-tessary.com",
       "https://velkor-shell/api/preference", Handler::kForbidden},
      {kOtherPort, nullptr, "https://velkor-shell/api/preference",
       Handler::kForbidden},
      // Hosts other than the shell's route as they always did.
      {kOther, nullptr, "https://velkor-shell.example/api/file",
       Handler::kNone},
      {kShellPage, nullptr, "https://velkor-shell/api/file", Handler::kFile},
      {kAppUrl, nullptr, "https://velkor-shell/api/preference",
       Handler::kPreference},
  };
  for (const Case& c : cases) {
    // Outside developer mode the main frame never reaches the shell's host.
    if (c.document == kShellPage && GetParam() != kDevMode)
      continue;
    SCOPED_TRACE(std::string(c.document) + " " + (c.origin ? c.origin : "") +
                 " " + c.url);
    page_.Navigate(c.document);
    ASSERT_TRUE(engine_.RunUntilIdle());
    CefRefPtr<CefBrowser> browser = page_.browser();
    // A navigation that was cancelled would leave the former document in place, and the row would
    // test the wrong page.
    ASSERT_EQ(browser->GetMainFrame()->GetURL().ToString(), c.document);
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(c.url);
    if (c.origin)
      request->SetHeaderByName("Origin", c.origin, true);
    // A fresh capture for each row, started after the navigation, so the warning looked for below
    // belongs to this request.
    core::test::LogCapture log;
    CefRefPtr<CefResourceHandler> handler;
    ASSERT_TRUE(engine_.RunOn(TID_IO, [&] {
      handler = parts_.client->GetResourceHandler(
          browser, browser->GetMainFrame(), request);
    }));
    EXPECT_EQ(KindOf(handler), c.expected);
    EXPECT_EQ(log.Text().find("page outside the web app") != std::string::npos,
              c.expected == Handler::kForbidden);
  }
}

// Automation mode is left out because the client then skips the document check, so the forbidden
// rows above would not hold.
INSTANTIATE_TEST_SUITE_P(Modes,
                         RoutingTest,
                         ::testing::Values(kNormalMode, kDevMode));

// Automation mode hands the main frame to the driver that started the shell,
// which may load any page: its documents keep the shell's host.
TEST(RoutingAutomationTest, EveryMainFrameDocumentKeepsTheShellsHost) {
  test::ScopedStartPage start_page("about:blank");
  InProcessEngine engine;
  ClientParts parts(kAutomationMode);
  // This page is not of the start page's origin, so a handler for it shows that GetResourceHandler
  // skips the document check in automation mode.
  constexpr char kPage[] = "https://anywhere.example/page.html";
  engine.SetNetworkResponse(kPage, 200, "text/html", "<p></p>");
  TestPage page = engine.page(engine.CreateBrowser(parts.client.get(), kPage));
  ASSERT_TRUE(engine.RunUntilIdle());
  CefRefPtr<CefBrowser> browser = page.browser();
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL("https://velkor-shell/api/file");
  CefRefPtr<CefResourceHandler> handler;
  ASSERT_TRUE(engine.RunOn(TID_IO, [&] {
    handler = parts.client->GetResourceHandler(browser, browser->GetMainFrame(),
                                               request);
  }));
  EXPECT_EQ(KindOf(handler), Handler::kFile);
}

}  // namespace
}  // namespace tsq_shell::cef_objects
