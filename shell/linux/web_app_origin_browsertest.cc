// The real tessary gives the shell's services only to the web app's own
// pages: a page of another origin that reaches the main frame through a
// link in a cross-origin frame gets neither the API nor the bridge, and the
// web app has both again once the main frame is back on its own origin.

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "shell/linux/test/folder_server.h"
#include "testing/tessary_process.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tsq_shell::test::Fill;
using tsq_shell::test::FolderServer;
using tsq_shell::test::Write;

// What each page reports, as a "[doors]" console line in the shell's log:
// the kind of window.velkorShell and the status the shell's API answered.
constexpr char kProbe[] = R"(
const note = (text) => console.log('[doors] ' + text);
const api = (query, init) =>
    fetch('https://velkor-shell/api/file?' + query, init)
        .then(r => r.status, () => 'refused');
const exists = () =>
    api('method=exists&file=' + encodeURIComponent(MARKER));
)";

// The web app. First visit: reports, then embeds a sandboxed frame of the
// other site, which may move the top window. Back again: reports and closes
// the shell.
constexpr char kApp[] = R"(<!doctype html><title>app</title><body><script>
PROBE
const back = location.search.includes('back');
exists().then(status => {
  note((back ? 'back: ' : 'app: ') + typeof window.velkorShell + ' ' + status);
  if (back) {
    window.velkorShell.closeShell();
    return;
  }
  const frame = document.createElement('iframe');
  frame.sandbox = 'allow-scripts allow-top-navigation';
  frame.src = 'OTHER/frame.html';
  document.body.appendChild(frame);
});
</script>)";

// The other site's frame: a link to its own page in the top window.
constexpr char kFrame[] = R"(<!doctype html>
<a id="go" target="_top" href="OTHER/page.html">go</a>
<script>document.getElementById('go').click();</script>)";

// The other site's page in the main frame: tries the API, reports, and
// sends the window back to the web app.
constexpr char kOtherPage[] = R"(<!doctype html><title>other</title><script>
PROBE
const save = api('method=save&file=' + encodeURIComponent(PLANTED),
                 {method: 'POST', body: 'planted'});
Promise.all([exists(), save]).then(([found, saved]) => {
  note('other: ' + typeof window.velkorShell + ' ' + found + ' ' + saved);
  location.href = 'APP/app.html?back=1';
});
</script>)";

TEST(TessaryWebAppOriginTest,
     APageOfAnotherOriginGetsNeitherTheApiNorTheBridge) {
  tsq_testing::TessaryProcess tessary(TSQ_TESSARY_PATH, TSQ_SOURCE_DIR);
  const std::filesystem::path profile = tessary.profile();
  const std::string marker = (profile / "marker.txt").string();
  const std::string planted = (profile / "planted.txt").string();
  Write(marker, "here");
  FolderServer app_site((profile / "app").string());
  FolderServer other_site((profile / "other").string());
  ASSERT_GT(app_site.port(), 0);
  ASSERT_GT(other_site.port(), 0);

  auto page = [&](const char* text) {
    std::string filled = Fill(text, "PROBE", kProbe);
    filled = Fill(filled, "MARKER", nlohmann::json(marker).dump());
    filled = Fill(filled, "PLANTED", nlohmann::json(planted).dump());
    filled = Fill(filled, "OTHER", other_site.origin());
    return Fill(filled, "APP", app_site.origin());
  };
  Write(profile / "app/app.html", page(kApp));
  Write(profile / "other/frame.html", page(kFrame));
  Write(profile / "other/page.html", page(kOtherPage));
  const nlohmann::json settings = {{"enable_dev_mode_7E19F4A6", true},
                                   {"verbose-logging", true},
                                   {"url", app_site.origin() + "/app.html"}};
  Write(profile / "config/Vantor/Tessary/settings.json", settings.dump());

  ASSERT_TRUE(tessary.Launch({}));
  if (tessary.WaitForExit(120) != 0) {
    // The log is written out as the shell ends.
    kill(tessary.pid(), SIGTERM);
    tessary.WaitForExit(60);
    FAIL() << "the web app did not close the shell:\n" << tessary.Log();
  }
  const std::string log = tessary.Log();
  const std::string other_page = other_site.origin() + "/page.html";
  EXPECT_THAT(log, HasSubstr("[doors] app: object 200")) << log;
  EXPECT_THAT(log, HasSubstr("[doors] other: undefined 403 403")) << log;
  EXPECT_THAT(log, HasSubstr("[doors] back: object 200")) << log;
  EXPECT_THAT(log, HasSubstr("Refused a request of the shell's host from a "
                             "page outside the web app: " +
                             other_page));
  EXPECT_THAT(log, HasSubstr("No shell bridge for a page outside the web "
                             "app: " +
                             other_page));
  EXPECT_THAT(log,
              Not(HasSubstr("page outside the web app: " + app_site.origin())));
  EXPECT_FALSE(std::filesystem::exists(planted));
}

}  // namespace
