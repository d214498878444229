/*
 * Sends whole requests to the handler and checks the status, MIME type, body and log lines of each
 * answer. The fixture's Ask makes a new handler for each request, while the registries of
 * captures, transcodes and mixes live as long as the test, so an id made by one request is found
 * by the next. Transcoders and capture processes are scripted: a script sits in the registry and
 * is shared by pointer with the objects it makes, so a test can change their answers while they
 * live. Property readers, waveforms, mixes and one transcode run for real on small media files
 * written to a test folder. Tests name ids as literals, so the order in which they create things
 * matters.
 */
#include "shell/audio_video/av_handler.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/cef/cef_request.h"
#include "platform/media/test/media_file_probe.h"
#include "platform/media/test/media_fixture_writer.h"
#include "platform/media/test/media_test_folder.h"
#include "shell/audio_video/capture/capture_process.h"
#include "shell/audio_video/capture/capture_process_manager.h"
#include "shell/audio_video/common/media_limits.h"
#include "shell/audio_video/common/pcm_audio_loader_interface.h"
#include "shell/audio_video/common/video_file_properties.h"
#include "shell/audio_video/common/video_properties_interface.h"
#include "shell/audio_video/media_io/video_transcoder_base.h"
#include "shell/audio_video/media_manager.h"
#include "shell/audio_video/mixing/pcm_audio_buffer.h"
#include "shell/audio_video/webm/audio_properties_webm.h"
#include "shell/audio_video/webm/video_properties_webm.h"
#include "shell/core/test/fake_file_io_manager.h"
#include "shell/core/test/log_capture.h"
#include "shell/resource_handler/test/refusing_worker_pool.h"
#include "shell/resource_handler/test/resource_handler_driver.h"
#include "testing/file_contents.h"
#include "testing/wait_until.h"

namespace tsq_shell::audio_video {
namespace {

namespace media_test = tsq_platform::media::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using tsq_shell::test::HandlerAnswer;

// Has no query part. Ask adds the "?" only for a query with text, so an empty query tests a URL
// without any question mark.
constexpr char kApi[] = "https://velkor-shell/api/avsupport";

// The handler with its seams open to the test: the kind of property reader
// the default seams made, a PCM buffer and a video reader of the test's own,
// and a worker that cannot start.
class TestAVHandler : public AVHandler {
 public:
  using AVHandler::AVHandler;

  // An empty function leaves the default in place. These seams are read while the request is
  // worked on, so they must be set before it is driven; the `adjust` argument of Ask is the place
  // for that.
  std::function<std::unique_ptr<PCMAudioBuffer>()> make_buffer;
  std::function<std::unique_ptr<VideoPropertiesInterface>()> make_video_reader;
  bool refuse_worker = false;
  // Stays empty when no default reader was asked for, for example when make_video_reader supplies
  // one. It is written during the request, so read it only after the answer is there.
  std::string reader_kind;  // "webm" or "platform"

 protected:
  std::unique_ptr<AudioPropertiesInterface> AllocateAudioProperties() override {
    std::unique_ptr<AudioPropertiesInterface> reader =
        AVHandler::AllocateAudioProperties();
    // The cast tells the two factories apart by the type of the object made. "platform" therefore
    // means only "not the WebM reader"; a null reader would be called that too.
    reader_kind = dynamic_cast<AudioPropertiesWebM*>(reader.get()) ? "webm"
                                                                  : "platform";
    return reader;
  }
  std::unique_ptr<VideoPropertiesInterface> AllocateVideoProperties() override {
    // Returns before reader_kind is set, since the kind describes only what the default seam
    // chose.
    if (make_video_reader)
      return make_video_reader();
    std::unique_ptr<VideoPropertiesInterface> reader =
        AVHandler::AllocateVideoProperties();
    reader_kind = dynamic_cast<VideoPropertiesWebM*>(reader.get()) ? "webm"
                                                                  : "platform";
    return reader;
  }
  std::unique_ptr<PCMAudioBuffer> AllocatePCMAudioBuffer() override {
    return make_buffer ? make_buffer() : AVHandler::AllocatePCMAudioBuffer();
  }
  // Replaces the pool only when asked, so that one request can fail at the moment its worker
  // should start while the others run as usual.
  core::WorkerPool* worker_pool() override {
    return refuse_worker ? test::RefusingWorkerPool() : AVHandler::worker_pool();
  }
};

// What a fake transcoder does; shared with the test, which may change it
// while the transcoder lives.
struct TranscoderScript {
  // False makes Initialize return before it sets a state, so the transcoder never becomes
  // initialized. `starts` does the same for the step after it, which lets a test fail either step
  // alone.
  bool initializes = true;
  bool starts = true;
  // Reported as it stands in whatever state the transcoder is: a value of 40 is still answered
  // after a cancel.
  int percent = 0;
  // Counts the scripted transcoders allocated, over the whole registry. Real ones are not counted.
  int made = 0;
  int cancelled = 0;
};

class ScriptedTranscoder : public VideoTranscoderBase {
 public:
  // The script is borrowed and must outlive every call that reads or counts in it.
  ScriptedTranscoder(scoped_refptr<file_io::FileIOManagerBase> file_io,
                     TranscoderScript* script)
      : VideoTranscoderBase(std::move(file_io)), script_(script) {}

  // Ignores both paths and the size, so no file is opened and none is written; only the state
  // changes.
  bool Initialize(const char*, const char*, const geometry::Size&) override {
    if (!script_->initializes)
      return false;
    set_state(kInitialized);
    return true;
  }
  // Starts no work. The state stays kRunning until something sets another, which keeps the job
  // unfinished for as long as a test needs it to count against the limit.
  bool StartTranscode() override {
    if (!script_->starts)
      return false;
    set_state(kRunning);
    return true;
  }
  int GetPercentComplete() override { return script_->percent; }
  // Takes effect at once, so the next status request already answers "canceled" and the job no
  // longer counts as unfinished.
  void Cancel() override {
    ++script_->cancelled;
    set_state(kCanceled);
  }
  void SetState(TranscodeState state) { set_state(state); }

 protected:
  // Initialize above is replaced whole and does not call this.
  bool InitializeInternal() override { return true; }

 private:
  TranscoderScript* const script_;
};

// Media registries whose transcoders follow the script unless the test asks
// for the real ones.
class ScriptedMediaManager : public MediaManager {
 public:
  // One script for all transcoders of this registry: a change reaches those already made, and the
  // counts are sums over them.
  TranscoderScript script;
  bool real_transcoders = false;

