/*
 * Asks a ServerManager for the URL of a file on disk and then usually fetches that URL over a real
 * local connection, so both the returned text and the bytes served are checked. Files live in a
 * temporary folder of each test, and the port cut out of a URL stands for the identity of the
 * server behind it. A manager whose servers can be made to find no port covers the failed start,
 * and the last test hands an unchanged URL to a separate curl process.
 */
#include "shell/http_server/server_manager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/mongoose/test/http_test_client.h"
#include "shell/core/test/log_capture.h"
#include "shell/http_server/mongoose_wrapper.h"
#include "shell/http_server/preview_server.h"
#include "testing/temporary_folder.h"

extern char** environ;

namespace tsq_shell::http_server {
namespace {

using tsq_mongoose::test::Fetch;
using tsq_mongoose::test::HttpResult;

// "http://localhost:PORT/name" as a URL the test client can reach without
// name lookup.
std::string Reachable(const std::string& url) {
  const std::string kPrefix = "http://localhost:";
  // With a start position of 0, rfind matches at the very beginning or not at all. A mismatch is
  // recorded and the function carries on, because it has to return a string.
  EXPECT_EQ(0u, url.rfind(kPrefix, 0)) << url;
  return "http://127.0.0.1:" + url.substr(kPrefix.size());
}

std::string PortOf(const std::string& url) {
  size_t start = url.find(':', 5) + 1;
  return url.substr(start, url.find('/', start) - start);
}

TEST(ServerManagerTest, RefusesMissingArgumentsAndUnusablePaths) {
  core::test::LogCapture log;
  ServerManager manager;
  // A marker value: a refused call must leave the caller's string as it was, which is checked once
  // after all the refusals.
  std::string url = "unchanged";
  EXPECT_FALSE(manager.GetServerForFile("/tmp/a.html", nullptr));
  EXPECT_FALSE(manager.GetServerForFile(nullptr, &url));
  EXPECT_FALSE(manager.GetServerForFile("", &url));
  EXPECT_NE(std::string::npos,
            log.Text().find("Invalid parameters in GetServerForFile()"));

  const char* kUnusable[] = {
      "page.html",           // no folder part
      "/page.html",          // the folder part is empty
      "/tmp/folder",         // no "." in the name: taken as a folder
      "/tmp/folder/",        // empty name
      "/tmp/dotted.d/name",  // a "." in the folder does not count
  };
  for (const char* path : kUnusable) {
    EXPECT_FALSE(manager.GetServerForFile(path, &url)) << path;
    // The path is part of the text searched for, so a message logged for an earlier entry of the
    // list cannot satisfy a later one.
    EXPECT_NE(std::string::npos,
              log.Text().find(std::string("Invalid file path in "
                                          "GetServerForFile() - ") +
                              path))
        << path;
  }
  EXPECT_EQ("unchanged", url);
}

TEST(ServerManagerTest, OneServerPerFolderServingOnlyItsOwnFiles) {
  tsq_testing::TemporaryFolder tree;
  ASSERT_FALSE(tree.path().empty());
  std::string first = tree.Write("one/first.html", "<p>first</p>");
  std::string second = tree.Write("one/second.css", "p{}");
  std::string other = tree.Write("two/other.html", "<p>other</p>");
  tree.Write("one/sub/deep.html", "<p>deep</p>");
  ServerManager manager;

  std::string first_url, second_url, other_url, deep_url;
  ASSERT_TRUE(manager.GetServerForFile(first.c_str(), &first_url));
  ASSERT_TRUE(manager.GetServerForFile(second.c_str(), &second_url));
  ASSERT_TRUE(manager.GetServerForFile(other.c_str(), &other_url));
  // Servers running at the same time listen on different ports, so an equal port means the same
  // server and a different port means another one.
  EXPECT_EQ(PortOf(first_url), PortOf(second_url));
  EXPECT_NE(PortOf(first_url), PortOf(other_url));
  EXPECT_EQ("http://localhost:" + PortOf(first_url) + "/first.html", first_url);
  EXPECT_EQ("http://localhost:" + PortOf(other_url) + "/other.html", other_url);
  // A file below the folder gets its own folder's server and only its name.
  std::string deep = tree.Path("one/sub/deep.html");
  ASSERT_TRUE(manager.GetServerForFile(deep.c_str(), &deep_url));
  EXPECT_NE(PortOf(first_url), PortOf(deep_url));
  EXPECT_EQ("http://localhost:" + PortOf(deep_url) + "/deep.html", deep_url);

  // The fetches come after all the servers have started, which shows that a later folder's server
  // does not disturb an earlier one.
  EXPECT_EQ("<p>first</p>", Fetch({.url = Reachable(first_url)}).body);
  EXPECT_EQ("p{}", Fetch({.url = Reachable(second_url)}).body);
  EXPECT_EQ("<p>other</p>", Fetch({.url = Reachable(other_url)}).body);
  EXPECT_EQ("<p>deep</p>", Fetch({.url = Reachable(deep_url)}).body);
  // The second folder's server does not hand out the first folder's files.
  std::string wrong = "http://127.0.0.1:" + PortOf(other_url) + "/first.html";
  // A 404 status also shows that this server is up and answering; a refused connection would not
  // prove that the file is kept back.
  EXPECT_EQ(404, Fetch({.url = wrong}).status);

  // Folders are compared as text: another spelling is another server.
  std::string spelled = tree.Path("one/./first.html");
  std::string spelled_url;
  ASSERT_TRUE(manager.GetServerForFile(spelled.c_str(), &spelled_url));
  EXPECT_NE(PortOf(first_url), PortOf(spelled_url));
  // The same folder keeps its port for the life of the manager.
  std::string again;
  ASSERT_TRUE(manager.GetServerForFile(first.c_str(), &again));
  EXPECT_EQ(first_url, again);
}

TEST(ServerManagerTest, ConcurrentRequestsForOneFolderStartOneServer) {
  tsq_testing::TemporaryFolder tree;
  ASSERT_FALSE(tree.path().empty());
  std::string file = tree.Write("doc/page.html", "x");
  ServerManager manager;
  // Sized before the threads start and never resized, so each thread's reference stays valid. Each
  // thread writes only its own element, so the strings need no lock.
  std::vector<std::string> urls(8);
  std::vector<std::thread> threads;
  for (std::string& url : urls) {
    threads.emplace_back([&manager, &file, &url] {
      EXPECT_TRUE(manager.GetServerForFile(file.c_str(), &url));
    });
  }
  // The joins must come before the URLs are read, as they make the threads' writes visible here.
  for (std::thread& thread : threads)
    thread.join();
  // The set drops duplicates: eight equal URLs leave one entry, while a second server on another
  // port would leave two.
  EXPECT_EQ(1u, std::set<std::string>(urls.begin(), urls.end()).size());
}

// Hands out servers that fail to find a port until told otherwise.
class FlakyManager : public ServerManager {
 public:
  class NoPortServer : public PreviewServer {
   public:
    // The wrapper is the real one, so the port lookup is the only thing that differs from a normal
    // server.
    NoPortServer() : PreviewServer(std::make_unique<MongooseWrapper>()) {}
    int GetAvailablePort() override { return -1; }
  };

