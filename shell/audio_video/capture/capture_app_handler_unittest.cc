/*
 * Sends capture-app requests to the handler and checks what comes back against what reached the
 * app behind it. Each test builds a query, with a JSON or text body where the method wants one,
 * drives it through a new handler, and compares the status, the answer body and the calls a
 * recording fake received. The record grows with every call, so the table tests put a new fake in
 * app_ for each row before sending. An empty record next to a 400 shows that validation ended the
 * request before the app was touched.
 */
#include "shell/audio_video/capture/capture_app_handler.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/cef_request.h"
#include "shell/audio_video/encoding/encoding_frame_queue.h"
#include "shell/core/test/fake_file_service.h"
#include "shell/core/test/log_capture.h"
#include "shell/resource_handler/test/resource_handler_driver.h"

namespace tsq_shell::audio_video {
namespace {

using test::HandlerAnswer;
using test::MakeRequest;

// Records every call and answers what the test sets. Calls come from the
// handler's worker; the test reads the record after the answer.
class FakeCaptureApp : public CaptureAppApi {
 public:
  // Copies the options out of the reference, so that a test can still inspect them once the
  // request that carried them is over.
  int StartVideoCapture(H264VideoEncoderOptions& options,
                        const char* audio_mix,
                        bool dump_frames) override {
    Record("StartVideoCapture");
    video_options = options;
    // The parameter hides the member of the same name, hence the explicit this. Building a string
    // from a null pointer is undefined, so the fake counts on an empty string when the page asks
    // for no sound.
    this->audio_mix = audio_mix;
    dump = dump_frames;
    return start_result;
  }
  int StartGifCapture(GifEncoderOptions& options, bool dump_frames) override {
    Record("StartGifCapture");
    gif_options = options;
    dump = dump_frames;
    return start_result;
  }
  int StoreFrame(int video_id, int frame, int frame_color) override {
    Record("StoreFrame " + std::to_string(video_id) + " " +
           std::to_string(frame) + " " + std::to_string(frame_color));
    return store_result;
  }
  bool CaptureImage(const char* path,
                    ImageFormat format,
                    int quality,
                    int frame_color,
                    const char* metadata) override {
    // The format is written as its enum number, 0 for PNG and 1 for JPEG in the expected strings
    // of ImageJson. The brackets make missing metadata visible as "[]".
    Record("CaptureImage " + std::string(path) + " " + std::to_string(format) +
           " " + std::to_string(quality) + " " + std::to_string(frame_color) +
           " [" + metadata + "]");
    return image_result;
  }
  void SetStatus(const char* status) override {
    Record("SetStatus " + std::string(status));
  }
  bool VideoOrGifCaptureFinished(int video_id, bool completed) override {
    Record("Finished " + std::to_string(video_id) + " " +
           (completed ? "true" : "false"));
    return finished_result;
  }
  void ImageCaptureFinished() override { Record("ImageCaptureFinished"); }
  void CaptureFailed() override { Record("CaptureFailed"); }
  bool set_window_size(const geometry::Size& size) override {
    Record("set_window_size " + std::to_string(size.width) + "x" +
           std::to_string(size.height));
    // Agrees with the height rule of CaptureBrowser, which needs one picture row above the
    // detection row. 640x1 is therefore recorded and then refused.
    return size.height >= 2;
  }

  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  // What StartVideoCapture and StartGifCapture return: a video id, or -1 for a start that failed.
  int start_result = 500000;
  int store_result = kFrameStored;
  bool image_result = true;
  bool finished_result = true;
  // These copies are written without the mutex, which covers calls_ alone. Read them after the
  // answer has arrived, not while a request is running.
  H264VideoEncoderOptions video_options;
  GifEncoderOptions gif_options;
  // Starts as a marker no case expects, so "never called" can be told from "called with an empty
  // mix".
  std::string audio_mix = "<none>";
  bool dump = false;

 private:
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;