 protected:
  std::unique_ptr<VideoTranscoderBase> AllocateTranscoder(
      scoped_refptr<file_io::FileIOManagerBase> file_io) override {
    // Read at each allocation, so it must be set before the request that starts the transcode.
    if (real_transcoders)
      return MediaManager::AllocateTranscoder(std::move(file_io));
    // Counted as soon as the registry asks for a transcoder, before it is initialized. A count of
    // 0 therefore shows that no request got as far as allocating one.
    ++script.made;
    return std::make_unique<ScriptedTranscoder>(std::move(file_io), &script);
  }
};

// What a scripted capture process answers, and what it was asked.
struct CaptureScript {
  int browsers = -1;  // browsers CreateBrowsers makes; -1: as many as asked
  bool loads = true;
  std::string image_status = "{\"captureStatusArray\":[],"
                             "\"overallStatus\":\"notStarted\"}";
  std::string video_status = "{\"captureStatusArray\":[],"
                             "\"captureStatus\":\"notStarted\"}";
  // One entry for each CreateBrowsers call, not for each browser: a capture with three browsers
  // adds a single size.
  std::vector<geometry::Size> sizes;
  // The files LoadBrowsers was given, also those whose load the script then fails.
  std::vector<std::string> loaded;
  // A sum over all processes of the manager, so a test that stops two of them sees 2.
  int stops = 0;
};

// A capture process without browsers: it answers as the script says.
class ScriptedCaptureProcess : public CaptureProcess {
 public:
  ScriptedCaptureProcess(scoped_refptr<file_io::FileIOManagerBase> file_io,
                         CaptureScript* script)
      : CaptureProcess(std::move(file_io), nullptr), script_(script) {}

  // With the default of -1 the count asked for comes back, so 3 gives 3. A script value of 1 gives
  // 1 for the same request, as if the second browser had failed, and 0 is the case in which the
  // whole capture fails.
  int CreateBrowsers(int count, geometry::Size size) override {
    script_->sizes.push_back(size);
    return script_->browsers < 0 ? count : script_->browsers;
  }
  bool LoadBrowsers(const char* file) override {
    script_->loaded.push_back(file);
    return script_->loads;
  }
  // Counts, then runs the real Stop as well, so that the base class still does its own part of
  // stopping.
  void Stop() override {
    ++script_->stops;
    CaptureProcess::Stop();
  }
  std::string GetImageStatus() override { return script_->image_status; }
  std::string GetVideoStatus() override { return script_->video_status; }

 private:
  CaptureScript* const script_;
};

class ScriptedCaptureManager : public CaptureProcessManager {
 public:
  // `file_io` is copied into the base and only then moved into the member. Bases are initialized
  // before members, so the move cannot empty the pointer before the base has its copy.
  explicit ScriptedCaptureManager(
      scoped_refptr<file_io::FileIOManagerBase> file_io)
      : CaptureProcessManager(file_io, nullptr), file_io_(std::move(file_io)) {}

  // Mutable because the allocation seam below is const, yet has to hand out a pointer through
  // which the processes record their calls.
  mutable CaptureScript script;

 protected:
  scoped_refptr<CaptureProcess> AllocateCaptureProcessWrapper() const override {
    // The raw pointer becomes a scoped_refptr on return, which takes the reference that keeps the
    // new process alive.
    return new ScriptedCaptureProcess(file_io_, &script);
  }

 private:
  scoped_refptr<file_io::FileIOManagerBase> file_io_;
};

// A buffer that "loads" without samples.
// A buffer whose loads succeed without a sample.
class SilentBuffer : public PCMAudioBuffer {
 public:
  // Replaces only the loader, so the buffer's own loading code still runs and ends up with success
  // and nothing stored.
  std::unique_ptr<PCMAudioLoaderInterface> AllocateLoader() override {
    class SilentLoader : public PCMAudioLoaderInterface {
     public:
      bool LoadAudioFile(const char*,
                         const RationalNumber&,
                         const RationalNumber&,
                         PCMAudioSampleReceiverInterface&) override {
        // The receiver is never called, which is what leaves the buffer empty although the load is
        // reported as good.
        return true;
      }
    };
    return std::make_unique<SilentLoader>();
  }
};

// Answers the same properties for any path and never fails. It gives a test values that a written
// media file would not easily have, such as an encoding format without text or with a broken byte.
class FixedVideoReader : public VideoPropertiesInterface {
 public:
  explicit FixedVideoReader(VideoFileProperties properties)
      : properties_(std::move(properties)) {}
  bool GetVideoProperties(const char*, VideoFileProperties* out) override {
    *out = properties_;
    return true;
  }

