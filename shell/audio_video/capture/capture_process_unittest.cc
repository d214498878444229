/*
 * Runs a CaptureProcess against fake browsers, encoders, mixer and exporters, with an in-memory
 * file map in place of a disk, and checks the ids, status JSON, log lines and files it produces.
 * The fakes hang off one shared parts object: a test sets result flags there before the call that
 * uses them and reads back what was recorded afterwards. A typical path creates browsers, starts a
 * capture to an output path, reports each writer finished and then looks at the export. Hidden
 * intermediate files are recognised by name, so tests can tell that they appear at the start and
 * are gone after a finish, a failure or a stop. Two tests hold an export open on a second thread
 * to see what other calls do meanwhile.
 */
#include "shell/audio_video/capture/capture_process.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/temp_files/owned_temp_names.h"
#include "shell/audio_video/capture/test/fake_capture_process.h"
#include "shell/audio_video/encoding/gif_encoder_options.h"
#include "shell/audio_video/encoding/h264_video_encoder_options.h"
#include "shell/core/test/fake_file_service.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::audio_video {
namespace {

using test::FakeCaptureParts;
using test::FakeCaptureProcess;
using test::GifOptions;
using test::MovieOptions;
using test::StatusWord;

// The id a fresh process gives its first encoder. Later encoders count up by one, so tests expect
// kFirstEncoder + 1 for the second.
constexpr int kFirstEncoder = 500000;
const char kMovie[] = "/out/movie.mov";
// The plain intermediate names of kMovie; the process reserves hidden names
// made from them.
const char kMovieVideo[] = "movie_video.mov";
// Follows from kMovie by putting the suffix before the extension, as the path test below spells
// out; change the three names together.
const char kMovieAudio[] = "movie_audio.mov";
// The smallest mix text the process reads; the fake mixer takes any text.
const char kMix[] = R"({"clips":[]})";

// Whether path is a reservation of this process in /out for the
// intermediate file `name`: "/out/.NAME.tsq-PID-N-NS".
bool IsReservation(const std::string& path, const std::string& name) {
  // Carries the trailing slash so that its length is also the offset of the file name within the
  // path.
  const std::string folder = "/out/";
  pid_t owner = 0;
  // rfind from position 0 can match only at the start, which makes it a prefix test. It has to
  // come first: substr throws when the offset lies beyond the end, and a path that passed the
  // prefix test is longer than the folder.
  return path.rfind(folder + "." + name + ".tsq-", 0) == 0 &&
         tsq_temp_files::ProcessOfOwnedTempName(path.substr(folder.size()),
                                                &owner) &&
         owner == getpid();
}

// The reservations for `name` among the files.
std::vector<std::string> Reservations(
    const tsq_shell::test::MemoryFileIOManager& files,
    const std::string& name) {
  std::vector<std::string> found;
  // Walks the file map only. A folder, which the file manager holds in a separate set, is not
  // reported even if its name would fit.
  for (const auto& [path, contents] : files.files) {
    if (IsReservation(path, name))
      found.push_back(path);
  }
  return found;
}

// Fixture with one file map, one set of fakes and one process built on both. Tests that need clean
// flags per case make their own parts and process, and must call Stop on that process themselves,
// because the destructor stops only process_.
class CaptureProcessTest : public testing::Test {
 protected:
  CaptureProcessTest() { files_->folders.insert("/out"); }
  // Tests may already have stopped the process; a second Stop changes nothing, so the call here
  // needs no check.
  ~CaptureProcessTest() override {
    // Breaks the process's references to its browsers.
    process_->Stop();
  }

  // Copies the list while holding the encoder's mutex: the return value is built before the guard
  // is released. The id must be one that a start returned, as the entry is dereferenced unchecked.
  std::vector<VideoEncoderBase::FinishType> Finishes(int id) {
    std::lock_guard<std::mutex> hold(parts_->encoders[id]->mutex);
    return parts_->encoders[id]->finishes;
  }
  bool Exists(const std::string& path) {
    return files_->FileExists(path.c_str());
  }
  // Whether a reservation for the intermediate file `name` exists.
  bool Reserved(const std::string& name) {
    return !Reservations(*files_, name).empty();
  }
  // The one reservation for `name`; empty when there is none or several.
  std::string Reservation(const std::string& name) {
    // Callers treat an empty result as a failed precondition, so a duplicate reservation shows up
    // in the same way as a missing one.
    const std::vector<std::string> found = Reservations(*files_, name);
    return found.size() == 1 ? found[0] : std::string();
  }
  std::string Status() { return process_->GetVideoStatus(); }
  // Builds the JSON expected from GetVideoStatus. The pages argument is the inside of the array,
  // already joined with commas: two browsers that posted nothing give "[],[]", and the result
  // reads {"captureStatusArray":[[],[]],"captureStatus":"running"}.
  static std::string VideoStatus(const char* status, const char* pages = "") {
    return std::string("{\"captureStatusArray\":[") + pages +
           "],\"captureStatus\":\"" + status + "\"}";
  }

