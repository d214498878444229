/*
 * Checks the file handler's statuses, headers and body bytes, for the greater part against real
 * files in a temporary folder. Stream takes a handler through open, headers, skip and reads, and
 * gathers the outcome in a Streamed for the test to compare. With a QueuedReadHandler the posted
 * tasks wait in `pending` and run on the test's own thread, so the order of steps is fixed. Two
 * tests use the plain handler on the engine's threads instead, to cover the real hand-over between
 * the IO and file threads.
 */
#include "shell/resource_handler/file_read_resource_handler.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cef/engine/task_environment.h"
#include "shell/core/test/fake_file_service.h"
#include "shell/core/test/log_capture.h"
#include "shell/resource_handler/test/resource_handler_driver.h"
#include "testing/unix_socket.h"

namespace tsq_shell {
namespace {

using test::MakeRequest;
using test::MemoryFileIOManager;
using ::testing::HasSubstr;

// Existence, size and times of real files; everything else in memory. As
// the shell's own file service, anything but a folder counts as a file.
class DiskFileIOManager : public MemoryFileIOManager {
 public:
  // Makes GetFileTimes alone fail, so a test can reach the 500 for a file that exists, has a size
  // and can be opened.
  bool times_fail = false;

  bool FileExists(const char* path) override {
    // stat follows symbolic links, so a link counts as whatever it points to. A FIFO, a socket or
    // a device passes as well, which takes such a path past the handler's 404 and on to the
    // attempt to open it.
    struct stat info;
    return path && stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
  }
  bool GetFileSize(const char* path, uint64_t* size) override {
    struct stat info;
    if (!FileExists(path) || stat(path, &info) != 0)
      return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
  }
  bool GetFileTimes(const char* path,
                    uint64_t* creation,
                    uint64_t* modification) override {
    // st_mtime is in seconds while the handler expects milliseconds, hence the factor of 1000
    // below. The creation time is a plain copy, since the handler fetches it but does not use it.
    struct stat info;
    if (times_fail || !FileExists(path) || stat(path, &info) != 0)
      return false;
    *modification = static_cast<uint64_t>(info.st_mtime) * 1000;
    *creation = *modification;
    return true;
  }

 protected:
  ~DiskFileIOManager() override = default;
};

// Keeps the posted read so the test runs it, as the file thread would,
// after Read has returned.
class QueuedReadHandler : public FileReadResourceHandler {
 public:
  QueuedReadHandler(scoped_refptr<file_io::FileIOManagerBase> manager,
                    const char* path)
      : FileReadResourceHandler(std::move(manager), path) {}

  // Holds one task at a time, first the open and then each read. A new post replaces the old task,
  // so the waiting one must be run before the handler is driven further. Running it through
  // std::move leaves it empty, which is why testing it tells whether work is waiting.
  base::OnceClosure pending;
  bool refuse_posts = false;

  bool PostTask(base::OnceClosure task) override {
    if (refuse_posts)
      return false;
    pending = std::move(task);
    return true;
  }

 private:
  ~QueuedReadHandler() override = default;
};

// Completes a read; the test waits for it.
class WaitableReadCallback : public CefResourceReadCallback {
 public:
  void Continue(int bytes_read) override {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = bytes_read;
    done_ = true;
    cv_.notify_all();
  }
  // The value given to Continue, INT_MIN when none came in time.
  int Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers a Continue that came before the wait as well as a spurious wake-up.
    // When nothing comes within 10 seconds the result is INT_MIN, which Stream takes as an error
    // because it is negative, so a lost callback ends the loop instead of hanging it.
    cv_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; });
    return done_ ? value_ : INT_MIN;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  int value_ = 0;

  IMPLEMENT_REFCOUNTING(WaitableReadCallback);
};

// One complete answer as the engine would receive it. response_length starts at -1 because 0 is a
// valid length: an answer that never set it cannot pass for an empty one.
struct Streamed {
  int status = 0;
  std::string mime_type;
  CefResponse::HeaderMap headers;
  int64_t response_length = -1;
  int64_t skipped = 0;
  std::string body;
  int error = 0;  // a negative read result, 0 when none

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<none>") : it->second.ToString();
  }
  bool HasHeader(const std::string& name) const {
    return headers.find(name) != headers.end();
  }
};

