// A web app in the real tessary names a frame and has its pages served from
// a folder: what the frame gets from the folder, what it never gets from
// beyond it, and that the mapping stays with the frame as it navigates.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "testing/tessary_process.h"

namespace {

using ::testing::HasSubstr;

// The app's frame "panel" first fails to load from the network (the host
// does not exist); the app then maps the frame to www/site, turns its
// request handling on and loads the frame again. The frame's pages report
// what they could fetch, index.html then second.html, and the app closes
// the shell. Every step is a "[frames]" console line in the shell's log.
constexpr char kApp[] = R"(<!doctype html><title>frames</title>
<iframe name="panel" src="https://frames.test/site/index.html"></iframe>
<script>
const shell = window.velkorShell;
const note = (text) => console.log('[frames] ' + text);
const frame = document.querySelector('iframe');
const answered = (name) => new Promise(done => {
  const seen = (e) => {
    if (e.detail.name !== name) return;
    shell.removeEventListener('shellNotification', seen);
    note(e.detail.name + ' ' + e.detail.succeeded + ' ' + e.detail.data +
         ' ' + e.detail.transactionId);
    done();
  };
  shell.addEventListener('shellNotification', seen);
});
addEventListener('message', (e) => {
  note('frame: ' + e.data);
  if (e.data.startsWith('second ')) shell.closeShell();
});
frame.addEventListener('load', async () => {
  const setup = answered('setupRequestCompleted');
  shell.setupRequestHandling('panel', ROOT, 'setup');
  await setup;
  const start = answered('startRequestCompleted');
  shell.startRequestHandling('panel', 'start');
  await start;
  frame.src = 'https://frames.test/site/index.html';
}, {once: true});
shell.webAppHasLoaded();
</script>)";

// Fetches each name and posts "<page> <answers>" to the app: the text, or
// "refused" when nothing answered.
std::string FramePage(const std::string& page,
                      const std::string& names,
                      const std::string& then) {
  return "<!doctype html><title>" + page + "</title><script>\n"
         "const get = (u) => fetch(u).then(r => r.ok ? r.text() :\n"
         "    'status ' + r.status, () => 'refused');\n"
         "Promise.all([" + names + "].map(get)).then(r => {\n"
         "  parent.postMessage('" + page + " ' + r.join('|'), '*');\n"
         "  " + then + "\n"
         "});\n"
         "</script>";
}

void Write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(TessaryFrameTest, ANamedFrameIsServedFromItsFolderAndNeverBeyondIt) {
  tsq_testing::TessaryProcess tessary(TSQ_TESSARY_PATH, TSQ_SOURCE_DIR);
  const std::filesystem::path profile = tessary.profile();
  const std::filesystem::path www = profile / "www";
  const std::filesystem::path outside = profile / "outside";
  Write(www / "site/inner.txt", "inner");
  Write(www / "site/data/real.txt", "real");
  Write(www / "shared/note.txt", "shared");
  Write(outside / "secret.txt", "secret");
  // A link that stays inside is the file it names; links that lead out,
  // to a file or through a folder, are refused.
  std::filesystem::create_symlink("data/real.txt", www / "site/linked.txt");
  std::filesystem::create_symlink(outside / "secret.txt",
                                  www / "site/secret.txt");
  std::filesystem::create_directory_symlink(outside, www / "site/out");
  Write(www / "site/index.html",
        FramePage("index",
                  "'inner.txt', 'linked.txt', 'secret.txt', 'out/secret.txt', "
                  "'../shared/note.txt', 'missing.txt'",
                  "location.href = 'second.html';"));
  Write(www / "site/second.html", FramePage("second", "'inner.txt'", ""));

  std::string app = kApp;
  app.replace(app.find("ROOT"), 4,
              nlohmann::json((www / "site").string()).dump());
  Write(profile / "app.html", app);
  const nlohmann::json settings = {
      {"enable_dev_mode_7E19F4A6", true},
      {"verbose-logging", true},
      {"url", "file://" + (profile / "app.html").string()}};
  Write(profile / "config/Vantor/Tessary/settings.json", settings.dump());

  ASSERT_TRUE(tessary.Launch({}));
  if (tessary.WaitForExit(120) != 0) {
    // The log is written out as the shell ends.
    kill(tessary.pid(), SIGTERM);
    tessary.WaitForExit(60);
    FAIL() << "the app did not close the shell:\n" << tessary.Log();
  }
  const std::string log = tessary.Log();
  EXPECT_THAT(log, HasSubstr("[frames] setupRequestCompleted true panel setup"));
  EXPECT_THAT(log, HasSubstr("[frames] startRequestCompleted true panel start"));
  EXPECT_THAT(log, HasSubstr("[frames] frame: index "
                             "inner|real|refused|refused|shared|status 404"))
      << log;
  EXPECT_THAT(log, HasSubstr("[frames] frame: second inner")) << log;
  for (const char* refused : {"site/secret.txt", "site/out/secret.txt"}) {
    EXPECT_THAT(log, HasSubstr("Refused a frame request outside its local "
                               "folder: https://frames.test/" +
                               std::string(refused)));
  }
}

}  // namespace