  std::unique_ptr<PreviewServer> CreateServer() override {
    // Counts failed attempts too, so a test can tell a fresh server from a reused one.
    ++created;
    if (fail)
      return std::make_unique<NoPortServer>();
    return ServerManager::CreateServer();
  }

  bool fail = true;
  int created = 0;
};

TEST(ServerManagerTest, FailedStartIsForgottenSoALaterRequestRetries) {
  tsq_testing::TemporaryFolder tree;
  ASSERT_FALSE(tree.path().empty());
  std::string file = tree.Write("doc/page.html", "<p>retry</p>");
  FlakyManager manager;
  std::string url = "unchanged";
  EXPECT_FALSE(manager.GetServerForFile(file.c_str(), &url));
  EXPECT_EQ("unchanged", url);
  manager.fail = false;
  ASSERT_TRUE(manager.GetServerForFile(file.c_str(), &url));
  // One creation for the failed request and one for the retry. A count of 1 would mean that the
  // failed server had been kept and asked again.
  EXPECT_EQ(2, manager.created);
  EXPECT_EQ("<p>retry</p>", Fetch({.url = Reachable(url)}).body);
}

TEST(ServerManagerTest, DestructorStopsEveryServer) {
  tsq_testing::TemporaryFolder tree;
  ASSERT_FALSE(tree.path().empty());
  std::vector<std::string> urls;
  std::vector<std::string> contents;
  {
    // The inner scope ends the manager's life before the final loop, while the temporary folder
    // and its files still exist. A fetch that fails there is therefore due to the stopped server
    // and not to a missing file.
    ServerManager manager;
    for (const char* name : {"a/x.html", "b/x.html", "c/x.html"}) {
      // Unique to this test, so that a server of a test running beside this
      // one that gets a freed port cannot pass for these.
      contents.push_back(tree.Path(name));
      std::string url;
      ASSERT_TRUE(manager.GetServerForFile(
          tree.Write(name, contents.back()).c_str(), &url));
      urls.push_back(Reachable(url));
      // Proves that the server did answer; without this, the mismatch expected after the
      // destruction would show nothing.
      ASSERT_EQ(contents.back(), Fetch({.url = urls.back()}).body);
    }
  }
  for (size_t i = 0; i < urls.size(); ++i)
    EXPECT_NE(contents[i], Fetch({.url = urls[i]}).body) << urls[i];
}

// Runs the curl program on |url| and returns what it printed (headers, then
// the body).
std::string RunCurl(const std::string& url) {
  int pipe_fds[2];
  // Both ends close by themselves when the child starts curl. The duplicate made on standard
  // output does not inherit the flag, so it is the one end that curl keeps.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0)
    return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  // No shell is involved, so the "*" reaches curl as it stands and turns off proxies for every
  // host. The time limit of 10 seconds keeps a server that hangs from blocking the test for ever.
  std::vector<std::string> args = {"curl",      "--silent",  "--show-error",
                                   "--noproxy", "*",         "--max-time",
                                   "10",        "--include", url};
  // These pointers lead into the strings of args, which must stay alive and unchanged until the
  // spawn. The null entry added at the end marks the end of the list.
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned =
      posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to be closed before reading, or the read would never see the end of
  // the output and the loop would hang.
  close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t count = 0;
  while (spawned == 0 &&
         (count = read(pipe_fds[0], buffer, sizeof(buffer))) > 0)
    output.append(buffer, static_cast<size_t>(count));
  close(pipe_fds[0]);
  // The child is reaped only after its output is drained; waiting first could deadlock once the
  // pipe is full. Its exit status is not used, since callers judge the output, which is empty if
  // the spawn failed.
  if (spawned == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return output;
}

TEST(ServerManagerTest, EndToEndWithTheCurlProgram) {
  tsq_testing::TemporaryFolder tree;
  ASSERT_FALSE(tree.path().empty());
  std::string file = tree.Write("doc/preview.html", "<h1>preview</h1>");
  ServerManager manager;
  std::string url;
  ASSERT_TRUE(manager.GetServerForFile(file.c_str(), &url));
  // The URL as handed to a browser, "localhost" included.
  std::string output = RunCurl(url);
  EXPECT_EQ(0u, output.rfind("HTTP/1.1 200", 0)) << output;
  EXPECT_NE(std::string::npos,
            output.find("Cache-Control: no-cache, no-store, must-revalidate"))
      << output;
  // The blank line that ends the headers is part of the search, so the body must begin with the
  // file's content.
  EXPECT_NE(std::string::npos, output.find("\r\n\r\n<h1>preview</h1>"))
      << output;
}

}  // namespace
}  // namespace tsq_shell::http_server