// Runs the open that the handler posted to the file thread (at once for a
// queued handler) and waits for it to let the request go on.
void FinishOpen(CefRefPtr<FileReadResourceHandler> handler,
                CefRefPtr<test::WaitableCallback> open_callback) {
  // The cast gives null for a plain handler. Its open already runs on the real file thread, so
  // only the wait below applies to it.
  auto* queued = dynamic_cast<QueuedReadHandler*>(handler.get());
  if (queued && queued->pending)
    std::move(queued->pending).Run();
  EXPECT_TRUE(open_callback->WaitForContinue(std::chrono::seconds(10)));
}

// Drives the handler as the engine does, with one difference that exposes
// overruns: it reads until the handler itself ends the body, whatever the
// announced length, and asks for big blocks.
Streamed Stream(CefRefPtr<FileReadResourceHandler> handler,
                CefRefPtr<CefRequest> request,
                int block = 65536) {
  Streamed out;
  bool handle_request = false;
  CefRefPtr<test::WaitableCallback> open_callback =
      new test::WaitableCallback();
  EXPECT_TRUE(handler->Open(request, handle_request, open_callback));
  EXPECT_FALSE(handle_request);
  FinishOpen(handler, open_callback);
  CefRefPtr<CefResponse> response = CefResponse::Create();
  CefString redirect;
  handler->GetResponseHeaders(response, out.response_length, redirect);
  out.status = response->GetStatus();
  out.mime_type = response->GetMimeType().ToString();
  response->GetHeaderMap(out.headers);
  if (out.status == 206) {
    std::string range = out.Header("Content-Range");
    // From "bytes 250-999/1000" the first six characters are dropped and stoll stops at the dash,
    // which leaves 250. A range that starts at 0 needs no Skip.
    int64_t first = std::stoll(range.substr(6));
    if (first > 0) {
      EXPECT_TRUE(handler->Skip(first, out.skipped, nullptr));
    }
  }
  std::vector<char> buffer(static_cast<size_t>(block));
  // The bound keeps a handler that never ends its body from looping for good. The 1000-byte file
  // read one byte at a time stays far below it.
  for (int reads = 0; reads < 100000; ++reads) {
    CefRefPtr<WaitableReadCallback> callback = new WaitableReadCallback();
    int bytes_read = 0;
    bool more = handler->Read(buffer.data(), block, bytes_read, callback);
    if (!more) {
      if (bytes_read < 0)
        out.error = bytes_read;
      break;
    }
    // The read is still pending. A queued handler's task is run here by hand, a plain handler's
    // runs on the file thread, and Wait collects the count in both cases. A count of 0 is the end
    // of the body.
    if (bytes_read == 0) {
      auto* queued = dynamic_cast<QueuedReadHandler*>(handler.get());
      if (queued && queued->pending)
        std::move(queued->pending).Run();
      bytes_read = callback->Wait();
      if (bytes_read < 0) {
        out.error = bytes_read;
        break;
      }
      if (bytes_read == 0)
        break;
    }
    out.body.append(buffer.data(), static_cast<size_t>(bytes_read));
  }
  return out;
}

class FileReadResourceHandlerTest : public ::testing::Test {
 protected:
  FileReadResourceHandlerTest() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/tsq_read_XXXXXX";
    if (mkdtemp(pattern.data()))
      folder_ = pattern;
    // Gives a, h, o, v, c and so on, repeating after 26 bytes. Neighbouring bytes differ, so a
    // body that starts one byte too early or too late does not match.
    for (int i = 0; i < 1000; ++i)
      content_ += static_cast<char>('a' + (i * 7) % 26);
    data_path_ = Write("data.txt", content_);
  }
  ~FileReadResourceHandlerTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string Write(const std::string& name, const std::string& content) {
    std::string path = folder_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // An empty range sends no Range header at all. That is not the same as an invalid one: the first
  // gives a 200 with the whole file, the second a 416.
  Streamed Get(const std::string& path,
               const std::string& range = "",
               const std::string& method = "GET") {
    CefRequest::HeaderMap headers;
    if (!range.empty())
      headers.insert(std::make_pair(CefString("Range"), CefString(range)));
    return Stream(new QueuedReadHandler(manager_, path.c_str()),
                  MakeRequest("https://velkor-shell/api/file?method=read",
                              method, headers));
  }

  std::string folder_;
  std::string content_;
  std::string data_path_;
  scoped_refptr<DiskFileIOManager> manager_ = new DiskFileIOManager();
};