  // Declared before process_ because members are initialised in declaration order and the process
  // is constructed from files_ and parts_. Destruction runs the other way, so the fixture lets go
  // of the process first.
  scoped_refptr<tsq_shell::test::MemoryFileIOManager> files_ =
      new tsq_shell::test::MemoryFileIOManager();
  std::shared_ptr<FakeCaptureParts> parts_ =
      std::make_shared<FakeCaptureParts>();
  scoped_refptr<CaptureProcess> process_ =
      new FakeCaptureProcess(files_, parts_);
};

// The suffix goes before the last dot of the last path component. A dot in a folder name is no
// extension, so "/tmp/a.b/movie" just gets the suffix appended, and neither is a dot that starts
// the file name, so "/out/.movie" becomes "/out/.movie_video".
TEST(CaptureProcessPathTest, IntermediateNamesStayInTheOutputFolder) {
  struct Case {
    const char* path;
    const char* suffix;
    const char* expected;
  } cases[] = {
      {"movie.mov", "_video", "movie_video.mov"},
      {"/out/movie.mov", "_audio", "/out/movie_audio.mov"},
      {"/out/movie.final.mov", "_video", "/out/movie.final_video.mov"},
      {"/tmp/a.b/movie", "_video", "/tmp/a.b/movie_video"},
      {"/tmp/a.b/movie.mp4", "_video", "/tmp/a.b/movie_video.mp4"},
      {"noext", "_audio", "noext_audio"},
      {"/out/.movie", "_video", "/out/.movie_video"},
      {"/out/.movie.mov", "_video", "/out/.movie_video.mov"},
      {"", "_video", "_video"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected,
              CaptureProcess::GetIntermediateFilePath(c.path, c.suffix))
        << c.path;
  }
}

// Browsers are made in index order and the first failure ends the count, while the earlier ones
// stay usable. With 3 asked and index 1 not allocatable, only browser 0 is made and the result is
// 1.
TEST_F(CaptureProcessTest, CreateBrowsersKeepsTheBrowsersMadeBeforeAFailure) {
  struct Case {
    const char* name;
    int count;
    int unallocatable;    // -1: none
    int fails_to_create;  // -1: none
    int expected;
  } cases[] = {
      {"all made", 3, -1, -1, 3},         {"second not allocated", 3, 1, -1, 1},
      {"third not created", 3, -1, 2, 2}, {"first not created", 2, -1, 0, 0},
      {"none asked", 0, -1, -1, 0},
  };
  for (const Case& c : cases) {
    // Fresh fakes for each case, or the failure flags of one case would carry over into the next.
    auto parts = std::make_shared<FakeCaptureParts>();
    if (c.unallocatable >= 0)
      parts->unallocatable_browsers.insert(c.unallocatable);
    // A browser's record can be set up by index before the process makes that browser, which is
    // how a failure is arranged in advance.
    if (c.fails_to_create >= 0)
      parts->Browser(c.fails_to_create)->create_result = false;
    scoped_refptr<CaptureProcess> process =
        new FakeCaptureProcess(files_, parts);
    EXPECT_EQ(c.expected, process->CreateBrowsers(c.count, {64, 49})) << c.name;
    EXPECT_EQ(c.expected, process->GetTotalCaptureBrowsers()) << c.name;
    if (c.expected > 0) {
      // Every browser made counts as active: the capture is complete only
      // when each has reported its part complete.
      int id = -1;
      // Starts to one path share an encoder and add a writer each, so id is the same after every
      // round and the encoder expects c.expected reports.
      for (int i = 0; i < c.expected; ++i)
        id = process->StartVideoCapture(MovieOptions(kMovie), "");
      // With 3 browsers the status must read running before each of the 3 reports and complete
      // only after the last. If a browser that failed to be made were counted, the final check
      // would still see an unfinished capture.
      for (int i = 0; i < c.expected; ++i) {
        EXPECT_EQ("running", StatusWord(process->GetVideoStatus())) << c.name;
        process->VideoOrGifCaptureFinished(id, true);
      }
      EXPECT_EQ("complete", StatusWord(process->GetVideoStatus())) << c.name;
    }
    process->Stop();
  }
}

// The second call returns 0, the number it made, and not the 2 that exist; the existing browsers
// are left in place.
TEST_F(CaptureProcessTest, CreateBrowsersRunsOnce) {
  core::test::LogCapture log;
  ASSERT_EQ(2, process_->CreateBrowsers(2, {64, 49}));
  EXPECT_EQ(0, process_->CreateBrowsers(2, {64, 49}));
  EXPECT_EQ(2, process_->GetTotalCaptureBrowsers());
  EXPECT_NE(std::string::npos,
            log.Text().find(
                "CreateBrowsers failed. Capture browsers already exist."));
}

// Walks through the refusals in order: no browsers, no page file, a browser that refuses, and
// finally a repeat after success. Only a successful load closes the door to later calls.
TEST_F(CaptureProcessTest, LoadBrowsersLoadsEachBrowserOnceAfterSuccess) {
  core::test::LogCapture log;
  const std::string page = "/app/capture/page.html";
  EXPECT_FALSE(process_->LoadBrowsers(page.c_str()));
  EXPECT_NE(std::string::npos,
            log.Text().find(
                "LoadBrowsers called with no allocated capture browsers."));

  ASSERT_EQ(3, process_->CreateBrowsers(3, {64, 49}));
  // A missing page leaves the process unloaded, so a later call can work.
  EXPECT_FALSE(process_->LoadBrowsers(page.c_str()));
  EXPECT_NE(std::string::npos,
            log.Text().find("Capture process cannot find capture app with "
                            "path /app/capture/page.html"));
  EXPECT_TRUE(parts_->Browser(0)->loaded.empty());

  // From here on the page is found, so the next failure can only come from a browser.
  files_->files[page] = "<html>";
  parts_->Browser(1)->load_result = false;
  EXPECT_FALSE(process_->LoadBrowsers(page.c_str()));
  EXPECT_NE(std::string::npos,
            log.Text().find("Failed to load capture browser instance"));
  // The browsers after the one that refused are not asked.
  EXPECT_EQ(1u, parts_->Browser(0)->loaded.size());
  EXPECT_EQ(1u, parts_->Browser(1)->loaded.size());
  EXPECT_TRUE(parts_->Browser(2)->loaded.empty());

  // The failed attempt did not mark the process as loaded, so a retry is accepted. Browser 2, not
  // reached before, now gets its first and only load.
  parts_->Browser(1)->load_result = true;
  EXPECT_TRUE(process_->LoadBrowsers(page.c_str()));
  EXPECT_EQ(std::vector<std::string>({page}), parts_->Browser(2)->loaded);
  // Refused because the previous call succeeded, unlike the earlier refusals, after which another
  // try was allowed.
  EXPECT_FALSE(process_->LoadBrowsers(page.c_str()));
  EXPECT_NE(std::string::npos,
            log.Text().find(
                "LoadBrowsers failed. Capture apps have already been loaded"));
}

// The output path alone picks the encoder; the kind of start does not matter once an encoder for
// that path exists.
TEST_F(CaptureProcessTest, BrowsersOfOnePathShareItsEncoder) {
  ASSERT_EQ(3, process_->CreateBrowsers(3, {64, 49}));
  EXPECT_EQ(kFirstEncoder,
            process_->StartVideoCapture(MovieOptions(kMovie), kMix));
  EXPECT_EQ(kFirstEncoder,
            process_->StartVideoCapture(MovieOptions(kMovie), kMix));
  EXPECT_EQ(kFirstEncoder + 1,
            process_->StartGifCapture(GifOptions("/out/movie.gif")));
  // A GIF to the movie's path joins the encoder made first, and a movie to
  // the GIF's path the GIF's.
  EXPECT_EQ(kFirstEncoder, process_->StartGifCapture(GifOptions(kMovie)));
  EXPECT_EQ(kFirstEncoder + 1,
            process_->StartVideoCapture(MovieOptions("/out/movie.gif"), kMix));
  // Five starts made just two encoders. The kind is fixed by whichever start came first for the
  // path.
  EXPECT_EQ(std::vector<std::string>({"video", "gif"}), parts_->encoder_kinds);
  // The movie's encoder writes the intermediate file; the GIF's the output.
  EXPECT_TRUE(
      IsReservation(parts_->encoders[kFirstEncoder]->output_path, kMovieVideo))
      << parts_->encoders[kFirstEncoder]->output_path;
  // The intermediate file is there as soon as the start returns, before any frame is stored.
  EXPECT_TRUE(Exists(parts_->encoders[kFirstEncoder]->output_path));
  EXPECT_EQ("/out/movie.gif", parts_->encoders[kFirstEncoder + 1]->output_path);

  // The GIF's last writer leaves no sound file behind.
  ASSERT_TRUE(Reserved("movie_audio.gif"));
  // Two reports are needed because two starts went to "/out/movie.gif", one as a GIF and one as a
  // movie. The first takes a writer off, the second finishes the encoder and clears the sound
  // reservation.
  process_->VideoOrGifCaptureFinished(kFirstEncoder + 1, true);
  process_->VideoOrGifCaptureFinished(kFirstEncoder + 1, true);
  EXPECT_TRUE(Exists("/out/movie.gif"));
  EXPECT_FALSE(Reserved("movie_audio.gif"));
}

// A second process begins at kFirstEncoder again although process_ has already handed out two ids,
// so an id means something only together with its process.
TEST_F(CaptureProcessTest, EncoderIdsCountPerProcess) {
  ASSERT_EQ(kFirstEncoder,
            process_->StartVideoCapture(MovieOptions(kMovie), ""));
  ASSERT_EQ(kFirstEncoder + 1,
            process_->StartGifCapture(GifOptions("/out/a.gif")));

  // The other process needs its own parts: the fakes record encoders by id, and both processes use
  // kFirstEncoder.
  scoped_refptr<CaptureProcess> other =
      new FakeCaptureProcess(files_, std::make_shared<FakeCaptureParts>());
  EXPECT_EQ(kFirstEncoder, other->StartGifCapture(GifOptions("/out/b.gif")));
  other->Stop();
}

// Two kinds of failure are told apart. Without a path or an encoder object the start returns -1
// and registers nothing; when the encoder exists but does not initialise, the caller gets a valid
// id and learns of the failure from the status.
TEST_F(CaptureProcessTest, StartsThatCannotMakeAWorkingEncoder) {
  core::test::LogCapture log;
  EXPECT_EQ(-1, process_->StartVideoCapture(MovieOptions(""), kMix));
  EXPECT_EQ(-1, process_->StartGifCapture(GifOptions("")));
  EXPECT_NE(std::string::npos,
            log.Text().find("Start gif capture called with no output file "
                            "path."));

  // The failure comes after the intermediate file has been reserved, so the start has to undo the
  // reservation, which the check below looks for.
  parts_->allocate_encoders = false;
  EXPECT_EQ(-1, process_->StartVideoCapture(MovieOptions(kMovie), kMix));
  EXPECT_NE(std::string::npos,
            log.Text().find("Failed to allocate video encoder"));
  EXPECT_FALSE(Reserved(kMovieVideo)) << "the reservation outlived the start";
  EXPECT_EQ(nullptr, process_->GetEncoder(kFirstEncoder));

  // An encoder that fails to initialise is registered, and fails the video.
  parts_->allocate_encoders = true;
  // The next start still gets kFirstEncoder, which shows that the failed allocation used up no id.
  parts_->initialize_encoders = false;
  EXPECT_EQ(kFirstEncoder, process_->StartGifCapture(GifOptions("/out/a.gif")));
  EXPECT_NE(std::string::npos,
            log.Text().find("Failed to initialize gif encoder"));
  EXPECT_NE(nullptr, process_->GetEncoder(kFirstEncoder));
  // One encoder that failed to initialise is enough for this status; no browser was created in
  // this test.
  EXPECT_EQ(VideoStatus("failed"), Status());
}

// A size the H.264 encoder cannot take fails the start itself, with the
// reason, before any encoder or intermediate file is made; the page's
// "video-start" answers 500 instead of an id whose status only says "failed".
TEST_F(CaptureProcessTest, SizesTheEncoderCannotTakeFailTheStart) {
  // The first two sizes are odd in one direction each, width 853 and height 361. The third is even
  // in both, so it gets past that test and is refused for its size.
  struct Case {
    int width;
    int height;
    const char* reason;
  } const kCases[] = {
      {853, 480, "odd picture size"},
      {640, 361, "odd picture size"},
      {16384, 16384, "too large for H.264"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    core::test::LogCapture log;
    // Starts from options that work and changes the size only, so a refusal can have no other
    // cause.
    H264VideoEncoderOptions options = MovieOptions(kMovie);
    options.size = {c.width, c.height};
    EXPECT_EQ(-1, process_->StartVideoCapture(options, kMix));
    EXPECT_NE(std::string::npos,
              log.Text().find("Start video capture called for /out/movie.mov "
                              "with a size the encoder cannot take: "))
        << log.Text();
    EXPECT_NE(std::string::npos, log.Text().find(c.reason)) << log.Text();
    EXPECT_FALSE(Reserved(kMovieVideo));
    EXPECT_FALSE(Reserved(kMovieAudio));
    // Each round can probe the same id, because a refused start uses none up; the start after the
    // loop then receives it.
    EXPECT_EQ(nullptr, process_->GetEncoder(kFirstEncoder));
  }
  // A usable size still starts.
  EXPECT_EQ(kFirstEncoder,
            process_->StartVideoCapture(MovieOptions(kMovie), kMix));
}

// With a single browser, one complete report completes the whole process, and the later start to a
// different path is refused with -1.
TEST_F(CaptureProcessTest, NoCaptureStartsOnceEveryBrowserHasCompleted) {
  core::test::LogCapture log;
  ASSERT_EQ(1, process_->CreateBrowsers(1, {64, 49}));
  const int id = process_->StartGifCapture(GifOptions("/out/a.gif"));
  ASSERT_TRUE(process_->VideoOrGifCaptureFinished(id, true));
  EXPECT_EQ(-1, process_->StartGifCapture(GifOptions("/out/b.gif")));
  EXPECT_NE(std::string::npos,
            log.Text().find("Start gif capture called for capture process "
                            "that has alreadyfinished."));
}

TEST_F(CaptureProcessTest, StoreFrameReachesTheEncoderOfItsId) {
  core::test::LogCapture log;
  EXPECT_EQ(kFrameRejected, process_->StoreFrame(42, 0, "x", 1));
  EXPECT_NE(
      std::string::npos,
      log.Text().find("StoreFrame called for non-existent encoder id 42"));

  const int id = process_->StartVideoCapture(MovieOptions(kMovie), "");
  // 64 * 48 * 4 is 12288 bytes, the length passed with every store in this test.
  const std::vector<uint8_t> frame(64 * 48 * 4, 7);
  EXPECT_EQ(kFrameStored, process_->StoreFrame(id, 0, frame.data(),
                                               static_cast<int>(frame.size())));
  // The id after the only one handed out belongs to no encoder. Nothing falls back to the encoder
  // that does exist.
  EXPECT_EQ(kFrameRejected,
            process_->StoreFrame(id + 1, 1, frame.data(),
                                 static_cast<int>(frame.size())));

  // Taking the frame's memory: stored frames give the caller's memory to
  // the queue, refused ones leave it alone.
  std::vector<uint8_t> taken(frame);
  // The address of the buffer tells who owns it: unchanged means the caller still has its memory,
  // changed means it was handed over.
  const uint8_t* memory = taken.data();
  EXPECT_EQ(kFrameRejected,
            process_->StoreFrameTakingPixels(id + 1, 1, &taken,
                                             static_cast<int>(frame.size())));
  // The refused buffer is intact, and the next call passes the same vector again under the right
  // id.
  EXPECT_EQ(memory, taken.data());
  EXPECT_EQ(kFrameStored, process_->StoreFrameTakingPixels(
                              id, 1, &taken, static_cast<int>(frame.size())));
  EXPECT_NE(memory, taken.data());
}

// Each start to the path adds one writer, and the encoder is finished and the movie exported only
// when the last writer has reported.
TEST_F(CaptureProcessTest, TheLastOfTwoWritersFinishesAndExportsTheMovie) {
  ASSERT_EQ(2, process_->CreateBrowsers(2, {64, 49}));
  const int id = process_->StartVideoCapture(MovieOptions(kMovie), kMix);
  ASSERT_EQ(id, process_->StartVideoCapture(MovieOptions(kMovie), kMix));
  // Both names are kept now, as the reservations are gone once the export is done.
  const std::string video = Reservation(kMovieVideo);
  const std::string audio = Reservation(kMovieAudio);
  ASSERT_FALSE(video.empty()) << "the intermediate name is reserved";
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(video, parts_->encoders[id]->output_path);

  // The first report only takes one writer off.
  ASSERT_TRUE(process_->VideoOrGifCaptureFinished(id, true));
  EXPECT_TRUE(Finishes(id).empty());
  EXPECT_TRUE(parts_->movie->exports.empty());
  // One of the two browsers has reported, so the capture as a whole still runs.
  EXPECT_EQ(VideoStatus("running", "[],[]"), Status());

  // The second finishes the encoder, makes the sound track, joins the two
  // and removes both intermediate files.
  ASSERT_TRUE(process_->VideoOrGifCaptureFinished(id, true));
  EXPECT_EQ(std::vector<VideoEncoderBase::FinishType>(
                {VideoEncoderBase::kFinishComplete}),
            Finishes(id));
  // The mixer receives the text exactly as it was given to the start.
  EXPECT_EQ(kMix, parts_->mix->mix_text);
  EXPECT_EQ(audio, parts_->sound->path);
  // The rate used when the mix names none, as kMix does; SoundTrackWindowsAndFailures has a mix
  // that sets its own.
  EXPECT_EQ(192000, parts_->sound->bitrate);
  EXPECT_EQ(1, parts_->sound->finishes);
  // An assertion and not an expectation, because the next line takes the first element.
  ASSERT_EQ(1u, parts_->movie->exports.size());
  const test::FakeMovieExport& movie = parts_->movie->exports[0];
  EXPECT_EQ(video, movie.video_path);
  EXPECT_EQ(audio, movie.audio_path);
  EXPECT_EQ("made by the test", movie.metadata);
  EXPECT_EQ(kMovie, movie.output_path);
  EXPECT_FALSE(Reserved(kMovieVideo));
  EXPECT_FALSE(Reserved(kMovieAudio));
  EXPECT_TRUE(Exists(kMovie));
  EXPECT_EQ(VideoStatus("complete", "[],[]"), Status());

  // A report too many neither finishes nor exports again.
  EXPECT_TRUE(process_->VideoOrGifCaptureFinished(id, false));
  // The surplus report passed false, yet it does not turn the completed capture into an incomplete
  // one: there is still one finish, one export and the status complete.
  EXPECT_EQ(1u, Finishes(id).size());
  EXPECT_EQ(1u, parts_->movie->exports.size());
  EXPECT_EQ(VideoStatus("complete", "[],[]"), Status());
}

// An export can take long, so the process must not block its other calls for that time. The test
// holds the export open on another thread and makes those calls from this one; if one of them
// waited for the export, the test would hang.
TEST_F(CaptureProcessTest, TheExportLeavesPollsFramesAndStartsFree) {
  // Two browsers, so that the movie's report leaves one outstanding. Once all browsers have
  // reported complete, new starts are refused and the last check here could not pass.
  ASSERT_EQ(2, process_->CreateBrowsers(2, {64, 49}));
  const int id = process_->StartVideoCapture(MovieOptions(kMovie), kMix);
  const int gif = process_->StartGifCapture(GifOptions("/out/a.gif"));
  ASSERT_NE(id, gif);

  // The mutex guards both flags below and the condition variable serves both directions: the
  // export announces that it has begun, and the test tells it to go on.
  std::mutex mutex;
  std::condition_variable signal;
  bool exporting = false;
  bool released = false;
  // Runs inside the fake export on the finishing thread. It refers to locals of this test, so no
  // movie export may run after the body ends; the Stop in the fixture's destructor does not start
  // one.
  parts_->movie->during = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    exporting = true;
    signal.notify_all();
    // The predicate guards against spurious wakeups and lets the export pass at once if the flag
    // was set before it began to wait.
    signal.wait(lock, [&] { return released; });
  };
  // A plain bool is enough: the thread writes it and this test reads it only after the join, which
  // orders the two.
  bool finished = false;
  std::thread finishing(
      [&] { finished = process_->VideoOrGifCaptureFinished(id, true); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Without this wait the checks could run before the export has begun and would prove nothing
    // about it.
    signal.wait(lock, [&] { return exporting; });
  }
  // While the movie is joined, the status answers at once and says running,
  // and another capture of the process takes frames and starts.
  EXPECT_EQ(VideoStatus("running", "[],[]"), Status());
  std::vector<uint8_t> frame(64 * 48 * 4);
  EXPECT_EQ(kFrameStored,
            process_->StoreFrame(gif, 0, frame.data(),
                                 static_cast<int>(frame.size())));
  // The movie's only writer has reported, so its encoder takes no further frame, while the GIF's
  // encoder beside it still does.
  EXPECT_EQ(kFrameRejected,
            process_->StoreFrame(id, 1, frame.data(),
                                 static_cast<int>(frame.size())));
  EXPECT_GT(process_->StartGifCapture(GifOptions("/out/b.gif")), gif);
  {
    // Set under the mutex, so the change cannot fall between the export's test of the flag and its
    // going to sleep, where the notification would be lost.
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  signal.notify_all();
  // The exports and files are read without a lock below, which needs the finishing thread to have
  // ended.
  finishing.join();
  EXPECT_TRUE(finished);
  ASSERT_EQ(1u, parts_->movie->exports.size());
  EXPECT_TRUE(Exists(kMovie));
  EXPECT_FALSE(Reserved(kMovieVideo));
  EXPECT_FALSE(Reserved(kMovieAudio));
}

// Stop and the last report meet on two threads. The export must run to its end and the stop must
// neither cut it short nor finish the encoder a second time.
TEST_F(CaptureProcessTest, AStopDuringTheExportWaitsForIt) {
  ASSERT_EQ(1, process_->CreateBrowsers(1, {64, 49}));
  const int id = process_->StartVideoCapture(MovieOptions(kMovie), kMix);
  std::mutex mutex;
  std::condition_variable signal;
  bool exporting = false;
  bool released = false;
  parts_->movie->during = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    exporting = true;
    signal.notify_all();
    signal.wait(lock, [&] { return released; });
  };
  std::thread finishing([&] { process_->VideoOrGifCaptureFinished(id, true); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Ensures that Stop is called with the export already under way and not ahead of it, which
    // would leave no export to wait for.
    signal.wait(lock, [&] { return exporting; });
  }
  std::atomic<bool> stopped{false};
  // Stop needs a thread of its own, because this one still has to release the export it waits for.
  // Stop may begin before or after the release; the checks below are meant to hold for both
  // orders.
  std::thread stopping([&] {
    process_->Stop();
    stopped = true;
  });
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  signal.notify_all();
  // Returns only once Stop has; a deadlock between the stop and the export would show as a hang
  // here.
  stopping.join();
  finishing.join();
  EXPECT_TRUE(stopped);
  // The export the stop waited for had finished the encoder; the stop found
  // nothing left to stop and no intermediate file.
  EXPECT_EQ(std::vector<VideoEncoderBase::FinishType>(
                {VideoEncoderBase::kFinishComplete}),
            Finishes(id));
  EXPECT_FALSE(Reserved(kMovieVideo));
  EXPECT_FALSE(Reserved(kMovieAudio));
}

TEST_F(CaptureProcessTest, ASilentMovieIsExportedWithoutSound) {
  ASSERT_EQ(1, process_->CreateBrowsers(1, {64, 49}));
  // A null mix means no sound at all: neither a sound exporter nor a sound file takes part.
  const int id = process_->StartVideoCapture(MovieOptions(kMovie), nullptr);
  ASSERT_TRUE(process_->VideoOrGifCaptureFinished(id, true));
  EXPECT_EQ(0, parts_->sound->starts);
  ASSERT_EQ(1u, parts_->movie->exports.size());
  // The recorded value is a marker and not a path, so the movie exporter was asked to work without
  // a sound file.
  EXPECT_EQ("<null>", parts_->movie->exports[0].audio_path);
  EXPECT_EQ(VideoStatus("complete", "[]"), Status());
  EXPECT_FALSE(Reserved(kMovieVideo));
}

// The false report still counts as the last writer's, so the encoder finishes normally. Only the
// browser is not counted as complete.
TEST_F(CaptureProcessTest, AnIncompleteBrowserKeepsTheCaptureFromCompleting) {
  ASSERT_EQ(1, process_->CreateBrowsers(1, {64, 49}));
  const int id = process_->StartGifCapture(GifOptions("/out/a.gif"));
  ASSERT_TRUE(process_->VideoOrGifCaptureFinished(id, false));
  EXPECT_EQ(std::vector<VideoEncoderBase::FinishType>(
                {VideoEncoderBase::kFinishComplete}),
            Finishes(id));
  // Nothing is writing any more and not every browser is complete, so the status falls back to
  // notStarted and not to failed.
  EXPECT_EQ(VideoStatus("notStarted", "[]"), Status());
}

// No start has been made, so id 7 is unknown and the report returns false. Reports that come late
// or once too often for a known id return true instead.
TEST_F(CaptureProcessTest, FinishForAnUnknownEncoderIsRefused) {
  core::test::LogCapture log;
  EXPECT_FALSE(process_->VideoOrGifCaptureFinished(7, true));
  EXPECT_NE(
      std::string::npos,
      log.Text().find("CaptureFinished called for non-existent encoder id 7"));
}

// The sound track is made window by window after the last writer's report. Each row scripts what
// the mixer returns and at most one fault, then states how far the work got before it ended.
TEST_F(CaptureProcessTest, SoundTrackWindowsAndFailures) {
  // Each value switches off one flag in the fakes, in the order in which the export reaches them.
  // Mixing that fails is not listed, as it is scripted through a negative window.
  enum Fault {
    kNone,
    kNoMixer,
    kMixRefused,
    kNoSoundExporter,
    kSoundStartFails,
    kSoundWriteFails,
    kSoundFinishFails,
    kNoMovieExporter,
    kMovieExportFails,
  };
  struct Case {
    const char* name;
    std::string mix;
    // What the mixer returns for its successive calls, as a length in seconds.
    std::vector<RationalNumber> windows;
    Fault fault;
    int bitrate;  // 0: the sound exporter is not started
    // One entry for each write to the sound exporter, including a write that fails.
    std::vector<int> chunks;
    // Counts the requests to the mixer, which can exceed the writes by one: an empty or failed
    // window is asked for but not written.
    int mix_calls;
    // Whether the movie exporter was called, not whether it succeeded; in the last row it is
    // called and fails.
    bool movie_exported;
    const char* log_line;  // null: the export succeeds
  };
  // A window shorter than the 30 s asked for ends the track. 75 s gives 30, 30 and 15: three
  // calls, three writes. 60 s gives 30, 30 and then 0: the end shows only at the third call, so
  // there are three calls but two writes. A negative length reports a mixing error.
  const RationalNumber s30(30, 1), s15(15, 1), zero(0, 1), failed(-1, 1);
  // clang-format off
  const std::vector<Case> cases = {
      {"75 s in three windows", kMix, {s30, s30, s15}, kNone,
       192000, {4, 4, 4}, 3, true, nullptr},
      {"60 s ends on an empty window", kMix, {s30, s30, zero}, kNone,
       192000, {4, 4}, 3, true, nullptr},
      {"an empty mix writes no sample", kMix, {zero}, kNone,
       192000, {}, 1, true, nullptr},
      {"the mix's bit rate", R"({"audioBitrateBps":128000})", {s15}, kNone,
       128000, {4}, 1, true, nullptr},
      {"a bit rate that is a string", R"({"audioBitrateBps":"fast"})", {s15},
       kNone, 0, {}, 0, false,
       "Audio mix JSON has invalid audio bitrate.\n"
       R"({"audioBitrateBps":"fast"})"},
      {"no mixer", kMix, {s15}, kNoMixer, 0, {}, 0, false,
       "Failed to initialize audio mix for /out/movie.mov"},
      {"mix refused", kMix, {s15}, kMixRefused, 0, {}, 0, false,
       "Failed to initialize audio mix for /out/movie.mov"},
      {"mix text not JSON", "{clips", {s15}, kNone, 0, {}, 0, false,
       "Failed to parse audio mix JSON {clips"},
      {"no sound exporter", kMix, {s15}, kNoSoundExporter, 0, {}, 0, false,
       "Failed to allocate or start AAC exporter for {audio} "
       "for /out/movie.mov at the bitrate of 192000"},
      {"sound exporter will not start", kMix, {s15}, kSoundStartFails,
       192000, {}, 0, false,
       "Failed to allocate or start AAC exporter for {audio} for "},
      {"mixing fails", kMix, {s30, failed}, kNone, 192000, {4}, 2, false,
       "Failed to mix audio for /out/movie.mov"},
      {"writing fails", kMix, {s30}, kSoundWriteFails, 192000, {4}, 1, false,
       "Failed to write audio to {audio} for /out/movie.mov"},
      {"the sound does not finish", kMix, {s15}, kSoundFinishFails,
       192000, {4}, 1, false,
       "Failed to finish exporting audio to {audio} for /out/movie.mov"},
      {"no movie exporter", kMix, {s15}, kNoMovieExporter,
       192000, {4}, 1, false, "Failed to allocate video exporter"},
      {"the movie export fails", kMix, {s15}, kMovieExportFails,
       192000, {4}, 1, true, ""},
  };
  // clang-format on
  // In the log lines, {audio} stands for the sound's reservation.
  for (const Case& c : cases) {
    core::test::LogCapture log;
    // A separate file map for each row: a movie exported by an earlier row would otherwise make
    // the check for a missing output fail.
    auto files = scoped_refptr<tsq_shell::test::MemoryFileIOManager>(
        new tsq_shell::test::MemoryFileIOManager());
    auto parts = std::make_shared<FakeCaptureParts>();
    parts->mix->windows.assign(c.windows.begin(), c.windows.end());
    parts->allocate_mixer = c.fault != kNoMixer;
    parts->mix->initialize_result = c.fault != kMixRefused;
    parts->allocate_sound_exporter = c.fault != kNoSoundExporter;
    parts->sound->start_result = c.fault != kSoundStartFails;
    parts->sound->write_result = c.fault != kSoundWriteFails;
    parts->sound->finish_result = c.fault != kSoundFinishFails;
    parts->allocate_movie_exporter = c.fault != kNoMovieExporter;
    parts->movie->result = c.fault != kMovieExportFails;
    scoped_refptr<CaptureProcess> process =
        new FakeCaptureProcess(files, parts);
    ASSERT_EQ(1, process->CreateBrowsers(1, {64, 49})) << c.name;
    // The mix is not parsed here. The row whose text is not JSON starts and reserves its sound
    // file like the others, and fails only at the report.
    const int id =
        process->StartVideoCapture(MovieOptions(kMovie), c.mix.c_str());
    // Taken before the report, because finishing removes the reservation and its name is needed
    // later to complete the expected log line.
    const std::vector<std::string> audio = Reservations(*files, kMovieAudio);
    ASSERT_EQ(1u, audio.size()) << c.name;
    // The report is accepted even when the export behind it fails; the failure shows in the status
    // and the log.
    ASSERT_TRUE(process->VideoOrGifCaptureFinished(id, true)) << c.name;

    // Stays 0 if the work ended before the exporter was started. A start that was tried and
    // refused still leaves 192000.
    EXPECT_EQ(c.bitrate, parts->sound->bitrate) << c.name;
    EXPECT_EQ(c.chunks, parts->sound->chunks) << c.name;
    EXPECT_EQ(c.mix_calls, static_cast<int>(parts->mix->asked.size()))
        << c.name;
    // The process asks for a full 30 s each time, as it learns the length of the last window only
    // from the answer.
    for (const RationalNumber& asked : parts->mix->asked)
      EXPECT_EQ(RationalNumber(30, 1), asked) << c.name;
    EXPECT_EQ(c.movie_exported, !parts->movie->exports.empty()) << c.name;
    const bool succeeded = c.log_line == nullptr;
    // The output file must be missing after a failure, so its presence alone tells that the movie
    // is whole.
    EXPECT_EQ(succeeded, files->FileExists(kMovie)) << c.name;
    EXPECT_EQ(VideoStatus(succeeded ? "complete" : "failed", "[]"),
              process->GetVideoStatus())
        << c.name;
    if (c.log_line) {
      // The reservation's name differs from run to run, so it is filled in here; 7 is the length
      // of "{audio}".
      std::string line = c.log_line;
      const size_t mark = line.find("{audio}");
      if (mark != std::string::npos)
        line.replace(mark, 7, audio[0]);
      EXPECT_NE(std::string::npos, log.Text().find(line)) << c.name;
    }
    // Whatever happened, no intermediate file is left.
    EXPECT_TRUE(Reservations(*files, kMovieVideo).empty()) << c.name;
    EXPECT_TRUE(Reservations(*files, kMovieAudio).empty()) << c.name;
    process->Stop();
  }
}

// The reservations are hidden names of the process's own, so files of the
// user's at the plain intermediate names are never in the way nor touched.
TEST_F(CaptureProcessTest, FilesAtThePlainIntermediateNamesAreKept) {
  // One plain name is taken by a file and the other by a folder, so both kinds of obstacle are
  // covered.
  files_->files["/out/movie_video.mov"] = "the user's video";
  files_->folders.insert("/out/movie_audio.mov");
  ASSERT_EQ(1, process_->CreateBrowsers(1, {64, 49}));
  const int id = process_->StartVideoCapture(MovieOptions(kMovie), kMix);
  const std::string video = Reservation(kMovieVideo);
  const std::string audio = Reservation(kMovieAudio);
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(video, parts_->encoders[id]->output_path);
  ASSERT_TRUE(process_->VideoOrGifCaptureFinished(id, true));

  ASSERT_EQ(1u, parts_->movie->exports.size());
  EXPECT_EQ(video, parts_->movie->exports[0].video_path);
  EXPECT_EQ(audio, parts_->movie->exports[0].audio_path);
  // Compares the content and not just the presence, so that overwriting the file would be noticed
  // as well as deleting it.
  EXPECT_EQ("the user's video", files_->files["/out/movie_video.mov"]);
  EXPECT_TRUE(files_->DirectoryExists("/out/movie_audio.mov"));
  EXPECT_FALSE(Exists(video));
  EXPECT_FALSE(Exists(audio));
  EXPECT_EQ(VideoStatus("complete", "[]"), Status());
}

// Looks at both directions: an output that sits where an intermediate file might be expected, and
// an output aimed at a name already reserved.
TEST_F(CaptureProcessTest, OutputsAndIntermediatesOfOneJobNeverCollide) {
  core::test::LogCapture log;
  // A GIF at the plain intermediate name is no obstacle to the movie.
  ASSERT_EQ(kFirstEncoder,
            process_->StartGifCapture(GifOptions("/out/movie_video.mov")));
  const int movie = process_->StartVideoCapture(MovieOptions(kMovie), kMix);
  ASSERT_EQ(kFirstEncoder + 1, movie);
  const std::string video = parts_->encoders[movie]->output_path;
  EXPECT_TRUE(IsReservation(video, kMovieVideo)) << video;
  // And no output may be written over either of the movie's reservations.
  for (const std::string& reserved : {video, Reservation(kMovieAudio)}) {
    ASSERT_FALSE(reserved.empty());
    // Accepting such a path would let the GIF and the movie's capture write to one file, so the
    // start returns -1.
    EXPECT_EQ(-1, process_->StartGifCapture(GifOptions(reserved))) << reserved;
  }
  EXPECT_NE(std::string::npos,
            log.Text().find("an intermediate file of another capture"));
}

// With changes refused by the file manager, the reservation itself cannot be made.
TEST_F(CaptureProcessTest, AnUnwritableFolderFailsTheStart) {
  core::test::LogCapture log;
  files_->fail_changes = true;
  EXPECT_EQ(-1, process_->StartVideoCapture(MovieOptions(kMovie), kMix));
  EXPECT_NE(std::string::npos,
            log.Text().find("Failed to reserve a _video intermediate file for "
                            "/out/movie.mov"));
  // No encoder was even asked for, so the reservation comes first and a failure there leaves
  // nothing to undo.
  EXPECT_TRUE(parts_->encoder_kinds.empty());
}

// Stops with one capture still writing and one finished, and then checks that a late report and a
// second stop have no further effect.
TEST_F(CaptureProcessTest, StopEndsEveryCaptureAndLeavesNoFile) {
  ASSERT_EQ(2, process_->CreateBrowsers(2, {64, 49}));
  EXPECT_EQ(VideoStatus("notStarted", "[],[]"), Status());
  const int movie = process_->StartVideoCapture(MovieOptions(kMovie), kMix);
  // Kept because Stop frees the name, and the test puts a foreign file there afterwards.
  const std::string reserved = Reservation(kMovieVideo);
  ASSERT_FALSE(reserved.empty());
  const int gif = process_->StartGifCapture(GifOptions("/out/a.gif"));
  // The GIF is finished by one of two browsers, so the process as a whole is still active when it
  // is stopped.
  ASSERT_TRUE(process_->VideoOrGifCaptureFinished(gif, true));
  ASSERT_TRUE(Exists("/out/a.gif"));

  process_->Stop();
  // Only the encoder still writing is stopped; the finished GIF stays.
  EXPECT_EQ(std::vector<VideoEncoderBase::FinishType>(
                {VideoEncoderBase::kFinishStopped}),
            Finishes(movie));
  // Still the one finish from its own report; a second entry would mean that Stop had touched a
  // finished encoder.
  EXPECT_EQ(1u, Finishes(gif).size());
  EXPECT_TRUE(Exists("/out/a.gif"));
  EXPECT_FALSE(Reserved(kMovieVideo));
  EXPECT_FALSE(Reserved(kMovieAudio));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(1, parts_->Browser(i)->closes);
  }
  EXPECT_EQ(0, process_->GetTotalCaptureBrowsers());
  // The status array is empty now that the browsers are gone, where it held two entries before the
  // stop.
  EXPECT_EQ(VideoStatus("stopped"), Status());

  // A late report is answered, and neither exports nor deletes anything; a
  // file put at the freed name meanwhile stays.
  files_->files[reserved] = "someone else's";
  EXPECT_TRUE(process_->VideoOrGifCaptureFinished(movie, true));
  EXPECT_TRUE(parts_->movie->exports.empty());
  // The process must forget a reservation once it has removed it. Deleting by the remembered name
  // at the late report would take away a file that is no longer its own.
  EXPECT_EQ("someone else's", files_->files[reserved]);
  EXPECT_EQ(VideoStatus("stopped"), Status());

  // A second stop changes nothing.
  process_->Stop();
  EXPECT_EQ(1u, Finishes(movie).size());
  EXPECT_EQ(1, parts_->Browser(0)->closes);
}

// Stopped is a state of the process itself and needs neither a browser nor an encoder.
TEST_F(CaptureProcessTest, StopWithoutCapturesReportsStopped) {
  EXPECT_EQ(VideoStatus("notStarted"), Status());
  process_->Stop();
  EXPECT_EQ(VideoStatus("stopped"), Status());
}

// Unlike Stop, a failure marks the writing encoders as failed and keeps the browsers, but it
// removes the intermediate files in the same way.
TEST_F(CaptureProcessTest, CaptureFailedFailsTheWritingEncodersOnly) {
  ASSERT_EQ(2, process_->CreateBrowsers(2, {64, 49}));
  const int movie = process_->StartVideoCapture(MovieOptions(kMovie), kMix);
  const int gif = process_->StartGifCapture(GifOptions("/out/a.gif"));
  ASSERT_TRUE(process_->VideoOrGifCaptureFinished(gif, true));

  process_->CaptureFailed();
  EXPECT_EQ(std::vector<VideoEncoderBase::FinishType>(
                {VideoEncoderBase::kFinishFailed}),
            Finishes(movie));
  // The GIF had finished before the failure and gets no second finish.
  EXPECT_EQ(1u, Finishes(gif).size());
  EXPECT_FALSE(Reserved(kMovieVideo));
  EXPECT_FALSE(Reserved(kMovieAudio));
  // Browsers stay open; the capture reads as failed.
  EXPECT_EQ(0, parts_->Browser(0)->closes);
  EXPECT_EQ(2, process_->GetTotalCaptureBrowsers());
  EXPECT_EQ(VideoStatus("failed", "[],[]"), Status());
  // A failed process takes no new captures, even for a path that was not used before.
  EXPECT_EQ(-1, process_->StartGifCapture(GifOptions("/out/b.gif")));
}

// Covers clean-up by the destructor, with no call to Stop. No browsers are created, so none can
// keep the process alive and the end of the scope drops its last reference.
TEST_F(CaptureProcessTest, DestroyingAProcessRemovesItsReservations) {
  {
    scoped_refptr<CaptureProcess> process =
        new FakeCaptureProcess(files_, parts_);
    process->StartVideoCapture(MovieOptions(kMovie), kMix);
    ASSERT_TRUE(Reserved(kMovieVideo));
  }
  // The fakes outlive the process through parts_, which is what allows this look at the encoder
  // after the process has gone.
  EXPECT_TRUE(parts_->encoders[kFirstEncoder]->destroyed);
  EXPECT_FALSE(Reserved(kMovieVideo));
  EXPECT_FALSE(Reserved(kMovieAudio));
}

// Each row starts one GIF capture per browser, all to one path, applies its steps and compares the
// resulting status word.
TEST_F(CaptureProcessTest, VideoStatusTable) {
  struct Case {
    const char* name;
    int browsers;
    // Steps on a GIF capture of every browser: 'c' a complete report, 'i'
    // an incomplete one, 'f' CaptureFailed, 's' Stop.
    const char* steps;
    // Passed on as the encoders' initialise result; when false, the start alone makes the status
    // failed without any step.
    bool initialize;
    const char* expected;
  } cases[] = {
      {"no browsers, no capture", 0, "", true, "notStarted"},
      {"writing", 1, "", true, "running"},
      {"complete", 2, "cc", true, "complete"},
      {"one browser incomplete", 2, "ci", true, "notStarted"},
      {"failed by the page", 1, "f", true, "failed"},
      {"encoder failed to start", 1, "", false, "failed"},
      {"stopped while writing", 1, "s", true, "stopped"},
      // The browsers are gone, so nothing is left to complete.
      {"stopped after completing", 1, "cs", true, "stopped"},
      {"no browsers, stopped", 0, "s", true, "stopped"},
  };
  for (const Case& c : cases) {
    auto parts = std::make_shared<FakeCaptureParts>();
    parts->initialize_encoders = c.initialize;
    scoped_refptr<CaptureProcess> process =
        new FakeCaptureProcess(files_, parts);
    process->CreateBrowsers(c.browsers, {64, 49});
    int id = -1;
    // Rows without browsers start nothing, so their status comes from the process alone.
    if (c.browsers > 0) {
      for (int i = 0; i < c.browsers; ++i)
        id = process->StartGifCapture(GifOptions("/out/a.gif"));
    }
    // For "ci", the first report takes one writer off and the second finishes the encoder. One
    // browser of the two is incomplete, so the expected word is notStarted.
    for (const char* step = c.steps; *step; ++step) {
      switch (*step) {
        case 'c':
        case 'i':
          process->VideoOrGifCaptureFinished(id, *step == 'c');
          break;
        case 'f':
          process->CaptureFailed();
          break;
        case 's':
          process->Stop();
          break;
      }
    }
    EXPECT_EQ(c.expected, StatusWord(process->GetVideoStatus())) << c.name;
    process->Stop();
  }
}

// Image captures have no encoder here; the overall word is derived from the browsers' states. The
// rows fix an order between mixed states: a closing browser wins over a running one, running over
// failed, and not started over complete.
TEST_F(CaptureProcessTest, ImageStatusTable) {
  using State = CaptureBrowser::ImageCaptureState;
  struct Case {
    const char* name;
    std::vector<State> states;
    int closed;  // index of a browser whose close was requested; -1 none
    bool stop;
    const char* expected;
  } cases[] = {
      {"no browsers", {}, -1, false, "notStarted"},
      {"idle",
       {CaptureBrowser::kImageCaptureNotStarted,
        CaptureBrowser::kImageCaptureNotStarted},
       -1,
       false,
       "notStarted"},
      {"one running",
       {CaptureBrowser::kImageCaptureRunning,
        CaptureBrowser::kImageCaptureFailed},
       -1,
       false,
       "running"},
      {"all complete",
       {CaptureBrowser::kImageCaptureComplete,
        CaptureBrowser::kImageCaptureComplete},
       -1,
       false,
       "complete"},
      {"one not started",
       {CaptureBrowser::kImageCaptureComplete,
        CaptureBrowser::kImageCaptureNotStarted},
       -1,
       false,
       "notStarted"},
      {"one failed",
       {CaptureBrowser::kImageCaptureComplete,
        CaptureBrowser::kImageCaptureFailed},
       -1,
       false,
       "failed"},
      {"a closing browser counts as stopped",
       {CaptureBrowser::kImageCaptureRunning,
        CaptureBrowser::kImageCaptureComplete},
       0,
       false,
       "stopped"},
      {"stopped process", {}, -1, true, "stopped"},
  };
  for (const Case& c : cases) {
    auto parts = std::make_shared<FakeCaptureParts>();
    for (size_t i = 0; i < c.states.size(); ++i) {
      // Set on the records before CreateBrowsers, so the browsers have these states when the
      // status is first asked for.
      parts->Browser(static_cast<int>(i))->image_state = c.states[i];
      parts->Browser(static_cast<int>(i))->close_requested =
          static_cast<int>(i) == c.closed;
    }
    scoped_refptr<CaptureProcess> process =
        new FakeCaptureProcess(files_, parts);
    process->CreateBrowsers(static_cast<int>(c.states.size()), {64, 49});
    if (c.stop)
      process->Stop();
    // One empty array per browser, joined with commas: none for no browsers, "[],[]" for two.
    std::string pages;
    for (size_t i = 0; i < c.states.size(); ++i)
      pages += i == 0 ? "[]" : ",[]";
    // The image status names its word overallStatus, where the video status uses captureStatus, so
    // the fixture's VideoStatus helper does not fit here.
    EXPECT_EQ("{\"captureStatusArray\":[" + pages + "],\"overallStatus\":\"" +
                  c.expected + "\"}",
              process->GetImageStatus())
        << c.name;
    process->Stop();
  }
}

// A page's posted text goes into the status array as it stands, so it must be exactly one complete
// JSON value. Anything else is replaced by an empty array, and the surrounding document stays
// valid.
TEST_F(CaptureProcessTest, PageStatusesAreSplicedOnlyWhenTheyAreJson) {
  // The object keeps its inner space, so accepted text is copied and not rewritten. The fifth row
  // would close the array early and add a second overallStatus if it were spliced, "[1] [2]" is
  // two values, and the byte 0xff is not valid UTF-8.
  struct Case {
    const char* posted;
    const char* spliced;
  } cases[] = {
      {R"([{"frame":3}])", R"([{"frame":3}])"},
      {R"({"done": true})", R"({"done": true})"},
      {"42", "42"},
      {R"(["unclosed")", "[]"},
      {R"("a"],"overallStatus":"complete)", "[]"},
      {"[1] [2]", "[]"},
      {"not json", "[]"},
      {"[\"\xff\"]", "[]"},
  };
  ASSERT_EQ(2, process_->CreateBrowsers(2, {64, 49}));
  // The first browser keeps a good status throughout, to show that bad text from one page costs
  // only that page's entry.
  parts_->made_browsers[0]->SetStatus(R"(["other page"])");
  for (const Case& c : cases) {
    parts_->made_browsers[1]->SetStatus(c.posted);
    const std::string pages = std::string(R"(["other page"],)") + c.spliced;
    // The same pages text is expected in both kinds of status, so the check on posted text has to
    // apply to each.
    EXPECT_EQ(VideoStatus("notStarted", pages.c_str()), Status()) << c.posted;
    EXPECT_EQ("{\"captureStatusArray\":[" + pages +
                  "],\"overallStatus\":\"notStarted\"}",
              process_->GetImageStatus())
        << c.posted;
  }
}

}  // namespace
}  // namespace tsq_shell::audio_video