 private:
  VideoFileProperties properties_;
};

// The member names of a JSON object answer in the order they were sent.
std::vector<std::string> MemberOrder(const std::string& text) {
  std::vector<std::string> names;
  // The last argument turns exceptions off: text that is no JSON gives a discarded value, which is
  // not an object, so the caller gets an empty list and a plain mismatch instead of a throw.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object())
    return names;
  // nlohmann sorts the members it parses, so read them off the text.
  size_t at = 0;
  // Walks from one quoted string to the next and keeps those directly followed by a colon. In
  // {"a":"b"} the string "a" is followed by ':' and is kept; "b" is followed by '}' and is not.
  // This relies on compact text without escaped quotes, and would list the names of nested objects
  // too.
  while ((at = text.find('"', at)) != std::string::npos) {
    const size_t end = text.find('"', at + 1);
    // Keeps the look at text[end + 1] below inside the text.
    if (end == std::string::npos || end + 1 >= text.size())
      break;
    if (text[end + 1] == ':')
      names.push_back(text.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return names;
}

// A mix request with one clip that fills the whole mix: `seconds` is both the end of the mix and
// the length of the clip, with no fades and the volume unchanged. The paths are inserted without
// escaping, so they must not hold quotes or backslashes.
std::string MixJson(const std::string& output,
                    const std::string& source,
                    int seconds) {
  // Times are fractions; 1 second becomes numerator 1 over denominator 1.
  const std::string span = "{\"numerator\":" + std::to_string(seconds) +
                           ",\"denominator\":1}";
  const std::string zero = "{\"numerator\":0,\"denominator\":1}";
  return "{\"outputFile\":\"" + output +
         "\",\"volumeMultiplier\":1,\"mixStartTime\":" + zero +
         ",\"mixEndTime\":" + span + ",\"clips\":[{\"source\":\"" + source +
         "\",\"startTime\":" + zero + ",\"inTime\":" + zero +
         ",\"duration\":" + span + ",\"fadeInDuration\":" + zero +
         ",\"fadeOutDuration\":" + zero + ",\"volumeMultiplier\":1}]}";
}

// GoogleTest builds a new fixture for each test, so folder, scripts, limits and id counters start
// afresh and no test sees the entries of another.
class AVHandlerTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works in a folder that could
  // not be made.
  void SetUp() override { ASSERT_TRUE(folder_.valid()); }

  // Sends `query` (with `body` as POST data when given) to a new handler;
  // `adjust` may change the handler first.
  HandlerAnswer Ask(const std::string& query,
                    const std::optional<std::string>& body = std::nullopt,
                    const std::function<void(TestAVHandler*)>& adjust = {},
                    CefRefPtr<TestAVHandler>* made = nullptr) {
    // The handler starts with a reference count of 0, so it goes straight into a reference that
    // holds it until the answer has been read.
    CefRefPtr<TestAVHandler> handler =
        new TestAVHandler(file_io_, &captures_, &media_);
    if (adjust)
      adjust(handler.get());
    // Hands out a second reference, so the test can look at the handler after Ask has let go of
    // its own.
    if (made)
      *made = handler;
    const std::string url = query.empty() ? kApi : kApi + ("?" + query);
    CefRefPtr<CefRequest> request =
        tsq_shell::test::MakeRequest(url, body ? "POST" : "GET");
    // Tests whether a body was given, not whether it has text: an empty string still makes a POST,
    // while nullopt makes a GET. The mix test needs both.
    if (body)
      tsq_shell::test::SetPostBody(request, *body);
    return tsq_shell::test::DriveRequest(handler, request,
                                         std::chrono::seconds(60));
  }

  // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
  // that returns a string. After a failed write the error is reported and the path is still
  // returned, so the test runs on with a bad or absent file.
  std::string Fixture(const std::string& name,
                      const media_test::FixtureSpec& spec) {
    const std::string path = folder_.File(name);
    std::string error;
    EXPECT_TRUE(media_test::WriteMediaFixture(path, spec, &error)) << error;
    return path;
  }
  // Leaves the audio at the fixture writer's defaults. The tests that read such a file back expect
  // 48000 Hz, two channels and 16 bits.
  std::string Wav(const std::string& name, double seconds) {
    media_test::FixtureSpec spec;
    spec.format = "wav";
    spec.seconds = seconds;
    spec.audio = {media_test::FixtureAudio{}};
    return Fixture(name, spec);
  }
  // One second of default video with an AAC track. The properties test reads it back as H.264, 64
  // by 48 at 30 frames a second, so a change of the writer's defaults shows up there.
  std::string Movie(const std::string& name) {
    media_test::FixtureSpec spec;
    spec.format = "mov";
    spec.seconds = 1;
    spec.video = {media_test::FixtureVideo{}};
    spec.audio = {media_test::FixtureAudio{"aac", 48000, 2, 128000}};
    return Fixture(name, spec);
  }

  media_test::MediaTestFolder folder_;
  // Must stay above the registries: members are initialized in the order of their declaration, and
  // captures_ is built from this one. Destruction runs the other way round, so the registries go
  // first.
  scoped_refptr<file_io::FileIOManagerBase> file_io_ =
      new file_io::test::StatOnlyFileIOManager();
  ScriptedCaptureManager captures_{file_io_};
  ScriptedMediaManager media_;
};

TEST_F(AVHandlerTest, MethodNamesMatchExactlyAndUnknownOnesAreBadRequests) {
  const struct {
    const char* query;
    const char* log;  // a line the refusal logs, besides the general one
  } kCases[] = {
      {"", "AV handler request query parameters missing or malformed. Query "
           "parameters = "},
      {"method", "AV handler request query parameters missing or malformed. "
                 "Query parameters = method"},
      {"file=%2Ftmp%2Fa.wav", "Missing AV handler request method"},
      {"method=&file=a", "Missing AV handler request method"},
      {"method=Audio-Properties&file=a",
       "Invalid AV handler request method - \"Audio-Properties\""},
      {"method=audio-properties%20&file=a",
       "Invalid AV handler request method - \"audio-properties%20\""},
      {"method=export-movie", "Invalid AV handler request method - "
                              "\"export-movie\""},
  };
  // Each refusal must log two lines, the one that names the fault and the general one. The query
  // is quoted in the log as it was sent: a trailing "%20" is neither decoded nor trimmed and makes
  // the name unknown.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    core::test::LogCapture log;
    HandlerAnswer answer = Ask(c.query);
    EXPECT_EQ(400, answer.status);
    EXPECT_EQ("", answer.mime_type);
    EXPECT_EQ("", answer.body);
    const std::string text = log.Text();
    EXPECT_THAT(text, HasSubstr(c.log));
    EXPECT_THAT(text, HasSubstr("AV handler request was not valid."));
  }
  // Each of the 17 names is known as written, and only so.
  for (int i = AVHandler::kAudioProperties; i <= AVHandler::kVideoProperties;
       ++i) {
    // Goes through the values between the first and last method, which works because the enum has
    // no gaps. There are 17 names for 17 values, so finding a name for each value also means that
    // no two names share one.
    const auto method = static_cast<AVHandler::Method>(i);
    bool found = false;
    for (const char* name :
         {"audio-properties", "cancel-audio-mix", "cancel-transcode",
          "create-audio-mix", "create-capture", "get-image-capture-status",
          "get-transcode-status", "get-video-capture-status", "get-waveform",
          "initialize-audio-mix", "load-capture", "remove-audio-mix",
          "remove-capture", "remove-transcode", "stop-capture",
          "transcode-video", "video-properties"}) {
      if (AVHandler::ParseMethodString(name) == method)
        found = true;
    }
    EXPECT_TRUE(found) << i;
  }
  EXPECT_EQ(AVHandler::kNoMethod, AVHandler::ParseMethodString("GET-WAVEFORM"));
}

// Table of single faults: a refused query breaks one rule, so its 400 points at that rule. Two
// numbers are chosen closely. 67108865 samples at 4 bytes each are 268435460 bytes, just 4 over
// 256 MiB. The height 4294967936 is 2 to the power of 32 plus 640, so a parser that kept only the
// low 32 bits would see a harmless 640.
TEST_F(AVHandlerTest, ParametersAreCheckedBeforeAnyWork) {
  // A real file, because two of the well-formed requests read it and must answer 200. The mix
  // removal at id -3 answers 204 instead: its id is valid, there is just no such mix.
  const std::string wav = Wav("tone.wav", 0.5);
  const struct {
    std::string query;
    int status;
  } kCases[] = {
      // Counts and sizes must be above 0.
      {"method=create-capture&total-browsers=0&initial-width=8&"
       "initial-height=8",
       400},
      {"method=create-capture&total-browsers=2&initial-width=-8&"
       "initial-height=8",
       400},
      {"method=create-capture&total-browsers=2&initial-width=8", 400},
      // Nothing starts that the machine cannot hold: more browsers than
      // cores (at most 16), or a side past 8192.
      {"method=create-capture&total-browsers=" +
           std::to_string(MaxCaptureBrowsers() + 1) +
           "&initial-width=8&initial-height=8",
       400},
      {"method=create-capture&total-browsers=1000000&initial-width=8&"
       "initial-height=8",
       400},
      {"method=create-capture&total-browsers=1&initial-width=8193&"
       "initial-height=8",
       400},
      {"method=create-capture&total-browsers=1&initial-width=8&"
       "initial-height=4294967936",
       400},
      {"method=transcode-video&source-file=" + wav +
           "&output-file=/tmp/o.mp4&output-width=8&output-height=8193",
       400},
      {"method=create-capture&total-browsers=two&initial-width=8&"
       "initial-height=8",
       400},
      {"method=get-waveform&file=" + wav + "&total-samples=0", 400},
      // An answer of more than 256 MiB is refused before any decoding, also
      // for a file that is not there.
      {"method=get-waveform&file=" + wav + "&total-samples=67108865", 400},
      {"method=get-waveform&file=/nonexistent.wav&total-samples=2147483647",
       400},
      {"method=create-audio-mix&total-samples=-1&mixer-id=400000", 400},
      {"method=create-audio-mix&total-samples=10", 400},
      {"method=transcode-video&source-file=" + wav +
           "&output-file=/tmp/o.mp4&output-width=0&output-height=8",
       400},
      {"method=transcode-video&source-file=" + wav +
           "&output-width=8&output-height=8",
       400},
      // Ids are any integer, but integers only.
      {"method=remove-audio-mix&mixer-id=4e5", 400},
      {"method=remove-audio-mix&mixer-id=99999999999", 400},
      {"method=remove-transcode", 400},
      {"method=load-capture&capture-id=200000", 400},
      {"method=audio-properties", 400},
      // Well-formed requests reach their work.
      {"method=remove-audio-mix&mixer-id=-3", 204},
      {"method=get-waveform&file=" + wav + "&total-samples=5", 200},
      // Path parameters are decoded before use.
      {"method=audio-properties&file=" + folder_.path() + "%2Ftone%2Ewav", 200},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(c.status, Ask(c.query).status);
  }
  // The refused transcode requests name a source file that exists, so it is the parameter check
  // that kept them from reaching the registry.
  EXPECT_EQ(0, media_.script.made);
}

TEST_F(AVHandlerTest, WaveformTimesAndAnswers) {
  const std::string wav = Wav("tone.wav", 2);
  const std::string base = "method=get-waveform&file=" + wav;
  // The range cases turn on small details. An end time of -1/1 means the end of the file, but -2/1
  // is refused, as is a zero denominator. At 48000 samples a second, 1/96000 of a second is half a
  // sample, far fewer than the 10 asked for, so that request is refused although its times are in
  // order.
  const struct {
    std::string times;
    int total;
    int status;
  } kCases[] = {
      {"", 10, 200},
      {"&start-time=0/1&end-time=-1/1", 10, 200},  // to the end of the file
      {"&start-time=1/2&end-time=1/1", 10, 200},
      {"&start-time=2/1&end-time=1/1", 10, 400},  // ends before it starts
      {"&start-time=-1/2", 10, 400},
      {"&start-time=half", 10, 400},
      {"&end-time=1/0", 10, 400},
      {"&end-time=-2/1", 10, 400},
      {"&start-time=0/1&end-time=1/96000", 10, 400},  // fewer samples than asked
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.times);
    HandlerAnswer answer =
        Ask(base + c.times + "&total-samples=" + std::to_string(c.total));
    EXPECT_EQ(c.status, answer.status);
    // The body holds one byte for each value, so its size follows from the count alone: 10 buckets
    // with two values for two channels are 40 bytes, whatever part of the file was asked for.
    if (c.status == 200) {
      // min and max per bucket, left channel then right.
      EXPECT_EQ(4u * c.total, answer.body.size());
      EXPECT_EQ("application/octet-stream", answer.mime_type);
    } else {
      EXPECT_EQ("", answer.body);
      EXPECT_EQ("", answer.mime_type);
    }
  }
  // A missing file is 404 once the parameters have passed. With too large a count the same kind of
  // path answers 400, because the count is checked first.
  EXPECT_EQ(404, Ask("method=get-waveform&file=" + folder_.File("gone.wav") +
                     "&total-samples=4")
                     .status);
  // A file that decodes to no samples at all.
  HandlerAnswer silent =
      Ask(base + "&total-samples=4", std::nullopt, [](TestAVHandler* handler) {
        handler->make_buffer = [] { return std::make_unique<SilentBuffer>(); };
      });
  // Four samples were asked for and none exist, yet this is no bad request: a load that succeeds
  // without a sample is answered as "no content".
  EXPECT_EQ(204, silent.status);
  EXPECT_EQ("", silent.mime_type);
  EXPECT_EQ("", silent.body);
}

// Compares answers with what the fixture writer put into the files, then separates two kinds of
// failure: a file that exists but cannot be read as media is 400, a path without a file is 404.
TEST_F(AVHandlerTest, PropertiesOfRealFiles) {
  const std::string wav = Wav("tone.wav", 1);
  HandlerAnswer audio = Ask("method=audio-properties&file=" + wav);
  ASSERT_EQ(200, audio.status);
  EXPECT_EQ("text/json", audio.mime_type);
  // The whole text is compared, which also fixes the order of the members and the lack of spaces.
  // The bit rate follows from the other values: 48000 samples times 2 channels times 16 bits is
  // 1536000.
  EXPECT_EQ(
      "{\"bitrate\":1536000,\"bitsPerSample\":16,\"channels\":2,"
      "\"decoderSupported\":true,\"durationDenominator\":1,"
      "\"durationNumerator\":1,\"sampleRate\":48000}",
      audio.body);

  const std::string movie = Movie("clip.mov");
  HandlerAnswer video = Ask("method=video-properties&file=" + movie);
  ASSERT_EQ(200, video.status);
  EXPECT_EQ("text/json", video.mime_type);
  EXPECT_THAT(MemberOrder(video.body),
              ElementsAre("audioStream", "durationDenominator",
                          "durationNumerator", "encodingFormat", "frameHeight",
                          "frameRateDenominator", "frameRateNumerator",
                          "frameWidth"));
  nlohmann::json parsed = nlohmann::json::parse(video.body);
  EXPECT_EQ(true, parsed["audioStream"]);
  EXPECT_EQ("H.264", parsed["encodingFormat"]);
  EXPECT_EQ(64, parsed["frameWidth"]);
  EXPECT_EQ(48, parsed["frameHeight"]);
  EXPECT_EQ(30, parsed["frameRateNumerator"]);
  EXPECT_EQ(1, parsed["frameRateDenominator"]);

  // A file that is there but is no media file, and one that is not there.
  const std::string text = folder_.File("notes.wav");
  // Audio and video requests both use this one file; its ".wav" ending does not matter, since its
  // content is what fails.
  tsq_testing::WriteFile(text, "not a sound");
  const struct {
    std::string method;
    std::string path;
    int status;
    std::string log;
  } kFailures[] = {
      {"audio-properties", text, 400,
       "Failed to get properties for audio file: " + text},
      {"video-properties", text, 400,
       "Failed to get properties for video file: " + text},
      {"audio-properties", folder_.File("gone.wav"), 404,
       "Audio file does not exist: " + folder_.File("gone.wav")},
      {"video-properties", folder_.File("gone.mov"), 404,
       "Video file does not exist: " + folder_.File("gone.mov")},
  };
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.method + " " + c.path);
    // Made anew for each case, so that a line logged by an earlier case is not taken for this
    // one's.
    core::test::LogCapture log;
    HandlerAnswer answer = Ask("method=" + c.method + "&file=" + c.path);
    EXPECT_EQ(c.status, answer.status);
    EXPECT_EQ("", answer.mime_type);
    EXPECT_THAT(log.Text(), HasSubstr(c.log));
  }
}