TEST_F(FileReadResourceHandlerTest, RangesOfAThousandByteFile) {
  struct Case {
    const char* range;
    int status;
    const char* content_range;  // "<none>" when absent
    int64_t first;
    int64_t length;  // of the body; also the Content-Length
  };
  // The range 900-5000 is cut at byte 999 and holds 100 bytes, while 1000 is one past the last
  // byte and gives 416. A list of ranges, a range without a start, a reversed one and an unknown
  // unit give 416 too. Those rows have length 0, so the body expected for them is empty.
  const Case cases[] = {
      {"", 200, "<none>", 0, 1000},
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=100-", 206, "bytes 100-999/1000", 100, 900},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
      {"BYTES=10-19", 206, "bytes 10-19/1000", 10, 10},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=5000-6000", 416, "bytes */1000", 0, 0},
      {"bytes=0-9,20-29", 416, "bytes */1000", 0, 0},
      {"bytes=-500", 416, "bytes */1000", 0, 0},
      {"bytes=50-10", 416, "bytes */1000", 0, 0},
      {"pages=1-2", 416, "bytes */1000", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Streamed answer = Get(data_path_, c.range);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.mime_type, "text/plain");
    EXPECT_EQ(answer.Header("Content-Range"), c.content_range);
    EXPECT_EQ(answer.Header("Accept-Ranges"), "bytes");
    EXPECT_TRUE(answer.HasHeader("Last-Modified"));
    EXPECT_EQ(answer.response_length, c.length);
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(c.length));
    EXPECT_EQ(answer.error, 0);
    EXPECT_EQ(answer.body, content_.substr(static_cast<size_t>(c.first),
                                           static_cast<size_t>(c.length)));
  }
}

// The file goes on for 900 bytes after the range, so its end cannot stop the body; only BodyLimit
// can. Blocks of 7 leave a last read of 2 bytes and blocks of 64 one of 36, a block of 100 ends
// exactly on the limit, and 101 asks for more than the range holds.
TEST_F(FileReadResourceHandlerTest, SmallEngineReadsStillStopAtTheRangeEnd) {
  for (int block : {1, 7, 64, 100, 101}) {
    SCOPED_TRACE(block);
    CefRequest::HeaderMap headers = {{"Range", "bytes=0-99"}};
    Streamed answer = Stream(
        new QueuedReadHandler(manager_, data_path_.c_str()),
        MakeRequest("https://velkor-shell/x.txt", "GET", headers), block);
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(answer.body, content_.substr(0, 100));
  }
}

TEST_F(FileReadResourceHandlerTest, NoBodyWithoutASuccess) {
  std::string missing = folder_ + "/missing.mp4";
  Streamed answer = Get(missing);
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.mime_type, "video/mp4");
  EXPECT_FALSE(answer.HasHeader("Last-Modified"));
  EXPECT_EQ(answer.response_length, 0);
  EXPECT_EQ(answer.body, "");

  // Times that cannot be read: 500, logged, and the open file stays unread.
  manager_->times_fail = true;
  core::test::LogCapture log;
  // OpenFile opens the reader before the times are asked for, so this 500 is given while a working
  // reader exists. The size is not handed out either, as that happens only after both the size and
  // the times were read.
  answer = Get(data_path_);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "");
  EXPECT_THAT(log.Text(),
              HasSubstr("File read request failed to get file size or times "
                        "for " +
                        data_path_));
}

// The file itself exists, so the 500 comes from the null manager alone. OpenFile skips the open,
// and ValidateRequest has to stop before it would call FileExists through the null pointer.
TEST_F(FileReadResourceHandlerTest, MissingManagerAnswers500) {
  core::test::LogCapture log;
  Streamed answer = Stream(new QueuedReadHandler(nullptr, data_path_.c_str()),
                           MakeRequest("https://velkor-shell/x", "GET"));
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "");
  EXPECT_THAT(log.Text(), HasSubstr("Null file manager pointer in read "
                                    "request for " +
                                    data_path_));
}

