/*
 * Runs directory serving end to end: the fixture builds a temporary tree, Serve() starts a server
 * whose handler passes each request to mg_http_serve_dir, and Request() fetches a target and
 * returns the answer for checking. Serve() has to come before the first Request(), which takes the
 * server's origin. Tests may change the tree while the server runs, since the handler looks files
 * up per request. The secret file beside the root shows whether an answer reached outside the
 * folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/mongoose/mongoose.h"
#include "platform/mongoose/test/http_test_client.h"
#include "platform/mongoose/test/polled_server.h"

namespace {

namespace fs = std::filesystem;
using tsq_mongoose::test::Fetch;
using tsq_mongoose::test::HttpRequest;
using tsq_mongoose::test::HttpResult;
using tsq_mongoose::test::PolledServer;

// Both lines end in CRLF because the server appends its own header lines straight after this text;
// without the last one, "X-Extra: yes" would run into "Content-Type".
constexpr char kExtraHeaders[] = "Cache-Control: no-store\r\nX-Extra: yes\r\n";
constexpr char kSecret[] = "outside the served folder";

// The parent folders are made first, as an ofstream does not create them. The stream is a
// temporary, so it is flushed and closed at the end of the statement, before a later request reads
// the file.
void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A temporary tree: |root_| is served; |secret.txt| lies beside it.
class ServeDirTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "tsq-serve-dir-XXXXXX").string();
    // mkdtemp replaces the X's inside |pattern| itself, so |base_| can be taken from it only after
    // this call.
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    base_ = pattern;
    root_ = base_ / "root";
    WriteFile(base_ / "secret.txt", kSecret);
    WriteFile(root_ / "index.html", "<p>home</p>");
    WriteFile(root_ / "sub" / "index.html", "<p>sub</p>");
    fs::create_directories(root_ / "empty");
    // At 100 bytes this file is far below the 64 KiB limit for in-memory bodies, so a GET normally
    // reads it whole, while a HEAD request still hands over the open file.
    WriteFile(root_ / "media.mp4", Digits(100));
    WriteFile(root_ / "blank.txt", "");
  }

  void TearDown() override {
    // The server goes first, so that no request is handled while the tree is being deleted. The
    // error_code overload below keeps a failed removal from throwing.
    server_.reset();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // The byte at offset i is the digit i % 10, so a slice shows where it came from: the last five
  // bytes of Digits(100), offsets 95 to 99, are "56789".
  static std::string Digits(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
      text.push_back(static_cast<char>('0' + i % 10));
    return text;
  }

  // The root is kept in a member because the handler runs after this function has returned, and
  // |opts.root_dir| only points into that string.
  void Serve(std::string root) {
    root_dir_ = std::move(root);
    server_ = std::make_unique<PolledServer>(
        [this](mg_connection* c, mg_http_message* hm) {
          mg_http_serve_opts opts{};
          opts.root_dir = root_dir_.c_str();
          opts.extra_headers = kExtraHeaders;
          mg_http_serve_dir(c, hm, &opts);
        });
    ASSERT_TRUE(server_->Start());
  }

  // Callers put the bare target in |url|; it is moved to |target| here and |url| becomes the
  // server's origin plus "/". The traversal tests need the target to arrive as written:
  // "/../secret.txt" shortened to "/secret.txt" on the way would give 404, not the expected 400.
  HttpResult Request(HttpRequest request) {
    std::string target = request.url;
    request.url = server_->origin() + "/";
    if (!target.empty())
      request.target = target;
    return Fetch(request);
  }
  HttpResult Request(const std::string& target) {
    return Request(HttpRequest{.url = target});
  }

  fs::path base_;
  fs::path root_;
  std::string root_dir_;
  // Declared after |root_dir_|, so it is also destroyed before the string its handler reads.
  std::unique_ptr<PolledServer> server_;
};

struct TypeCase {
  const char* name;
  const char* type;
};

TEST_F(ServeDirTest, ServesFilesWithTheirTypes) {
  // The upper-case names check that the extension is matched without regard to case, and the last
  // rows that an unknown or absent extension falls back to a plain byte stream.
  const TypeCase kCases[] = {
      {"page.html", "text/html; charset=utf-8"},
      {"PAGE.HTM", "text/html; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"data.json", "application/json"},
      {"logo.svg", "image/svg+xml"},
      {"photo.JPG", "image/jpeg"},
      {"pic.png", "image/png"},
      {"clip.webm", "video/webm"},
      {"song.mp3", "audio/mpeg"},
      {"font.woff2", "font/woff2"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"archive.unknown", "application/octet-stream"},
      {"no-extension", "application/octet-stream"},
      {"my file.html", "text/html; charset=utf-8"},
  };
  for (const TypeCase& c : kCases)
    WriteFile(root_ / c.name, std::string("content of ") + c.name);
  Serve(root_.string());
  for (const TypeCase& c : kCases) {
    std::string target = "/";
    // The file on disk has a real space, which cannot stand in a request line, so "my file.html"
    // is asked for as "/my%20file.html".
    for (char ch : std::string(c.name))
      target += ch == ' ' ? std::string("%20") : std::string(1, ch);
    HttpResult result = Request(target);
    ASSERT_TRUE(result.answered) << c.name;
    EXPECT_EQ(200, result.status) << c.name;
    EXPECT_EQ(std::string("content of ") + c.name, result.body) << c.name;
    EXPECT_EQ(c.type, result.Header("Content-Type")) << c.name;
    EXPECT_EQ("no-store", result.Header("Cache-Control")) << c.name;
    EXPECT_EQ("bytes", result.Header("Accept-Ranges")) << c.name;
  }
}

struct StatusCase {
  const char* target;
  long status;
  const char* body;  // Null: any body.
};

TEST_F(ServeDirTest, FoldersMissingFilesAndMethods) {
  Serve(root_.string());
  // "/./sub/./" comes down to the segment "sub", and its final slash selects the folder's index.
  // "/index.html/" does open the file, but the final slash then turns the answer into 404.
  const StatusCase kCases[] = {
      {"/", 200, "<p>home</p>"},
      {"/sub/", 200, "<p>sub</p>"},
      {"/sub/index.html", 200, "<p>sub</p>"},
      {"/./sub/./", 200, "<p>sub</p>"},
      {"/blank.txt", 200, ""},
      // No listings: a folder without an index is not found.
      {"/empty/", 404, nullptr},
      {"/missing.html", 404, nullptr},
      {"/index.html/", 404, nullptr},
      {"/sub/missing/", 404, nullptr},
  };
  for (const StatusCase& c : kCases) {
    HttpResult result = Request(c.target);
    ASSERT_TRUE(result.answered) << c.target;
    EXPECT_EQ(c.status, result.status) << c.target;
    if (c.body) {
      EXPECT_EQ(c.body, result.body) << c.target;
    }
    // The extra header lines go on every answer, errors included.
    EXPECT_EQ("yes", result.Header("X-Extra")) << c.target;
  }
}

TEST_F(ServeDirTest, FolderWithoutSlashIsRedirectedToItsSlash) {
  Serve(root_.string());
  HttpResult result = Request("/sub");
  ASSERT_TRUE(result.answered);
  EXPECT_EQ(301, result.status);
  EXPECT_EQ("/sub/", result.Header("Location"));
  EXPECT_EQ("yes", result.Header("X-Extra"));

  // The folder is made while the server is running and is found all the same. Its name is decoded
  // for the lookup and encoded again for the Location header.
  WriteFile(root_ / "a b" / "index.html", "spaced");
  result = Request("/a%20b");
  EXPECT_EQ(301, result.status);
  EXPECT_EQ("/a%20b/", result.Header("Location"));
  // A path that starts with two slashes must not become a redirect to
  // another host.
  result = Request("//sub");
  EXPECT_EQ(301, result.status);
  // The header is built from the split segments, not from the raw target; the empty segment
  // between the two slashes was dropped, which leaves just "sub".
  EXPECT_EQ("/sub/", result.Header("Location"));
}

TEST_F(ServeDirTest, OnlyGetAndHead) {
  Serve(root_.string());
  // The target exists, so the 405 can come only from the method, which is checked before the path.
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    HttpResult result =
        Request(HttpRequest{.url = "/index.html", .method = method});
    ASSERT_TRUE(result.answered) << method;
    EXPECT_EQ(405, result.status) << method;
    EXPECT_EQ("GET, HEAD", result.Header("Allow")) << method;
    EXPECT_EQ("yes", result.Header("X-Extra")) << method;
  }
  HttpResult head = Request(HttpRequest{.url = "/media.mp4", .method = "HEAD"});
  ASSERT_TRUE(head.answered);
  EXPECT_EQ(200, head.status);
  // The length is that of the file, although no body is sent.
  EXPECT_EQ("100", head.Header("Content-Length"));
  EXPECT_EQ("video/mp4", head.Header("Content-Type"));
  EXPECT_EQ("", head.body);
}

TEST_F(ServeDirTest, TraversalNeverLeavesTheFolder) {
  Serve(root_.string());
  // The two statuses tell where a path stopped. 400 means SplitRequestPath refused it before any
  // file was looked up: "/sub%2f..%2f..%2fsecret.txt" decodes to "/sub/../../secret.txt" and has a
  // ".." segment. 404 means the path was accepted as literal names and no such file was found.
  const StatusCase kCases[] = {
      {"/../secret.txt", 400, nullptr},
      {"/sub/../../secret.txt", 400, nullptr},
      {"/%2e%2e/secret.txt", 400, nullptr},
      {"/%2E%2E/secret.txt", 400, nullptr},
      {"/.%2e/secret.txt", 400, nullptr},
      {"/sub%2f..%2f..%2fsecret.txt", 400, nullptr},
      {"/..%2fsecret.txt", 400, nullptr},
      // Decoded once only: these are literal (missing) names in the folder.
      {"/%252e%252e/secret.txt", 404, nullptr},
      {"/%252e%252e%252fsecret.txt", 404, nullptr},
      // A backslash is part of a Linux file name, not a separator.
      {"/..\\secret.txt", 404, nullptr},
      {"/..%5csecret.txt", 404, nullptr},
      {"/..%5c..%5csecret.txt", 404, nullptr},
      {"/index.html%00.txt", 400, nullptr},
      {"/%00", 400, nullptr},
      {"/%zz", 400, nullptr},
      {"/%", 400, nullptr},
      {"secret.txt", 400, nullptr},
  };
  for (const StatusCase& c : kCases) {
    HttpResult result = Request(c.target);
    ASSERT_TRUE(result.answered) << c.target;
    EXPECT_EQ(c.status, result.status) << c.target;
    EXPECT_EQ(std::string::npos, result.body.find(kSecret)) << c.target;
    EXPECT_EQ("yes", result.Header("X-Extra")) << c.target;
  }
}

TEST_F(ServeDirTest, LinksAreFollowedOnlyInsideTheFolder) {
  fs::create_symlink(base_ / "secret.txt", root_ / "out-file.txt");
  fs::create_directory_symlink(base_, root_ / "out-dir");
  // This link stays within the root and must work, so refusing all links would fail the test.
  fs::create_symlink(root_ / "sub" / "index.html", root_ / "in-link.html");
  Serve(root_.string());
  // One target is itself a link; the other passes through a linked folder on the way to an
  // ordinary file.
  for (const char* target : {"/out-file.txt", "/out-dir/secret.txt"}) {
    HttpResult result = Request(target);
    ASSERT_TRUE(result.answered) << target;
    EXPECT_EQ(404, result.status) << target;
    EXPECT_EQ(std::string::npos, result.body.find(kSecret)) << target;
  }
  HttpResult inside = Request("/in-link.html");
  EXPECT_EQ(200, inside.status);
  EXPECT_EQ("<p>sub</p>", inside.body);
}

TEST_F(ServeDirTest, RootThroughALinkIsServed) {
  fs::create_directory_symlink(root_, base_ / "root-link");
  // The confinement applies to links below the root; the root path itself may be a link.
  Serve((base_ / "root-link").string());
  EXPECT_EQ("<p>sub</p>", Request("/sub/index.html").body);
}

TEST_F(ServeDirTest, SpecialFilesAreNotServed) {
  // The name ends in ".html" so that only the file's type, not its extension, can be the reason
  // for the refusal.
  ASSERT_EQ(0, mkfifo((root_ / "pipe.html").c_str(), 0600));
  Serve(root_.string());
  // A FIFO without a writer would block a reader for ever; it is refused
  // and the server goes on serving.
  HttpResult result = Request("/pipe.html");
  ASSERT_TRUE(result.answered);
  EXPECT_EQ(404, result.status);
  EXPECT_EQ(200, Request("/index.html").status);
}

TEST_F(ServeDirTest, EmptyRootServesNothing) {
  // The working folder holds a file; an empty root must not reach it.
  fs::path previous = fs::current_path();
  // The working folder belongs to the whole process. It is put back right after the request and
  // before the assertions, because a failing ASSERT would leave the test at once and TearDown
  // deletes this folder.
  fs::current_path(base_);
  Serve("");
  HttpResult result = Request("/secret.txt");
  fs::current_path(previous);
  ASSERT_TRUE(result.answered);
  EXPECT_EQ(404, result.status);
  EXPECT_EQ(std::string::npos, result.body.find(kSecret));
  EXPECT_EQ("yes", result.Header("X-Extra"));
}

// The server keeps the folder it opened between requests; whatever happens
// at the root path since is what the next request sees.
TEST_F(ServeDirTest, EachRequestServesTheFolderNowAtTheRoot) {
  Serve(root_.string());
  // This first request makes the server open the folder and keep it, which the later steps depend
  // on.
  ASSERT_EQ("<p>home</p>", Request("/index.html").body);
  // Moved away, with the secret's folder linked in its place.
  fs::rename(root_, base_ / "moved");
  EXPECT_EQ(404, Request("/index.html").status);
  fs::create_directory_symlink(base_, root_);
  // The secret is expected here: the root path now leads to |base_|, so the file lies inside the
  // served folder.
  EXPECT_EQ(kSecret, Request("/secret.txt").body);
  // Removes only the link, not the folder it points to.
  fs::remove(root_);
  // A new folder of the same name.
  WriteFile(root_ / "index.html", "<p>new</p>");
  EXPECT_EQ("<p>new</p>", Request("/index.html").body);
  // "sub" exists only in the folder that was moved away, so finding it would mean the old folder
  // was still in use.
  EXPECT_EQ(404, Request("/sub/index.html").status);
  fs::remove_all(root_);
  EXPECT_EQ(404, Request("/index.html").status);
}

TEST_F(ServeDirTest, MissingRootServesNothing) {
  Serve((base_ / "gone").string());
  EXPECT_EQ(404, Request("/index.html").status);
}

struct RangeCase {
  const char* range;
  long status;
  const char* content_range;
  std::string body;
};

TEST_F(ServeDirTest, SingleByteRangesForSeeking) {
  Serve(root_.string());
  const std::string all = Digits(100);
  // The file's last byte is at offset 99. "-5" asks for the final five bytes, 95 to 99, and
  // "95-500" is cut to the same range. "100-" starts just past the end and gives 416. A list of
  // ranges, a reversed range and an unknown unit are ignored, so the whole file comes back with
  // 200.
  const RangeCase kCases[] = {
      {"bytes=0-9", 206, "bytes 0-9/100", all.substr(0, 10)},
      {"bytes=90-", 206, "bytes 90-99/100", all.substr(90)},
      {"bytes=-5", 206, "bytes 95-99/100", all.substr(95)},
      {"bytes=95-500", 206, "bytes 95-99/100", all.substr(95)},
      {"bytes=100-", 416, "bytes */100", ""},
      {"bytes=0-1,5-6", 200, "", all},
      {"bytes=9-3", 200, "", all},
      {"pages=1-2", 200, "", all},
  };
  for (const RangeCase& c : kCases) {
    HttpResult result = Request(HttpRequest{
        .url = "/media.mp4", .headers = {std::string("Range: ") + c.range}});
    ASSERT_TRUE(result.answered) << c.range;
    EXPECT_EQ(c.status, result.status) << c.range;
    EXPECT_EQ(c.content_range, result.Header("Content-Range")) << c.range;
    // A 416 carries a short text message as its body, so the empty |body| of that row is not
    // compared.
    if (c.status != 416) {
      EXPECT_EQ(c.body, result.body) << c.range;
    }
    EXPECT_EQ("yes", result.Header("X-Extra")) << c.range;
  }
  HttpResult empty =
      Request(HttpRequest{.url = "/blank.txt", .headers = {"Range: bytes=0-"}});
  // An empty file has no byte at offset 0, so even "0-" cannot be satisfied.
  EXPECT_EQ(416, empty.status);
  EXPECT_EQ("bytes */0", empty.Header("Content-Range"));
}

TEST_F(ServeDirTest, HeadOfARangeGivesItsLength) {
  Serve(root_.string());
  HttpResult result = Request(HttpRequest{.url = "/media.mp4",
                                          .method = "HEAD",
                                          .headers = {"Range: bytes=10-19"}});
  ASSERT_TRUE(result.answered);
  EXPECT_EQ(206, result.status);
  // Both ends of the range count: 19 - 10 + 1 = 10, not the file's full 100.
  EXPECT_EQ("10", result.Header("Content-Length"));
  EXPECT_EQ("bytes 10-19/100", result.Header("Content-Range"));
  EXPECT_EQ("", result.body);
}

}  // namespace