  // Supplies the reference count CefRefPtr needs. The fixture and the handler both hold the fake,
  // so one that a test replaces in app_ lives on until its handler has let go of it.
  IMPLEMENT_REFCOUNTING(FakeCaptureApp);
};

// Holds the two collaborators a handler is built from. Send reads app_ at the moment of the call,
// so a test that wants another fake or other results must set them before sending.
class CaptureAppHandlerTest : public ::testing::Test {
 protected:
  // Drives "https://capture-app/<query>" with `body` as its post data (none
  // when absent).
  HandlerAnswer Send(const std::string& query,
                     const std::optional<std::string>& body = std::nullopt) {
    // The presence of a body picks the verb. An empty string still makes a POST with one empty
    // element, while nullopt makes a GET without post data.
    CefRefPtr<CefRequest> request =
        MakeRequest("https://capture-app/" + query, body ? "POST" : "GET");
    if (body) {
      CefRefPtr<CefPostData> post = CefPostData::Create();
      CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
      element->SetToBytes(body->size(), body->data());
      post->AddElement(element);
      request->SetPostData(post);
    }
    return test::DriveRequest(new CaptureAppHandler(app_, files_), request);
  }

  CefRefPtr<FakeCaptureApp> app_ = new FakeCaptureApp();
  scoped_refptr<file_io::FileIOManagerBase> files_ =
      new test::MemoryFileIOManager();
};

// Walks through queries sent without a body. The rows fix the edges of the rules: framecolor may
// be -1 while frame may not, completed counts as false when absent and ignores case, so TRUE
// passes and yes is refused, and a window side of 8192 is accepted where 8193 gives 400.
TEST_F(CaptureAppHandlerTest, QueryRulesAndTheCallsTheyMake) {
  struct Case {
    const char* query;
    int status;
    // The full record expected, in order. An empty list demands that the app was not called at
    // all, not even with CaptureFailed.
    std::vector<std::string> calls;
  } cases[] = {
      {"", 400, {}},
      {"?method=", 400, {}},
      {"?id=3", 400, {}},
      {"?method=bogus", 400, {}},
      // Methods are matched exactly.
      {"?method=Status", 400, {}},
      {"?method=image-finished%20", 400, {}},
      {"?method=dom-ready-for-video-frame&id=5&frame=2&framecolor=17",
       200,
       {"StoreFrame 5 2 17"}},
      {"?method=dom-ready-for-video-frame&id=5&frame=0&framecolor=-1",
       200,
       {"StoreFrame 5 0 -1"}},
      {"?method=dom-ready-for-video-frame&id=5&frame=-1&framecolor=17", 400, {}},
      {"?method=dom-ready-for-video-frame&id=5&frame=2", 400, {}},
      {"?method=dom-ready-for-video-frame&id=x&frame=2&framecolor=1", 400, {}},
      {"?method=dom-ready-for-video-frame&id=5&frame=2.5&framecolor=1",
       400,
       {}},
      {"?method=image-finished", 200, {"ImageCaptureFinished"}},
      {"?method=video-finished&id=7", 200, {"Finished 7 false"}},
      {"?method=video-finished&id=7&completed=TRUE", 200, {"Finished 7 true"}},
      {"?method=video-finished&id=7&completed=false",
       200,
       {"Finished 7 false"}},
      {"?method=video-finished&id=7&completed=yes", 400, {}},
      {"?method=video-finished", 400, {}},
      // A size the browser refuses is still answered 200.
      {"?method=set-window-size&width=640&height=1",
       200,
       {"set_window_size 640x1"}},
      {"?method=set-window-size&width=640&height=361",
       200,
       {"set_window_size 640x361"}},
      {"?method=set-window-size&width=0&height=361", 400, {}},
      {"?method=set-window-size&width=640&height=-2", 400, {}},
      {"?method=set-window-size&width=640", 400, {}},
      // Nor may a page ask for a view no encoder could take.
      {"?method=set-window-size&width=8192&height=8192",
       200,
       {"set_window_size 8192x8192"}},
      {"?method=set-window-size&width=8193&height=361", 400, {}},
      {"?method=set-window-size&width=640&height=100000", 400, {}},
      // Methods with a body refuse to go on without one.
      {"?method=status", 400, {}},
      {"?method=error", 400, {}},
      {"?method=video-start", 400, {}},
      {"?method=gif-start", 400, {}},
      {"?method=dom-ready-for-image", 400, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    app_ = new FakeCaptureApp();
    HandlerAnswer answer = Send(c.query);
    EXPECT_FALSE(answer.cancelled);
    EXPECT_EQ(c.status, answer.status);
    EXPECT_EQ(c.calls, app_->Calls());
    // None of these methods answers with content, so body and type stay empty for the 200 rows as
    // well as for the 400 rows.
    EXPECT_EQ("", answer.body);
    EXPECT_EQ("", answer.mime_type);
  }
}

TEST_F(CaptureAppHandlerTest, ValidationFailuresAreLogged) {
  // Has to exist before the requests are sent, or their log lines would not be in its text.
  core::test::LogCapture log;
  Send("");
  Send("?method=bogus");
  // Holds the lines of both requests together, so the checks look for fragments and leave the
  // order and surrounding words free.
  const std::string text = log.Text();
  EXPECT_NE(std::string::npos, text.find("Capture app request url malformed"));
  EXPECT_NE(std::string::npos,
            text.find("Invalid capture app request method"));
  EXPECT_NE(std::string::npos,
            text.find("Capture handler request was not valid."));
}

// Maps the result of StoreFrame to a status. A rejected frame (404) and a busy queue (429) leave
// the capture running; the four remaining results answer 500 and also report the capture as
// failed.
TEST_F(CaptureAppHandlerTest, FrameResultsBecomeStatuses) {
  struct Case {
    int result;
    int status;
    // Whether CaptureFailed must follow the StoreFrame call.
    bool failed;
  } cases[] = {
      {kFrameStored, 200, false},
      {kFrameRejected, 404, false},
      {kFrameQueueBusy, 429, false},
      {kFrameBufferAllocationFailed, 500, true},
      {kFrameVideoFinished, 500, true},
      {kFrameAlreadyWritten, 500, true},
      {kFrameEncoderFailed, 500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    app_ = new FakeCaptureApp();
    app_->store_result = c.result;
    HandlerAnswer answer =
        Send("?method=dom-ready-for-video-frame&id=1&frame=3&framecolor=9");
    EXPECT_EQ(c.status, answer.status);
    // The frame is offered to the app first, and the failure is reported after its result is
    // known, so the order in the list matters.
    std::vector<std::string> expected = {"StoreFrame 1 3 9"};
    if (c.failed)
      expected.push_back("CaptureFailed");
    EXPECT_EQ(expected, app_->Calls());
  }
}

// Both bodies arrive as sent, the non-ASCII letter included. An error goes through SetStatus like
// a status does, and then fails the capture. One fake takes both requests, which is why a single
// list covers them.
TEST_F(CaptureAppHandlerTest, StatusAndErrorBodiesReachTheBrowser) {
  HandlerAnswer status = Send("?method=status", R"([{"frame":3}])");
  EXPECT_EQ(200, status.status);
  HandlerAnswer error = Send("?method=error", "page crashed: é");
  EXPECT_EQ(200, error.status);
  EXPECT_EQ((std::vector<std::string>{"SetStatus [{\"frame\":3}]",
                                      "SetStatus page crashed: é",
                                      "CaptureFailed"}),
            app_->Calls());
}

// A handler lacking either collaborator answers 500, even for image-finished, which needs no file.
// If the app is there, it hears CaptureFailed in place of ImageCaptureFinished.
TEST_F(CaptureAppHandlerTest, MissingCollaboratorsFailTheCapture) {
  HandlerAnswer answer = test::DriveRequest(
      new CaptureAppHandler(app_, nullptr),
      MakeRequest("https://capture-app/?method=image-finished", "GET"));
  EXPECT_EQ(500, answer.status);
  EXPECT_EQ(std::vector<std::string>{"CaptureFailed"}, app_->Calls());

  // Without an app there is nobody to tell, so the status is the one thing left to check.
  answer = test::DriveRequest(
      new CaptureAppHandler(nullptr, files_),
      MakeRequest("https://capture-app/?method=image-finished", "GET"));
  EXPECT_EQ(500, answer.status);
}

// Members shared by the video and GIF bodies, without braces, so that a case can append its own
// after a comma. The path carries %20 to show that it gets decoded, and the height of 361 stands
// for 360 picture rows plus the detection row.
constexpr char kCommon[] =
    R"("outputPath":"/out/My%20Movie.mov","frameRate":{"numerator":30,)"
    R"("denominator":1},"width":640,"height":361)";

// Covers the JSON of a video start. The optional members are tried on top of kCommon, while the
// required ones are left out or spoiled in bodies written in full. Fields a row omits keep the
// defaults of Case.
TEST_F(CaptureAppHandlerTest, VideoStartJson) {
  struct Case {
    std::string json;
    int status;
    // The encoder's profile number: baseline arrives as 1, main as 2 and high as 3. The names are
    // matched with their case, so "Main" gives 400.
    int profile = 0;
    int bit_rate = 0;
    // The mix as the app receives it, written out again from the parsed JSON: {"b": 1, "a": [2]}
    // loses its spaces and keeps the order of its keys. A JSON null counts as no mix, while an
    // array or a string is refused.
    std::string audio_mix = "";
    // A boolean true switches dumping on. The string "yes" is not an error; it counts as false.
    bool dump = false;
  } cases[] = {
      // Defaults: high profile, the encoder's bit rate, no sound.
      {std::string("{") + kCommon + "}", 200, 3, 0, "", false},
      {std::string("{") + kCommon +
           R"(,"h264Profile":"baseline","videoBitrateBps":2000000})",
       200, 1, 2000000},
      {std::string("{") + kCommon + R"(,"h264Profile":"main"})", 200, 2},
      {std::string("{") + kCommon + R"(,"h264Profile":"Main"})", 400},
      {std::string("{") + kCommon + R"(,"h264Profile":3})", 400},
      {std::string("{") + kCommon + R"(,"videoBitrateBps":-1})", 400},
      {std::string("{") + kCommon + R"(,"videoBitrateBps":1.5})", 400},
      // Out of int's range: refused, never wrapped to 705032704.
      {std::string("{") + kCommon + R"(,"videoBitrateBps":5000000000})", 400},
      {std::string("{") + kCommon + R"(,"audioMix":null})", 200, 3, 0, ""},
      {std::string("{") + kCommon + R"(,"audioMix":{"b": 1, "a": [2]}})", 200,
       3, 0, R"({"b":1,"a":[2]})"},
      {std::string("{") + kCommon + R"(,"audioMix":[1]})", 400},
      {std::string("{") + kCommon + R"(,"audioMix":"{}"})", 400},
      {std::string("{") + kCommon + R"(,"dumpFrames":true})", 200, 3, 0, "",
       true},
      {std::string("{") + kCommon + R"(,"dumpFrames":"yes"})", 200, 3, 0, "",
       false},
      // The common part.
      {R"({"frameRate":{"numerator":30,"denominator":1},"width":2,"height":3})",
       400},
      {R"({"outputPath":"","frameRate":{"numerator":30,"denominator":1},)"
       R"("width":2,"height":3})",
       400},
      {R"({"outputPath":"/o.mov","frameRate":{"numerator":30,"denominator":0},)"
       R"("width":2,"height":3})",
       400},
      {R"({"outputPath":"/o.mov","frameRate":30,"width":2,"height":3})", 400},
      {R"({"outputPath":"/o.mov","frameRate":{"numerator":30,"denominator":1},)"
       R"("width":0,"height":3})",
       400},
      {R"({"outputPath":"/o.mov","frameRate":{"numerator":30,"denominator":1},)"
       R"("width":2})",
       400},
      {R"({"outputPath":"/o.mov","frameRate":{"numerator":30,"denominator":1},)"
       R"("width":8194,"height":360})",
       400},
      {R"({"outputPath":"/o.mov","frameRate":{"numerator":30,"denominator":1},)"
       R"("width":640,"height":9000})",
       400},
      // Would wrap to 640.
      {R"({"outputPath":"/o.mov","frameRate":{"numerator":30,"denominator":1},)"
       R"("width":4294967936,"height":360})",
       400},
      {std::string("{") + kCommon + R"(,"metadata":7})", 400},
      {"not json", 400},
      {"[1,2]", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    app_ = new FakeCaptureApp();
    HandlerAnswer answer = Send("?method=video-start", c.json);
    EXPECT_EQ(c.status, answer.status);
    // A refused body must leave no trace in the app. The option checks below would compare against
    // a fake that never received any, so the row ends here.
    if (c.status != 200) {
      EXPECT_TRUE(app_->Calls().empty());
      EXPECT_EQ("", answer.body);
      continue;
    }
    EXPECT_EQ(std::vector<std::string>{"StartVideoCapture"}, app_->Calls());
    EXPECT_EQ("/out/My Movie.mov", app_->video_options.output_path);
    EXPECT_EQ(RationalNumber(30, 1), app_->video_options.frame_rate);
    // The handler passes the height on with the detection row still in it; taking that row off is
    // the work of CaptureBrowser.
    EXPECT_EQ((geometry::Size{640, 361}), app_->video_options.size);
    EXPECT_EQ(c.profile, app_->video_options.profile);
    EXPECT_EQ(c.bit_rate, app_->video_options.bit_rate);
    EXPECT_EQ(c.audio_mix, app_->audio_mix);
    EXPECT_EQ(c.dump, app_->dump);
  }
}

// Sends the same body twice to one fake, first with a valid id and then with -1. The record at the
// end therefore lists both starts, with CaptureFailed after the second.
TEST_F(CaptureAppHandlerTest, StartAnswersTheVideoIdOrFails) {
  const std::string start = std::string("{") + kCommon +
                            R"(,"metadata":"made by the test"})";
  HandlerAnswer answer = Send("?method=video-start", start);
  EXPECT_EQ(200, answer.status);
  // Compared as exact text, including the space after the colon.
  EXPECT_EQ("{\"videoId\": 500000}", answer.body);
  EXPECT_EQ("text/json", answer.mime_type);
  EXPECT_EQ("made by the test", app_->video_options.metadata);

  // A negative result turns the same request into a 500 with neither body nor type, so the page
  // cannot mistake it for an id.
  app_->start_result = -1;
  answer = Send("?method=video-start", start);
  EXPECT_EQ(500, answer.status);
  EXPECT_EQ("", answer.body);
  EXPECT_EQ("", answer.mime_type);
  EXPECT_EQ((std::vector<std::string>{"StartVideoCapture", "StartVideoCapture",
                                      "CaptureFailed"}),
            app_->Calls());
}

// Checks the GIF members added to kCommon. The rows accept loop from 0 up, maxColor of 2 and 256
// but not 100 or 512, and dither from 0 to 100. Leaving out any of the three gives 400.
TEST_F(CaptureAppHandlerTest, GifStartJson) {
  struct Case {
    std::string extra;
    int status;
  } cases[] = {
      {R"("loop":0,"maxColor":256,"dither":100)", 200},
      {R"("loop":3,"maxColor":2,"dither":0,"dumpFrames":true)", 200},
      {R"("maxColor":256,"dither":50)", 400},
      {R"("loop":-1,"maxColor":256,"dither":50)", 400},
      {R"("loop":0,"maxColor":100,"dither":50)", 400},
      {R"("loop":0,"maxColor":512,"dither":50)", 400},
      {R"("loop":0,"dither":50)", 400},
      {R"("loop":0,"maxColor":16,"dither":101)", 400},
      {R"("loop":0,"maxColor":16,"dither":-1)", 400},
      {R"("loop":0,"maxColor":16)", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    app_ = new FakeCaptureApp();
    // Differs from the fake's default of 500000, so the answer must come from the result of this
    // start.
    app_->start_result = 500001;
    HandlerAnswer answer = Send(
        "?method=gif-start", std::string("{") + kCommon + "," + c.extra + "}");
    EXPECT_EQ(c.status, answer.status);
    if (c.status != 200) {
      EXPECT_TRUE(app_->Calls().empty());
      continue;
    }
    EXPECT_EQ("{\"videoId\": 500001}", answer.body);
    EXPECT_EQ("/out/My Movie.mov", app_->gif_options.output_path);
    EXPECT_EQ((geometry::Size{640, 361}), app_->gif_options.size);
  }
  // Uses three values that differ from one another, so a mix-up between loop, colours and dither
  // would show.
  app_ = new FakeCaptureApp();
  app_->start_result = 500001;
  Send("?method=gif-start",
       std::string("{") + kCommon + R"(,"loop":4,"maxColor":64,"dither":30})");
  EXPECT_EQ(4, app_->gif_options.loop_count);
  EXPECT_EQ(64, app_->gif_options.max_colors);
  EXPECT_EQ(30, app_->gif_options.dither_level);
  EXPECT_FALSE(app_->dump);
}

// Covers the still. The path is decoded, compressionRate becomes the quality, and absent metadata
// arrives as an empty string, whereas metadata of another type is refused.
TEST_F(CaptureAppHandlerTest, ImageJson) {
  struct Case {
    std::string json;
    int status;
    // The one call expected; empty stands for a record without entries.
    std::string call;
  } cases[] = {
      {R"({"outputPath":"/o/a%20b.png","format":"png","compressionRate":0,)"
       R"("paintFinishedColor":12})",
       200, "CaptureImage /o/a b.png 0 0 12 []"},
      {R"({"outputPath":"/o/a.jpg","format":"jpg","compressionRate":85,)"
       R"("paintFinishedColor":255,"metadata":"still"})",
       200, "CaptureImage /o/a.jpg 1 85 255 [still]"},
      // The compression rate is required, even for PNG.
      {R"({"outputPath":"/o/a.png","format":"png","paintFinishedColor":12})",
       400, ""},
      {R"({"outputPath":"/o/a.png","format":"png","compressionRate":101,)"
       R"("paintFinishedColor":12})",
       400, ""},
      {R"({"outputPath":"/o/a.png","format":"PNG","compressionRate":1,)"
       R"("paintFinishedColor":12})",
       400, ""},
      {R"({"outputPath":"/o/a.gif","format":"gif","compressionRate":1,)"
       R"("paintFinishedColor":12})",
       400, ""},
      {R"({"outputPath":"","format":"png","compressionRate":1,)"
       R"("paintFinishedColor":12})",
       400, ""},
      {R"({"outputPath":"/o/a.png","format":"png","compressionRate":1})", 400,
       ""},
      {R"({"outputPath":"/o/a.png","format":"png","compressionRate":1,)"
       R"("paintFinishedColor":12,"metadata":false})",
       400, ""},
      {"{", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    app_ = new FakeCaptureApp();
    HandlerAnswer answer = Send("?method=dom-ready-for-image", c.json);
    EXPECT_EQ(c.status, answer.status);
    EXPECT_EQ(c.call.empty() ? std::vector<std::string>{}
                             : std::vector<std::string>{c.call},
              app_->Calls());
  }

  // A still that was not written fails the capture.
  app_ = new FakeCaptureApp();
  // The request itself is valid here, so the app is called first and its false result leads to the
  // 500 and to CaptureFailed.
  app_->image_result = false;
  HandlerAnswer answer = Send(
      "?method=dom-ready-for-image",
      R"({"outputPath":"/o/a.png","format":"png","compressionRate":1,)"
      R"("paintFinishedColor":12})");
  EXPECT_EQ(500, answer.status);
  EXPECT_EQ((std::vector<std::string>{"CaptureImage /o/a.png 0 1 12 []",
                                      "CaptureFailed"}),
            app_->Calls());
}

// A finish the app refuses answers 404 and, unlike a failed still, does not report the capture as
// failed.
TEST_F(CaptureAppHandlerTest, RefusedFinishIsNotFound) {
  app_->finished_result = false;
  EXPECT_EQ(404, Send("?method=video-finished&id=42&completed=true").status);
  EXPECT_EQ(std::vector<std::string>{"Finished 42 true"}, app_->Calls());
}

}  // namespace
}  // namespace tsq_shell::audio_video