TEST_F(FileReadResourceHandlerTest, UnreadableFileAnswers500) {
  // A directory exists for stat but cannot be opened as a file stream.
  class DirectoryAsFile : public DiskFileIOManager {
   public:
    bool FileExists(const char* path) override { return path && *path; }
    bool GetFileSize(const char*, uint64_t* size) override {
      *size = 10;
      return true;
    }
    bool GetFileTimes(const char*, uint64_t* c, uint64_t* m) override {
      *c = *m = 0;
      return true;
    }

   private:
    ~DirectoryAsFile() override = default;
  };
  scoped_refptr<DirectoryAsFile> manager = new DirectoryAsFile();
  // Nothing exists on disk under this name, but the manager vouches for it with a size and times.
  // The request therefore gets past the 404 and the size check and fails only at the missing
  // reader.
  Streamed answer =
      Stream(new QueuedReadHandler(manager, (folder_ + "/nothing").c_str()),
             MakeRequest("https://velkor-shell/x", "GET"));
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "");
}

TEST_F(FileReadResourceHandlerTest, MimeTypeOnlyForKnownExtensions) {
  struct Case {
    const char* name;
    const char* mime;
  };
  const Case cases[] = {{"movie.MP4", "video/mp4"},
                        {"page.html", "text/html"},
                        {"blob.xyz", ""},
                        {"noextension", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Streamed answer = Get(Write(c.name, "12345"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.mime_type, c.mime);
    EXPECT_EQ(answer.body, "12345");
  }
}

TEST_F(FileReadResourceHandlerTest, EmptyFileAndHead) {
  // Without a Range header an empty file is a 200 and not a 416. Read sees a file_size_ of 0 and
  // ends the body without posting a task.
  Streamed answer = Get(Write("empty.txt", ""));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Length"), "0");
  EXPECT_EQ(answer.body, "");

  // The Content-Range still describes bytes 10-19, although the length is 0 and Read gives no body
  // for a HEAD request.
  answer = Get(data_path_, "bytes=10-19", "HEAD");
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(answer.Header("Content-Range"), "bytes 10-19/1000");
  EXPECT_EQ(answer.response_length, 0);
  EXPECT_EQ(answer.Header("Content-Length"), "0");
  EXPECT_EQ(answer.body, "");

  answer = Get(data_path_, "", "head");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Length"), "0");
  EXPECT_EQ(answer.body, "");
}

TEST_F(FileReadResourceHandlerTest, ReadArgumentsAndCancel) {
  CefRefPtr<QueuedReadHandler> handler =
      new QueuedReadHandler(manager_, data_path_.c_str());
  bool handle_request = false;
  CefRefPtr<test::WaitableCallback> open = new test::WaitableCallback();
  ASSERT_TRUE(handler->Open(MakeRequest("https://velkor-shell/x", "GET"),
                            handle_request, open));
  FinishOpen(handler, open);
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64_t length = 0;
  CefString redirect;
  handler->GetResponseHeaders(response, length, redirect);
  ASSERT_EQ(response->GetStatus(), 200);

  char buffer[16];
  int bytes_read = 0;
  CefRefPtr<WaitableReadCallback> callback = new WaitableReadCallback();
  {
    core::test::LogCapture log;
    EXPECT_FALSE(handler->Read(nullptr, 16, bytes_read, callback));
    EXPECT_EQ(bytes_read, -4);
    EXPECT_FALSE(handler->Read(buffer, 0, bytes_read, callback));
    EXPECT_EQ(bytes_read, -4);
    EXPECT_FALSE(handler->Read(buffer, 16, bytes_read, nullptr));
    EXPECT_EQ(bytes_read, -4);
    EXPECT_THAT(log.Text(), HasSubstr("Read encountered invalid parameters"));
  }
  // A file thread that refuses the read fails the body instead of hanging.
  handler->refuse_posts = true;
  // The refused read moves neither the reader nor bytes_read_, so the accepted read further down
  // still gets the first bytes of the file.
  EXPECT_FALSE(handler->Read(buffer, 16, bytes_read, callback));
  EXPECT_LT(bytes_read, 0);
  handler->refuse_posts = false;

  EXPECT_TRUE(handler->Read(buffer, 16, bytes_read, callback));
  EXPECT_EQ(bytes_read, 0);
  // Cancel only raises the flag. ReadFile does not look at it, so the queued task keeps its buffer
  // and callback and must be run to complete.
  handler->Cancel();
  EXPECT_TRUE(handler->operation_cancelled());
  // The read posted before the cancel still answers.
  std::move(handler->pending).Run();
  EXPECT_EQ(callback->Wait(), 16);
  EXPECT_EQ(std::string(buffer, 16), content_.substr(0, 16));
  // There are 984 bytes left, but the flag makes Read end the body. The count of 0 marks this as
  // an end and not as an error.
  EXPECT_FALSE(handler->Read(buffer, 16, bytes_read, callback));
  EXPECT_EQ(bytes_read, 0);
}

TEST_F(FileReadResourceHandlerTest, SkipWithoutAReaderFails) {
  CefRefPtr<QueuedReadHandler> handler =
      new QueuedReadHandler(manager_, (folder_ + "/missing").c_str());
  core::test::LogCapture log;
  int64_t skipped = 0;
  // Open was never called here, so no reader exists whatever the path is. The failure shows in the
  // count as well as in the return value.
  EXPECT_FALSE(handler->Skip(10, skipped, nullptr));
  EXPECT_EQ(skipped, -2);
  EXPECT_THAT(log.Text(), HasSubstr("Skip method called prior to the "
                                    "streamreader being initialized."));
}

// The size is 3221226472 bytes, above 2147483647, the largest signed 32-bit value. An offset or a
// total squeezed into an int on the way would give wrong headers or a wrong body.
TEST_F(FileReadResourceHandlerTest, RangesPastTwoGigabytes) {
  // Sparse, so it takes no room on disk.
  const int64_t kSize = (int64_t{3} << 30) + 1000;
  std::string path = folder_ + "/big.bin";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kSize), 0);
  ASSERT_EQ(pwrite(fd, "tail-marker", 11, kSize - 11), 11);
  close(fd);
  const std::string near_end = std::to_string(kSize - 11);
  struct Case {
    std::string range;
    std::string content_range;
    std::string body;
  };
  // The marker is 11 bytes long, so the open range from kSize - 11 returns all of it. The range
  // that ends at kSize - 8 holds 4 bytes, "tail". The last row starts one past the final byte and
  // gets only the total size back.
  const Case cases[] = {
      {"bytes=" + near_end + "-",
       "bytes " + near_end + "-" + std::to_string(kSize - 1) + "/" +
           std::to_string(kSize),
       "tail-marker"},
      {"bytes=" + near_end + "-" + std::to_string(kSize - 8),
       "bytes " + near_end + "-" + std::to_string(kSize - 8) + "/" +
           std::to_string(kSize),
       "tail"},
      {"bytes=" + std::to_string(kSize) + "-",
       "bytes */" + std::to_string(kSize), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Streamed answer = Get(path, c.range);
    EXPECT_EQ(answer.Header("Content-Range"), c.content_range);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(c.body.size()));
  }
}