// The properties of the file are read by the real reader, and a trial load through the PCM buffer
// then decides on decoderSupported. Only that load is replaced, so the answer must still be 200
// and report the failure in its body instead of its status.
TEST_F(AVHandlerTest, AudioThatCannotBeDecodedIsSaidSo) {
  const std::string wav = Wav("tone.wav", 1);
  HandlerAnswer answer = Ask(
      "method=audio-properties&file=" + wav, std::nullopt,
      [](TestAVHandler* handler) {
        // A decoder that fails the trial load.
        class Refusing : public PCMAudioBuffer {
         public:
          // Overrides the load of the buffer itself, so no loader is ever asked for.
          bool LoadAudioFile(const char*, const RationalNumber&,
                             const RationalNumber&) override {
            return false;
          }
        };
        handler->make_buffer = [] { return std::make_unique<Refusing>(); };
      });
  ASSERT_EQ(200, answer.status);
  EXPECT_THAT(answer.body, HasSubstr("\"decoderSupported\":false"));
}

// Only the last ending counts, and it needs its dot: "a.webm.mov" and plain "webm" both go to the
// platform reader.
TEST_F(AVHandlerTest, WebmInAnyLetterCaseSelectsTheWebmReader) {
  const struct {
    const char* name;
    const char* kind;
  } kCases[] = {
      {"a.webm", "webm"},
      {"a.WEBM", "webm"},
      {"a.WebM", "webm"},
      {"a.webm.mov", "platform"},
      {"webm", "platform"},
  };
  for (const auto& c : kCases) {
    for (const char* method : {"audio-properties", "video-properties"}) {
      SCOPED_TRACE(std::string(method) + " " + c.name);
      const std::string path = folder_.File(c.name);
      // The file must exist, or the request would be answered with 404. Its content is no media,
      // so reading fails, but the status is left unchecked: only the choice of the reader matters
      // here.
      tsq_testing::WriteFile(path, "x");
      CefRefPtr<TestAVHandler> handler;
      Ask(std::string("method=") + method + "&file=" + path, std::nullopt, {},
          &handler);
      EXPECT_EQ(c.kind, handler->reader_kind);
    }
  }
}

