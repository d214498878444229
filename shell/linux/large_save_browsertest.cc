// Saves through "/api/file" in the real tessary: bodies above the upload
// threshold go through the engine's upload route, and the web app cannot
// tell the two paths apart by any answer; large saves land whole on the
// disk, and a save cut off half-way leaves the old file and nothing else.

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "shell/linux/test/folder_server.h"
#include "testing/soak.h"
#include "testing/tessary_process.h"
#include "testing/wait_until.h"

namespace {

using ::testing::HasSubstr;
using tsq_shell::test::Fill;
using tsq_shell::test::FolderServer;
using tsq_shell::test::Write;

// The web app: runs every case of the table with a small body (the paused
// path) and a large one (the upload route) and reports both answers; saves
// SIZE bytes through fetch with a Blob and through XHR with an
// ArrayBuffer; then starts a save it cuts off by navigating away.
constexpr char kApp[] = R"(<!doctype html><title>saves</title><script>
const note = (text) => console.log('[saves] ' + text);
const folder = FOLDER;
const api = (query) => 'https://velkor-shell/api/file?' + query;
const file = (name) => encodeURIComponent(folder + '/' + name);
const large = (text) => text + ' '.repeat(LARGE);
const viaFetch = async (query, body, headers) => {
  try {
    const r = await fetch(api(query), {method: 'POST', body, headers});
    return [r.status, r.headers.get('Content-Type'), await r.text()];
  } catch (e) {
    return ['failed', e.name];
  }
};
const viaXhr = (query, body) => new Promise((resolve) => {
  const xhr = new XMLHttpRequest();
  const states = [];
  xhr.onreadystatechange = () => states.push(xhr.readyState);
  xhr.onloadend = () => resolve([xhr.status, xhr.statusText,
      xhr.getResponseHeader('content-type'), xhr.responseText, states]);
  xhr.open('POST', api(query));
  xhr.send(body);
});
function pattern(size) {
  const chunk = new Uint8Array(1 << 20);
  for (let i = 0; i < chunk.length; ++i) chunk[i] = (i * 7 + (i >> 9)) & 255;
  const bytes = new Uint8Array(size);
  for (let at = 0; at < size; at += chunk.length) bytes.set(chunk, at);
  return bytes;
}

async function compare() {
  const cases = [
    ['save an existing file', (tag, body) => viaFetch(
        'method=save&file=' + file('saved-' + tag), body)],
    ['save a missing file', (tag, body) => viaFetch(
        'method=save&file=' + file('missing'), body)],
    ['create a new file', (tag, body) => viaFetch(
        'method=create&file=' + file('created-' + tag), body)],
    ['create an existing file', (tag, body) => viaFetch(
        'method=create&file=' + file('saved-' + tag), body)],
    ['an unknown method', (tag, body) => viaFetch('method=nothing', body)],
    ['a preflighted save', (tag, body) => viaFetch(
        'method=save&file=' + file('saved-' + tag), body,
        {'Content-Type': 'application/json'})],
    ['save through XHR', (tag, body) => viaXhr(
        'method=save&file=' + file('saved-' + tag), body)],
  ];
  const table = [];
  // The large variant of each case differs only in its body's size.
  for (const [name, run] of cases) {
    const small = await run('small', 'new');
    const bigger = await run('large', large('new'));
    table.push([name, small, bigger]);
  }
  return table;
}

(async () => {
  if (location.search.includes('cut')) {
    note('cut');
    await viaFetch('method=create&file=' + file('after-cut'), 'x');
    // The test says when it has looked at the folder.
    for (;;) {
      const r = await fetch(api('method=exists&file=' + file('go')),
                            {method: 'POST'});
      if (r.status === 200) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    velkorShell.closeShell();
    return;
  }
  note('table ' + JSON.stringify(await compare()));
  const bytes = pattern(SIZE);
  const blob = new Blob([bytes]);
  note('fetch ' + JSON.stringify(await viaFetch(
      'method=save&file=' + file('big-fetch'), blob)));
  note('xhr ' + JSON.stringify(await viaXhr(
      'method=save&file=' + file('big-xhr'), bytes.buffer)));
  // Cut off a quarter of the way: the page drops the connection and goes.
  const xhr = new XMLHttpRequest();
  xhr.upload.onprogress = (e) => {
    if (e.loaded > SIZE / 4 && !window.leaving) {
      window.leaving = true;
      xhr.abort();
      location.href = location.pathname + '?cut';
    }
  };
  xhr.open('POST', api('method=save&file=' + file('cut')));
  xhr.send(bytes.buffer);
})();
</script>)";

uint32_t PatternChecksum(uint64_t size) {
  uint32_t h = 0;
  for (uint64_t i = 0; i < size; ++i) {
    const uint64_t j = i & ((1 << 20) - 1);
    h = h * 31 + static_cast<unsigned char>((j * 7 + (j >> 9)) & 255);
  }
  return h;
}

uint32_t FileChecksum(const std::filesystem::path& path, uint64_t* size) {
  std::ifstream in(path, std::ios::binary);
  uint32_t h = 0;
  *size = 0;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i)
      h = h * 31 + static_cast<unsigned char>(buffer[i]);
    *size += static_cast<uint64_t>(in.gcount());
  }
  return h;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The JSON a "[saves] NAME " line of the log carries; null when missing.