// The real file thread of the engine serves the reads.
TEST_F(FileReadResourceHandlerTest, ReadsRunOnTheFileThread) {
  tsq_platform::cef_engine::TaskEnvironment engine;
  ASSERT_TRUE(engine.started());
  CefRequest::HeaderMap headers = {{"Range", "bytes=250-"}};
  Streamed answer;
  // Driven on the engine's IO thread, as the engine drives it.
  ASSERT_TRUE(engine.RunOn(TID_IO, [&] {
    // After 250 skipped bytes, 750 remain and arrive as 300, 300 and 150. Stream blocks the IO
    // thread while it waits, so Continue has to come from another thread for the reads to finish.
    answer =
        Stream(new FileReadResourceHandler(manager_, data_path_.c_str()),
               MakeRequest("https://velkor-shell/x.txt", "GET", headers), 300);
  }));
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(answer.skipped, 250);
  EXPECT_EQ(answer.body, content_.substr(250));
}

// A FIFO without a writer, a socket or a device must never stall the file
// thread (nor, before it, the IO thread): each answers at once as an
// unreadable file does, and the next request is served as usual.
TEST_F(FileReadResourceHandlerTest, NonRegularFilesAnswerAsUnreadableAtOnce) {
  tsq_platform::cef_engine::TaskEnvironment engine;
  ASSERT_TRUE(engine.started());
  const std::string fifo = folder_ + "/fifo.mp4";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = folder_ + "/socket";
  int listener = tsq_testing::BindUnixSocket(socket_path);
  ASSERT_GE(listener, 0);
  const std::string fifo_link = folder_ + "/fifo-link";
  const std::string zero_link = folder_ + "/zero-link";
  const std::string data_link = folder_ + "/data-link";
  ASSERT_EQ(symlink(fifo.c_str(), fifo_link.c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", zero_link.c_str()), 0);
  ASSERT_EQ(symlink(data_path_.c_str(), data_link.c_str()), 0);

  struct Case {
    std::string path;
    std::string range;
    core::FinalLink link;
    int status;
  };
  // The two rows with a range depend on the order of checks in ValidateRequest. stat reports a
  // size of 0 for a FIFO and for /dev/zero, so comparing the range with the size first would give
  // 416. The missing reader is noticed earlier, which makes them 500.
  const Case cases[] = {
      {fifo, "", core::FinalLink::kFollow, 500},
      {fifo, "bytes=0-99", core::FinalLink::kFollow, 500},
      {socket_path, "", core::FinalLink::kFollow, 500},
      {"/dev/null", "", core::FinalLink::kFollow, 500},
      {"/dev/zero", "bytes=10-", core::FinalLink::kFollow, 500},
      {fifo_link, "", core::FinalLink::kFollow, 500},
      {zero_link, "", core::FinalLink::kFollow, 500},
      // A link is followed only where the caller allows it.
      {data_link, "", core::FinalLink::kFollow, 200},
      {data_link, "", core::FinalLink::kRefuse, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.range);
    CefRequest::HeaderMap headers;
    if (!c.range.empty())
      headers.insert(std::make_pair(CefString("Range"), CefString(c.range)));
    core::test::LogCapture log;
    Streamed answer;
    // Driven on the engine's IO thread, as the engine drives it.
    ASSERT_TRUE(engine.RunOn(TID_IO, [&] {
      answer =
          Stream(new FileReadResourceHandler(manager_, c.path.c_str(), c.link),
                 MakeRequest("https://velkor-shell/api/file?method=read", "GET",
                             headers));
    }));
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 500) {
      EXPECT_EQ(answer.body, "");
      EXPECT_EQ(answer.response_length, 0);
      // The log carries the path that was asked for, so for a link it names the link and not its
      // target.
      EXPECT_THAT(log.Text(),
                  HasSubstr("Unable to open stream reader in read request "
                            "for " +
                            c.path));
    } else {
      EXPECT_EQ(answer.body, content_);
    }
    // The file thread is free for the next request.
    Streamed next;
    // If the request before had blocked the file thread, this open would not complete within the
    // 10 seconds FinishOpen allows, and the test would fail here.
    ASSERT_TRUE(engine.RunOn(TID_IO, [&] {
      next = Stream(new FileReadResourceHandler(manager_, data_path_.c_str()),
                    MakeRequest("https://velkor-shell/x.txt", "GET"));
    }));
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, content_);
  }
  close(listener);
}

TEST_F(FileReadResourceHandlerTest, AFileThreadThatRefusesTheOpenAnswers500) {
  CefRefPtr<QueuedReadHandler> handler =
      new QueuedReadHandler(manager_, data_path_.c_str());
  handler->refuse_posts = true;
  core::test::LogCapture log;
  bool handle_request = false;
  CefRefPtr<test::WaitableCallback> open = new test::WaitableCallback();
  ASSERT_TRUE(handler->Open(MakeRequest("https://velkor-shell/x", "GET"),
                            handle_request, open));
  EXPECT_TRUE(handle_request);
  CefRefPtr<CefResponse> response = CefResponse::Create();
  // The start value of -1 makes sure that the 0 expected below was really written and is not left
  // over.
  int64_t length = -1;
  CefString redirect;
  handler->GetResponseHeaders(response, length, redirect);
  EXPECT_EQ(response->GetStatus(), 500);
  EXPECT_EQ(length, 0);
  char buffer[16];
  int bytes_read = 0;
  EXPECT_FALSE(handler->Read(buffer, sizeof(buffer), bytes_read,
                             new WaitableReadCallback()));
  EXPECT_THAT(log.Text(), HasSubstr("could not reach the file thread"));
}

}  // namespace
}  // namespace tsq_shell