TEST_F(AVHandlerTest, EncodingFormatWithoutTextIsUnknown) {
  const std::string path = folder_.File("odd.mov");
  // Needed although the scripted reader ignores the path, because a missing file would be answered
  // with 404.
  tsq_testing::WriteFile(path, "x");
  core::test::LogCapture log;
  HandlerAnswer answer = Ask(
      "method=video-properties&file=" + path, std::nullopt,
      [](TestAVHandler* handler) {
        handler->make_video_reader = [] {
          VideoFileProperties properties;
          // The only field set. 3/2 shows that the fraction is passed on as numerator 3 and
          // denominator 2; all the others show the defaults, among them a frame rate of 0/1.
          properties.duration = RationalNumber(3, 2);
          return std::make_unique<FixedVideoReader>(properties);
        };
      });
  ASSERT_EQ(200, answer.status);
  EXPECT_EQ(
      "{\"audioStream\":false,\"durationDenominator\":2,"
      "\"durationNumerator\":3,\"encodingFormat\":\"Unknown\","
      "\"frameHeight\":0,\"frameRateDenominator\":1,\"frameRateNumerator\":0,"
      "\"frameWidth\":0}",
      answer.body);
  EXPECT_THAT(log.Text(),
              HasSubstr("Failed to convert video encoding format to UTF8"));
}

TEST_F(AVHandlerTest, InvalidUtf8IsDroppedFromJsonAnswers) {
  const std::string path = folder_.File("odd.mov");
  tsq_testing::WriteFile(path, "x");
  HandlerAnswer answer = Ask(
      "method=video-properties&file=" + path, std::nullopt,
      [](TestAVHandler* handler) {
        handler->make_video_reader = [] {
          VideoFileProperties properties;
          // The literal is split because a hex escape takes in all hex digits that follow: written
          // as one, "\xff64" would be a single escape. The byte 0xff occurs nowhere in valid
          // UTF-8, so it has to vanish and leave "H.264".
          properties.encoding_format = "H.2\xff" "64";
          return std::make_unique<FixedVideoReader>(properties);
        };
      });
  ASSERT_EQ(200, answer.status);
  EXPECT_THAT(answer.body, HasSubstr("\"encodingFormat\":\"H.264\""));
}