nlohmann::json Reported(const std::string& log, const std::string& name) {
  const std::string prefix = "[saves] " + name + " ";
  const size_t at = log.find(prefix);
  if (at == std::string::npos)
    return nullptr;
  // The shell logs the line as CM: "TEXT" - URL:LINE.
  const size_t end = log.rfind("\" - ", log.find('\n', at));
  if (end == std::string::npos || end < at)
    return nullptr;
  return nlohmann::json::parse(
      log.substr(at + prefix.size(), end - at - prefix.size()), nullptr, false);
}

// Whether `text` holds a run of 64 lowercase hex digits, as a key is written.
bool HasKeyLikeRun(const std::string& text) {
  size_t run = 0;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    run = hex ? run + 1 : 0;
    if (run >= 64)
      return true;
  }
  return false;
}

bool HasTemporaryFiles(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".tsq-") != std::string::npos)
      return true;
  }
  return false;
}

TEST(TessaryLargeSaveTest, LargeSavesAnswerAsSmallOnesAndLandWhole) {
  const uint64_t kSize =
      tsq_testing::SoakSize(uint64_t{64} << 20, uint64_t{1} << 30);
  tsq_testing::TessaryProcess tessary(TSQ_TESSARY_PATH, TSQ_SOURCE_DIR);
  const std::filesystem::path profile = tessary.profile();
  const std::filesystem::path folder = profile / "files";
  for (const char* name :
       {"saved-small", "saved-large", "big-fetch", "big-xhr", "cut"}) {
    Write(folder / name, "old");
  }
  FolderServer site((profile / "app").string());
  ASSERT_GT(site.port(), 0);
  std::string page = Fill(kApp, "FOLDER", nlohmann::json(folder).dump());
  page = Fill(page, "LARGE", std::to_string(1 << 20));
  page = Fill(page, "SIZE", std::to_string(kSize));
  Write(profile / "app/app.html", page);
  const nlohmann::json settings = {{"enable_dev_mode_7E19F4A6", true},
                                   {"verbose-logging", true},
                                   {"url", site.origin() + "/app.html"}};
  Write(profile / "config/Vantor/Tessary/settings.json", settings.dump());

  ASSERT_TRUE(tessary.Launch({}));
  // The cut save's document has started over: the old file is whole and no
  // temporary file is left once the engine has seen the connection go.
  const bool cut_seen = tsq_testing::WaitUntil(
      [&] {
        return std::filesystem::exists(folder / "after-cut") &&
               !HasTemporaryFiles(folder);
      },
      std::chrono::minutes(5));
  EXPECT_TRUE(cut_seen);
  EXPECT_EQ(ReadAll(folder / "cut"), "old");
  Write(folder / "go", "");
  if (tessary.WaitForExit(120) != 0) {
    kill(tessary.pid(), SIGTERM);
    tessary.WaitForExit(60);
    FAIL() << "the web app did not close the shell:\n" << tessary.Log();
  }
  const std::string log = tessary.Log();

  const nlohmann::json table = Reported(log, "table");
  ASSERT_TRUE(table.is_array()) << log;
  for (const nlohmann::json& row : table) {
    SCOPED_TRACE(row[0].get<std::string>());
    EXPECT_EQ(row[1], row[2]);
  }
  EXPECT_EQ(ReadAll(folder / "saved-large").size(), 3u + (1u << 20));
  EXPECT_EQ(ReadAll(folder / "created-large").size(), 3u + (1u << 20));

  EXPECT_EQ(Reported(log, "fetch"),
            nlohmann::json({204, "text/json", "{\"success\":true}"}));
  const nlohmann::json xhr = Reported(log, "xhr");
  ASSERT_TRUE(xhr.is_array()) << log;
  EXPECT_EQ(xhr[0], 204);
  EXPECT_EQ(xhr[3], "{\"success\":true}");
  for (const char* name : {"big-fetch", "big-xhr"}) {
    SCOPED_TRACE(name);
    uint64_t size = 0;
    const uint32_t checksum = FileChecksum(folder / name, &size);
    EXPECT_EQ(size, kSize);
    EXPECT_EQ(checksum, PatternChecksum(kSize));
  }
  // No key of the upload route reaches the log.
  EXPECT_FALSE(HasKeyLikeRun(log));
}

}  // namespace