// Follows one transcode through its life by id: start, status, cancel, status, remove. Cancelling
// leaves the entry registered, so its status can still be read; only removing it makes the id
// unknown.
TEST_F(AVHandlerTest, TranscodeRequestsDriveTheRegisteredTranscoder) {
  const std::string movie = Movie("clip.mov");
  const std::string start = "method=transcode-video&source-file=" + movie +
                            "&output-file=" + folder_.File("out.mp4") +
                            "&output-width=32&output-height=24";
  HandlerAnswer started = Ask(start);
  ASSERT_EQ(200, started.status);
  EXPECT_EQ("text/json", started.mime_type);
  EXPECT_EQ("{\"transcoderId\":900000}", started.body);

  // Set after the transcoder was made. It holds a pointer to the script, so the next status
  // request already reports 40.
  media_.script.percent = 40;
  HandlerAnswer status =
      Ask("method=get-transcode-status&transcoder-id=900000");
  EXPECT_EQ("{\"percentComplete\":40,\"status\":\"running\"}", status.body);

  HandlerAnswer cancelled =
      Ask("method=cancel-transcode&transcoder-id=900000");
  EXPECT_EQ(200, cancelled.status);
  // A success without a body: 200, but no MIME type.
  EXPECT_EQ("", cancelled.mime_type);
  EXPECT_EQ(1, media_.script.cancelled);
  status = Ask("method=get-transcode-status&transcoder-id=900000");
  EXPECT_EQ("{\"percentComplete\":40,\"status\":\"canceled\"}", status.body);

  EXPECT_EQ(200, Ask("method=remove-transcode&transcoder-id=900000").status);
  const struct {
    const char* query;
    const char* log;
  } kUnknown[] = {
      {"method=remove-transcode&transcoder-id=900000",
       "Remove transcode failed for id: 900000"},
      {"method=get-transcode-status&transcoder-id=900000",
       "Get transcode status failed for id: 900000"},
      {"method=cancel-transcode&transcoder-id=7",
       "Failed to cancel transcode with unrecognized id: 7"},
  };
  // All three methods answer 400 for an id that is not registered, whether it was removed earlier
  // or never given out.
  for (const auto& c : kUnknown) {
    SCOPED_TRACE(c.query);
    core::test::LogCapture log;
    EXPECT_EQ(400, Ask(c.query).status);
    EXPECT_THAT(log.Text(), HasSubstr(c.log));
  }

  for (const auto& [state, name] :
       std::vector<std::pair<int, std::string>>{{0, "uninitialized"},
                                                {1, "initialized"},
                                                {2, "running"},
                                                {3, "canceled"},
                                                {4, "succeeded"},
                                                {5, "failed"},
                                                {6, "unknown"},
                                                {-1, "unknown"}}) {
    // The numbers are the transcoder's states as integers. 6 and -1 lie just outside the range and
    // must give "unknown".
    EXPECT_EQ(name, AVHandler::TranscodeStateName(state));
  }
}

TEST_F(AVHandlerTest, ATranscodeThatCannotStartLeavesNoEntry) {
  const std::string movie = Movie("clip.mov");
  const std::string start = "method=transcode-video&source-file=" + movie +
                            "&output-file=" + folder_.File("out.mp4") +
                            "&output-width=32&output-height=24";
  // The first round fails in Initialize. The second gets through Initialize and fails in
  // StartTranscode, so the entry must be taken out on both paths.
  for (bool initializes : {false, true}) {
    SCOPED_TRACE(initializes);
    media_.script.initializes = initializes;
    media_.script.starts = false;
    core::test::LogCapture log;
    EXPECT_EQ(500, Ask(start).status);
    EXPECT_THAT(log.Text(),
                HasSubstr("Failed to initialize and start video transcoder "
                          "for file:" +
                          movie));
  }
  // Both entries were taken out again.
  EXPECT_EQ(400, Ask("method=get-transcode-status&transcoder-id=900000").status);
  EXPECT_EQ(400, Ask("method=get-transcode-status&transcoder-id=900001").status);

  core::test::LogCapture log;
  EXPECT_EQ(404, Ask("method=transcode-video&source-file=" +
                     folder_.File("gone.mov") + "&output-file=" +
                     folder_.File("out.mp4") +
                     "&output-width=32&output-height=24")
                     .status);
  EXPECT_THAT(log.Text(), HasSubstr("Transcode failed. Source file " +
                                    folder_.File("gone.mov") +
                                    " does not exist"));
}

TEST_F(AVHandlerTest, ARealTranscodeRunsToTheEndAndIsPolledById) {
  // Set before the first request, since the registry decides at allocation which kind it makes.
  media_.real_transcoders = true;
  const std::string movie = Movie("clip.mov");
  const std::string output = folder_.File("small.mp4");
  HandlerAnswer started =
      Ask("method=transcode-video&source-file=" + movie +
          "&output-file=" + output + "&output-width=32&output-height=24");
  ASSERT_EQ(200, started.status) << started.body;
  // Lives outside the lambda so that the last answer can be printed on a timeout and compared
  // afterwards.
  std::string last;
  EXPECT_TRUE(tsq_testing::WaitUntil([&] {
    last = Ask("method=get-transcode-status&transcoder-id=900000").body;
    // Waits only while the job is on its way. Any other state ends the wait, also "failed", which
    // the comparison below then reports at once instead of after a timeout. The quotes are part of
    // the search, so "initialized" is not found inside "uninitialized".
    return last.find("\"running\"") == std::string::npos &&
           last.find("\"initialized\"") == std::string::npos;
  })) << last;
  EXPECT_EQ("{\"percentComplete\":100,\"status\":\"succeeded\"}", last);
  media_test::ProbedFile probed;
  std::string error;
  ASSERT_TRUE(media_test::ProbeMediaFile(output, &probed, &error)) << error;
  // Fatal, because streams[0] of an empty list would be undefined behaviour.
  ASSERT_FALSE(probed.streams.empty());
  EXPECT_EQ("h264", probed.streams[0].codec_name);
  EXPECT_EQ(32, probed.streams[0].width);
  EXPECT_EQ(24, probed.streams[0].height);
  EXPECT_EQ(200, Ask("method=remove-transcode&transcoder-id=900000").status);
}

TEST_F(AVHandlerTest, AnAudioMixIsMadeExportedAndRemovedById) {
  const std::string wav = Wav("tone.wav", 1);
  const std::string output = folder_.File("mix.m4a");
  HandlerAnswer made = Ask("method=initialize-audio-mix",
                           MixJson(output, wav, 1));
  ASSERT_EQ(200, made.status);
  EXPECT_EQ("text/json", made.mime_type);
  EXPECT_EQ("{\"mixerId\":400000}", made.body);

  // This one request does two things: it writes the mix to its output file and answers with the
  // waveform of the result, 4 bytes for each of the 25 buckets.
  HandlerAnswer mixed =
      Ask("method=create-audio-mix&total-samples=25&mixer-id=400000");
  ASSERT_EQ(200, mixed.status);
  EXPECT_EQ("application/octet-stream", mixed.mime_type);
  EXPECT_EQ(4u * 25, mixed.body.size());
  media_test::ProbedFile probed;
  std::string error;
  ASSERT_TRUE(media_test::ProbeMediaFile(output, &probed, &error)) << error;
  ASSERT_EQ(1u, probed.streams.size());
  EXPECT_EQ("aac", probed.streams[0].codec_name);

  // The mix is finished by now, but its entry stays until it is removed, so the cancel still finds
  // it and succeeds.
  EXPECT_EQ(200, Ask("method=cancel-audio-mix&mixer-id=400000").status);
  EXPECT_EQ(200, Ask("method=remove-audio-mix&mixer-id=400000").status);
  // Removing a mix twice is no error, 204 instead of 200. This differs from transcodes and
  // captures, where removing an unknown id is a 400.
  HandlerAnswer again = Ask("method=remove-audio-mix&mixer-id=400000");
  EXPECT_EQ(204, again.status);
  EXPECT_EQ("", again.mime_type);

  const struct {
    const char* query;
    const char* log;
  } kUnknown[] = {
      {"method=create-audio-mix&total-samples=25&mixer-id=400000",
       "Failed to find audio mixer with id: 400000"},
      {"method=cancel-audio-mix&mixer-id=400000",
       "Failed to cancel audio mix with unrecognized id: 400000"},
  };
  for (const auto& c : kUnknown) {
    SCOPED_TRACE(c.query);
    core::test::LogCapture log;
    EXPECT_EQ(400, Ask(c.query).status);
    EXPECT_THAT(log.Text(), HasSubstr(c.log));
  }
}

// Checks the default limits, then lowers them to small numbers so that the refusals come after one
// or two jobs on any machine. A job past the limit is answered with 503, and works again once a
// place is free.
TEST_F(AVHandlerTest, JobsPastTheMachinesShareAreRefusedAsBusy) {
  // On 8 cores the limit is 8 browsers, on 32 cores it is 16. The limits for jobs and processes
  // below have no such cap: 16 and 64.
  EXPECT_EQ(MaxCaptureBrowsers(), std::min(16, MachineCores()));
  EXPECT_EQ(2 * MachineCores(), media_.max_jobs());
  EXPECT_EQ(2 * MachineCores(), captures_.max_processes());

  // Captures: alive until removed.
  captures_.set_max_processes_for_testing(2);
  const std::string create =
      "method=create-capture&total-browsers=1&initial-width=64&"
      "initial-height=49";
  ASSERT_EQ(201, Ask(create).status);
  ASSERT_EQ(201, Ask(create).status);
  {
    core::test::LogCapture log;
    EXPECT_EQ(503, Ask(create).status);
    EXPECT_THAT(log.Text(), HasSubstr("Refused a capture: 2 capture "
                                      "processes are alive already"));
  }
  // Frees one of the two places; 200000 is the first of the captures made above.
  ASSERT_EQ(200, Ask("method=remove-capture&capture-id=200000").status);
  EXPECT_EQ(201, Ask(create).status);

  // Transcodes: unfinished ones count; a cancelled one frees its place.
  media_.set_max_jobs_for_testing(1);
  const std::string movie = Movie("clip.mov");
  const std::string start = "method=transcode-video&source-file=" + movie +
                            "&output-file=" + folder_.File("out.mp4") +
                            "&output-width=32&output-height=24";
  // The scripted transcoder stays running after this, so it holds the only place until it is
  // cancelled.
  ASSERT_EQ(200, Ask(start).status);
  {
    core::test::LogCapture log;
    EXPECT_EQ(503, Ask(start).status);
    EXPECT_THAT(log.Text(), HasSubstr("Refused a video transcode"));
  }
  ASSERT_EQ(200, Ask("method=cancel-transcode&transcoder-id=900000").status);
  EXPECT_EQ(200, Ask(start).status);

  // Mixes: only running ones count.
  MediaManager::RunningMix held(&media_);
  // Holds the one place for mixes until the test ends. It is admitted although the transcode
  // started just above is still unfinished, so that transcode does not use up a mix's place.
  ASSERT_TRUE(held.admitted());
  const std::string wav = Wav("tone.wav", 1);
  // Succeeds while the place is taken: setting up a mix does not count, only running it does,
  // which is what the next request is refused for.
  ASSERT_EQ(200, Ask("method=initialize-audio-mix",
                     MixJson(folder_.File("mix.m4a"), wav, 1))
                     .status);
  {
    core::test::LogCapture log;
    EXPECT_EQ(503,
              Ask("method=create-audio-mix&total-samples=25&mixer-id=400000")
                  .status);
    EXPECT_THAT(log.Text(), HasSubstr("Refused an audio mix"));
  }
}

TEST_F(AVHandlerTest, AMixThatFailsToInitializeLeavesNoEntry) {
  {
    core::test::LogCapture log;
    // An empty POST body and a request without any body are refused alike.
    EXPECT_EQ(400, Ask("method=initialize-audio-mix", std::string()).status);
    EXPECT_EQ(400, Ask("method=initialize-audio-mix").status);
    EXPECT_THAT(log.Text(),
                HasSubstr("AV handler audio mix request body is empty."));
  }
  // The body has text, so it passes the check for an empty one and fails only in the mixer, which
  // makes it a 500 and not a 400.
  EXPECT_EQ(500, Ask("method=initialize-audio-mix", "{\"clips\":").status);
  // The failed mix took an id, but it is not registered any more.
  EXPECT_EQ(204, Ask("method=remove-audio-mix&mixer-id=400000").status);
  const std::string wav = Wav("tone.wav", 1);
  // The next id is 400001: the failed mix used up 400000, which is not given out again, while the
  // two requests without a body took no id.
  EXPECT_EQ("{\"mixerId\":400001}",
            Ask("method=initialize-audio-mix",
                MixJson(folder_.File("mix.m4a"), wav, 1))
                .body);
}

TEST_F(AVHandlerTest, ACaptureIsCreatedWithTheBrowsersItCouldMake) {
  const std::string create =
      "method=create-capture&total-browsers=3&initial-width=640&"
      "initial-height=361";
  HandlerAnswer all = Ask(create);
  EXPECT_EQ(201, all.status);
  EXPECT_EQ("text/json", all.mime_type);
  EXPECT_EQ("{\"captureId\":200000,\"totalBrowsers\":3}", all.body);
  // A single size for three browsers: the handler asks the process once, with the count and the
  // size together.
  EXPECT_THAT(captures_.script.sizes, ElementsAre(geometry::Size{640, 361}));

  captures_.script.browsers = 1;  // the second browser could not be made
  EXPECT_EQ("{\"captureId\":200001,\"totalBrowsers\":1}", Ask(create).body);

  // With no browser at all the capture is useless, so the request must fail and clean up after
  // itself. A part of the browsers, as in the case above, still counts as success.
  captures_.script.browsers = 0;
  core::test::LogCapture log;
  HandlerAnswer none = Ask(create);
  EXPECT_EQ(500, none.status);
  EXPECT_EQ("", none.mime_type);
  EXPECT_THAT(log.Text(),
              HasSubstr("Capture process failed to create capture browsers"));
  // The process without browsers was stopped and taken out again; the
  // others stay.
  EXPECT_EQ(1, captures_.script.stops);
  // 200002 is the id the failed capture would have, following 200000 and 200001.
  EXPECT_EQ(400, Ask("method=stop-capture&capture-id=200002").status);
  EXPECT_EQ(200, Ask("method=stop-capture&capture-id=200001").status);
  // One stop came from the failed creation and one from the request for 200001. The request for
  // the unknown id added none.
  EXPECT_EQ(2, captures_.script.stops);
}

TEST_F(AVHandlerTest, CaptureRequestsReachTheirProcess) {
  ASSERT_EQ(201, Ask("method=create-capture&total-browsers=2&"
                     "initial-width=64&initial-height=49")
                     .status);
  const std::string page = folder_.File("capture page.html");
  tsq_testing::WriteFile(page, "<!doctype html>");
  // The same path as `page`, with the last slash and the space encoded. The process must receive
  // the decoded form.
  const std::string encoded = folder_.path() + "%2Fcapture%20page.html";
  EXPECT_EQ(200, Ask("method=load-capture&capture-id=200000&file=" + encoded)
                     .status);
  EXPECT_THAT(captures_.script.loaded, ElementsAre(page));

  // The process's status texts are passed on unchanged.
  captures_.script.video_status =
      "{\"captureStatusArray\":[{\"frame\":3}],\"captureStatus\":\"running\"}";
  HandlerAnswer video =
      Ask("method=get-video-capture-status&capture-id=200000");
  EXPECT_EQ(200, video.status);
  EXPECT_EQ("text/json", video.mime_type);
  // Here "captureStatusArray" comes before "captureStatus", while sorted members would come the
  // other way round. Equality therefore shows that the text was not parsed and written again.
  EXPECT_EQ(captures_.script.video_status, video.body);
  captures_.script.image_status =
      "{\"captureStatusArray\":[],\"overallStatus\":\"complete\"}";
  EXPECT_EQ(captures_.script.image_status,
            Ask("method=get-image-capture-status&capture-id=200000").body);

  // The entry outlives the stop: the removal below still finds it, and only after that do requests
  // for this id fail.
  EXPECT_EQ(200, Ask("method=stop-capture&capture-id=200000").status);
  EXPECT_EQ(1, captures_.script.stops);
  HandlerAnswer removed = Ask("method=remove-capture&capture-id=200000");
  EXPECT_EQ(200, removed.status);
  EXPECT_EQ("", removed.mime_type);

  const struct {
    std::string query;
    int status;
    std::string log;
  } kFailures[] = {
      {"method=remove-capture&capture-id=200000", 400,
       "Remove Capture failed for id: 200000"},
      {"method=stop-capture&capture-id=200000", 400,
       "Stop capture failed for id: 200000"},
      {"method=get-image-capture-status&capture-id=200000", 400,
       "Get image capture status failed for id: 200000"},
      {"method=get-video-capture-status&capture-id=200000", 400,
       "Get video capture status failed for id: 200000"},
      {"method=load-capture&capture-id=200000&file=" + encoded, 400,
       "Load capture failed with unrecognized capture id=200000"},
      {"method=load-capture&capture-id=200001&file=" +
           folder_.File("gone.html"),
       404, "Load Capture failed. file: " + folder_.File("gone.html") +
                " does not exist"},
      {"method=load-capture&capture-id=200001&file=" + encoded, 500,
       "Load Capture failed to load browsers with file: " + page},
  };
  // Gives the failure cases a live process with id 200001, so that the last two fail on the file
  // and on the load and not on an unknown id.
  ASSERT_EQ(201, Ask("method=create-capture&total-browsers=1&"
                     "initial-width=64&initial-height=49")
                     .status);
  // Affects only LoadBrowsers, and so only the last case; the ones before it are refused before
  // any load.
  captures_.script.loads = false;
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.query);
    core::test::LogCapture log;
    HandlerAnswer answer = Ask(c.query);
    EXPECT_EQ(c.status, answer.status);
    EXPECT_EQ("", answer.body);
    EXPECT_THAT(log.Text(), HasSubstr(c.log));
  }
}

TEST_F(AVHandlerTest, FailuresOfTheHandlerItselfAnswer500) {
  // A worker that cannot start.
  HandlerAnswer answer =
      Ask("method=remove-audio-mix&mixer-id=1", std::nullopt,
          [](TestAVHandler* handler) { handler->refuse_worker = true; });
  // The engine gets a proper answer with a status, not a request that was broken off.
  EXPECT_FALSE(answer.cancelled);
  EXPECT_EQ(500, answer.status);

  // A collaborator missing.
  for (int missing = 0; missing < 3; ++missing) {
    SCOPED_TRACE(missing);
    core::test::LogCapture log;
    // Built directly, because Ask passes all three collaborators each time. The request itself is
    // valid and would otherwise be answered with 204, so the 500 can only come from the one that
    // is null.
    CefRefPtr<AVHandler> handler = new TestAVHandler(
        missing == 0 ? nullptr : file_io_,
        missing == 1 ? nullptr : &captures_, missing == 2 ? nullptr : &media_);
    HandlerAnswer result = tsq_shell::test::DriveRequest(
        handler, tsq_shell::test::MakeRequest(
                     std::string(kApi) + "?method=remove-audio-mix&mixer-id=1",
                     "GET"));
    EXPECT_EQ(500, result.status);
    EXPECT_THAT(log.Text(), HasSubstr("AV handler contains null properties."));
  }
}

}  // namespace
}  // namespace tsq_shell::audio_video
