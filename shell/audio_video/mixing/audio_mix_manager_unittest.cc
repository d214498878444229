/*
 * Checks the mix manager's windows, waveform, failures and stopping against fakes, and then one
 * whole mix against real media files. MixJson describes a mix, TestMixManager replaces the two
 * creation seams, and the RecordingMixer and FakeAACAudioExporter it hands out leave their results
 * in records that the test keeps after the manager has deleted both objects. The threaded tests
 * hold the mixer inside a chosen window, act while it is held, then release it and join before
 * reading plain fields. The last test uses the default mixer and exporter and compares the decoded
 * output with a mix computed sample by sample.
 */
#include "shell/audio_video/mixing/audio_mix_manager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/media/test/media_file_probe.h"
#include "platform/media/test/media_test_folder.h"
#include "shell/audio_video/media_io/aac_audio_exporter.h"
#include "shell/audio_video/media_io/test/fake_aac_audio_exporter.h"
#include "shell/audio_video/media_io/test/tones.h"
#include "shell/audio_video/mixing/audio_mixer.h"
#include "shell/audio_video/mixing/pcm_audio_buffer.h"
#include "shell/audio_video/mixing/test/fake_audio_sources.h"
#include "shell/audio_video/webm/test/webm_test_file.h"
#include "shell/core/test/log_capture.h"
#include "testing/file_contents.h"
#include "testing/wait_until.h"

namespace tsq_shell::audio_video {
namespace {

using test::FakeAACAudioExporter;
using test::FakeAudioSources;
using test::FakeExport;
using test::FakeSourceAudioMixer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// A mix of one clip of the fake source over the whole range, which lasts
// numerator/denominator seconds.
std::string MixJson(int64_t numerator,
                    int64_t denominator = 1,
                    const std::string& source = "/music/a.wav") {
  // Serves as both the mix's end and the clip's duration, so the clip fills the mix exactly and no
  // silence follows it.
  const std::string end = "{\"numerator\":" + std::to_string(numerator) +
                          ",\"denominator\":" + std::to_string(denominator) +
                          "}";
  return "{\"outputFile\":\"/out/mix.m4a\",\"volumeMultiplier\":1,"
         "\"mixStartTime\":{\"numerator\":0,\"denominator\":1},"
         "\"mixEndTime\":" +
         end + ",\"clips\":[{\"source\":\"" + source +
         "\",\"startTime\":{\"numerator\":0,\"denominator\":1},"
         "\"inTime\":{\"numerator\":0,\"denominator\":1},\"duration\":" +
         end +
         ",\"fadeInDuration\":{\"numerator\":0,\"denominator\":1},"
         "\"fadeOutDuration\":{\"numerator\":0,\"denominator\":1},"
         "\"volumeMultiplier\":1}]}";
}

// A mixer over the fake sources that records the sample count of each window
// it mixes, and can hold one window until the test lets it go.
class RecordingMixer : public FakeSourceAudioMixer {
 public:
  // Kept outside the mixer because the manager owns the mixer and deletes it, while the test still
  // needs the results and the means to release a held window.
  struct Record {
    // Appended to without the mutex, so a test with a mixing thread reads it only after joining
    // that thread.
    std::vector<int64_t> windows;
    // The window (counted from 0) to hold, or -1.
    int hold_window = -1;
    std::mutex mutex;
    std::condition_variable released_signal;
    std::atomic<bool> holding{false};
    // Guarded by mutex. Stays true once set, so a Release that comes before the wait is not lost.
    bool released = false;

    void Release() {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
      released_signal.notify_all();
    }
  };

  RecordingMixer(FakeAudioSources* sources, Record* record)
      : FakeSourceAudioMixer(sources), record_(record) {}

  RationalNumber MixAudio(const RationalNumber& window_length,
                          PCMAudioBuffer& out) override {
    // The number of windows recorded so far is the index of the one about to be mixed: with
    // hold_window 1, the first window passes and the second is held. The default of -1 matches no
    // size.
    if (static_cast<int>(record_->windows.size()) == record_->hold_window) {
      std::unique_lock<std::mutex> lock(record_->mutex);
      // Set while the mutex is held. A test that sees it and calls Release blocks until the wait
      // below has given the mutex up, so the wake cannot fall between the two.
      record_->holding = true;
      record_->released_signal.wait(lock, [this] { return record_->released; });
    }
    // The real mixing happens after the hold, so a window that was held still gives its full
    // samples once it is released.
    const RationalNumber mixed = AudioMixer::MixAudio(window_length, out);
    // A failed window is not recorded, while an empty one is recorded as 0. The expected window
    // lists and counts below depend on this difference.
    if (mixed >= RationalNumber(0, 1))
      record_->windows.push_back(out.GetSampleCount());
    return mixed;
  }

 private:
  Record* const record_;
};

// A manager whose exporter is a fake and whose mixer reads the fake sources.
// Neither the sources nor the records are owned; they outlive the manager.
class TestMixManager : public AudioMixManager {
 public:
  TestMixManager(FakeAudioSources* sources,
                 RecordingMixer::Record* mixer_record,
                 std::shared_ptr<FakeExport> exporter_record,
                 std::atomic<bool>* destroyed = nullptr)
      : sources_(sources),
        mixer_record_(mixer_record),
        exporter_record_(std::move(exporter_record)),
        destroyed_(destroyed) {}
  ~TestMixManager() override {
    // The flag is atomic because the last reference may be dropped on a mixing thread while the
    // test's thread reads it.
    if (destroyed_)
      *destroyed_ = true;
  }

  std::unique_ptr<AACAudioExporterBase> CreateAudioExporter() override {
    // A manager made without an export record acts as if no exporter could be allocated, which
    // drives Initialize into its second failure.
    if (!exporter_record_)
      return nullptr;
    return std::make_unique<FakeAACAudioExporter>(exporter_record_);
  }
  std::unique_ptr<AudioMixer> CreateAudioMixer() override {
    return std::make_unique<RecordingMixer>(sources_, mixer_record_);
  }

 private:
  FakeAudioSources* const sources_;
  RecordingMixer::Record* const mixer_record_;
  const std::shared_ptr<FakeExport> exporter_record_;
  std::atomic<bool>* const destroyed_;
};

// Sources of a constant frame, a mixer record and an export record that
// outlive the managers a test makes.
class AudioMixManagerTest : public testing::Test {
 protected:
  FakeAudioSources sources_;
  RecordingMixer::Record mixer_;
  // Shared with the fake exporter, so the record can still be read after the manager has deleted
  // that exporter.
  std::shared_ptr<FakeExport> exported_ = std::make_shared<FakeExport>();
};

// A mix of numerator/denominator seconds measured in total buckets, with the sample count expected
// of each window at 48 kHz.
struct MixCase {
  int64_t numerator;
  int64_t denominator;
  int total;
  std::vector<int64_t> windows;
};

TEST_F(AudioMixManagerTest, MixesTheWholeRangeInWindows) {
  // The default window is 30 s, or 1440000 samples. 75 s therefore gives two full windows and 15
  // s, or 720000 samples. 61/2 s gives one full window and half a second, or 24000 samples; at two
  // buckets a second their shares are 60 and 1. The last case gives each sample a bucket of its
  // own.
  const MixCase kCases[] = {
      {75, 1, 1000, {1440000, 1440000, 720000}},
      // A window equal to the window length leaves the mix running; the empty
      // window after it finishes the file.
      {30, 1, 1000, {1440000, 0}},
      {61, 2, 61, {1440000, 24000}},
      {1, 1, 48000, {48000}},
  };
  for (const MixCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.numerator << "/" << c.denominator);
    // Fresh fakes for each case, since the records add up the windows, starts and finishes of
    // whatever uses them.
    FakeAudioSources sources;
    RecordingMixer::Record mixer;
    auto exported = std::make_shared<FakeExport>();
    TestMixManager manager(&sources, &mixer, exported);
    ASSERT_TRUE(
        manager.Initialize(MixJson(c.numerator, c.denominator).c_str()));
    EXPECT_EQ(AudioMixManager::kInitialized, manager.GetStatus());
    std::vector<int8_t> waveform;
    EXPECT_TRUE(manager.CreateAndExportMix(&waveform, c.total));
    EXPECT_EQ(AudioMixManager::kComplete, manager.GetStatus());
    EXPECT_EQ(c.windows, mixer.windows);
    EXPECT_EQ(1, exported->starts);
    EXPECT_EQ("/out/mix.m4a", exported->path);
    EXPECT_EQ(192000, exported->bitrate);
    int64_t samples = 0;
    for (int64_t window : c.windows)
      samples += window;
    EXPECT_EQ(samples, static_cast<int64_t>(exported->left.size()));
    // The clip has volume 1 and no fades, so the source's constant frame must reach the exporter
    // unchanged. Comparing the whole vector also shows that no window was dropped or written
    // twice.
    EXPECT_EQ(std::vector<int16_t>(samples, 10000), exported->left);
    EXPECT_EQ(1, exported->finishes);
    // Each bucket is a (min, max) pair in each of two channels, hence four bytes: 1000 buckets
    // give 4000.
    EXPECT_EQ(4u * c.total, waveform.size());
  }
}

TEST_F(AudioMixManagerTest, RoundingShortOfTheTotalRepeatsTheLastBucket) {
  // One second into 27 buckets: 48000 * (27 / 48000.0) falls just short of
  // 27, so the window gives 26 and the last bucket of each channel is
  // repeated. The source rises by one per sample, so every bucket differs.
  FakeAudioSources sources([](const std::string&, int64_t position) {
    // Halving keeps the ramp inside int16_t: the last position, 47999, gives 23999 on the left and
    // -23999 on the right. The opposite signs tell the channels apart.
    return FakeAudioSources::Frame{static_cast<int16_t>(position / 2),
                                   static_cast<int16_t>(-position / 2)};
  });
  RecordingMixer::Record mixer;
  TestMixManager manager(&sources, &mixer, std::make_shared<FakeExport>());
  ASSERT_TRUE(manager.Initialize(MixJson(1).c_str()));
  std::vector<int8_t> waveform;
  ASSERT_TRUE(manager.CreateAndExportMix(&waveform, 27));
  ASSERT_EQ(4u * 27, waveform.size());
  // The left channel's 27 pairs come first, so the right channel starts at byte 54.
  const std::vector<int8_t> left(waveform.begin(), waveform.begin() + 54);
  const std::vector<int8_t> right(waveform.begin() + 54, waveform.end());
  // 26 distinct rising buckets, then the 26th again.
  EXPECT_LT(left[48], left[50]);
  // Bytes 50 and 51 are the 26th pair, the last one measured. The 27th, at 52 and 53, must be its
  // copy.
  EXPECT_THAT(std::vector<int8_t>(left.end() - 4, left.end()),
              ElementsAre(left[50], left[51], left[50], left[51]));
  EXPECT_THAT(std::vector<int8_t>(right.end() - 4, right.end()),
              ElementsAre(right[50], right[51], right[50], right[51]));
  EXPECT_EQ(93, left.back());  // (47999 / 2) * 127 / 32767
}

TEST_F(AudioMixManagerTest, FailuresStopTheMixAndSayWhere) {
  // One way for a mix to fail. set_up alters the fake exporter's results before the manager is
  // made, and message is the text the log must contain.
  struct Case {
    const char* name;
    std::string json;
    int total;
    std::function<void(FakeExport&)> set_up;
    bool has_exporter;
    const char* message;
    // Windows the mixer completed before the failure. A write fails after its window was mixed, so
    // that case counts 1; finishing fails only after the third window of 75 s, so that one counts
    // 3.
    int64_t windows;
  } const kCases[] = {
      {"an unparseable mix", "{", 10, nullptr, true,
       "AudioMixManager failed to initialize audio mixer", 0},
      {"no exporter", MixJson(75), 10, nullptr, false,
       "AudioMixManager failed to allocate audio exporter", 0},
      {"the exporter does not start", MixJson(75), 10,
       [](FakeExport& e) { e.start_result = false; }, true,
       "Audio exporter failed to start for file /out/mix.m4a", 0},
      {"a window cannot be written", MixJson(75), 10,
       [](FakeExport& e) { e.write_result = false; }, true,
       "AudioMixManager failed to write to file /out/mix.m4a", 1},
      {"the file cannot be finished", MixJson(75), 10,
       [](FakeExport& e) { e.finish_result = false; }, true,
       "AudioMixManager failed to finish exporting to file /out/mix.m4a", 3},
      {"a clip cannot be loaded", MixJson(75, 1, "/music/gone.wav"), 10,
       nullptr, true, "AudioMixManager failed to mix file /out/mix.m4a", 0},
      // Kept as it is meant: a window whose share of the waveform truncates to
      // no bucket fails the mix (75 s into one bucket gives the first window
      // 0.4 of one).
      {"a window with no waveform bucket", MixJson(75), 1, nullptr, true,
       "AudioMixManager failed to get waveform data for file /out/mix.m4a", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    core::test::LogCapture log;
    FakeAudioSources sources;
    // Set for each case, but it matters only to the one whose mix names this source.
    sources.FailLoadsOf("/music/gone.wav");
    RecordingMixer::Record mixer;
    auto exported = std::make_shared<FakeExport>();
    if (c.set_up)
      c.set_up(*exported);
    TestMixManager manager(&sources, &mixer,
                           c.has_exporter ? exported : nullptr);
    std::vector<int8_t> waveform;
    // The first two cases already fail here and have no mix to run. The checks after this block
    // hold for both kinds of failure.
    if (manager.Initialize(c.json.c_str())) {
      EXPECT_FALSE(manager.CreateAndExportMix(&waveform, c.total));
    }
    EXPECT_EQ(AudioMixManager::kFailed, manager.GetStatus());
    EXPECT_EQ(c.windows, static_cast<int64_t>(mixer.windows.size()));
    EXPECT_THAT(log.Text(), HasSubstr(c.message));
  }
}

TEST_F(AudioMixManagerTest, RunsOneMixOnly) {
  core::test::LogCapture log;
  TestMixManager manager(&sources_, &mixer_, exported_);
  ASSERT_TRUE(manager.Initialize(MixJson(1).c_str()));
  // A repeated Initialize does more than return false: it also turns a manager that was ready to
  // mix into a failed one.
  EXPECT_FALSE(manager.Initialize(MixJson(1).c_str()));
  EXPECT_EQ(AudioMixManager::kFailed, manager.GetStatus());
  EXPECT_THAT(log.Text(),
              HasSubstr("AudioMixManager reinitialization attempted"));

  TestMixManager done(&sources_, &mixer_, exported_);
  ASSERT_TRUE(done.Initialize(MixJson(1).c_str()));
  std::vector<int8_t> waveform;
  ASSERT_TRUE(done.CreateAndExportMix(&waveform, 10));
  // The first run has given its claim back, so this call gets past it and is refused by Start,
  // which finds kComplete instead of kInitialized.
  EXPECT_FALSE(done.CreateAndExportMix(&waveform, 10));
  EXPECT_THAT(
      log.Text(),
      HasSubstr("AudioMixManager failed because it was not initialized"));
  // Only the first run's 10 buckets of four bytes. The refused call mixed no window and so
  // appended nothing.
  EXPECT_EQ(40u, waveform.size());
}

TEST_F(AudioMixManagerTest, ASecondRequestDuringTheMixFailsAndLeavesItRunning) {
  core::test::LogCapture log;
  // Holding the very first window keeps the first request running for as long as the test needs to
  // make the second one.
  mixer_.hold_window = 0;
  TestMixManager manager(&sources_, &mixer_, exported_);
  ASSERT_TRUE(manager.Initialize(MixJson(1).c_str()));

  std::vector<int8_t> waveform;
  // A plain bool written by the mixing thread, so it is read only after the join.
  bool result = false;
  std::thread mixing(
      [&] { result = manager.CreateAndExportMix(&waveform, 100); });
  ASSERT_TRUE(tsq_testing::WaitUntil([&] { return mixer_.holding.load(); }));

  std::vector<int8_t> second;
  // Refused at the claim, before Start is reached. Start would have set kFailed and so ended the
  // run in progress.
  EXPECT_FALSE(manager.CreateAndExportMix(&second, 100));
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(AudioMixManager::kMixing, manager.GetStatus());
  EXPECT_THAT(
      log.Text(),
      HasSubstr("AudioMixManager failed because it was not initialized"));

  mixer_.Release();
  mixing.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(AudioMixManager::kComplete, manager.GetStatus());
  EXPECT_EQ(1, exported_->starts);
  EXPECT_EQ(1, exported_->finishes);
  EXPECT_THAT(mixer_.windows, ElementsAre(48000));
  EXPECT_EQ(400u, waveform.size());
}

TEST_F(AudioMixManagerTest, AMixShorterThanOneSampleHasNoWaveform) {
  TestMixManager manager(&sources_, &mixer_, exported_);
  // The clip is too short for any loader, so the mix has no clips.
  ASSERT_TRUE(manager.Initialize(
      "{\"outputFile\":\"/out/mix.m4a\",\"volumeMultiplier\":1,"
      "\"mixStartTime\":{\"numerator\":0,\"denominator\":1},"
      "\"mixEndTime\":{\"numerator\":1,\"denominator\":96000},\"clips\":[]}"));
  std::vector<int8_t> waveform;
  // 1/96000 s is half a sample at 48 kHz, so the only window is empty. It skips both the
  // exporter's write and the waveform, but being shorter than 30 s it still finishes the file.
  EXPECT_TRUE(manager.CreateAndExportMix(&waveform, 100));
  EXPECT_EQ(AudioMixManager::kComplete, manager.GetStatus());
  EXPECT_TRUE(waveform.empty());
  EXPECT_THAT(mixer_.windows, ElementsAre(0));
  EXPECT_EQ(1, exported_->finishes);
}

TEST_F(AudioMixManagerTest, AStopBeforeTheMixLeavesItUnmixed) {
  core::test::LogCapture log;
  TestMixManager manager(&sources_, &mixer_, exported_);
  ASSERT_TRUE(manager.Initialize(MixJson(75).c_str()));
  // With no mix running, mix_finished_ is true and Stop returns without waiting, which is why no
  // timeout may be logged below.
  manager.Stop();
  EXPECT_EQ(AudioMixManager::kStopped, manager.GetStatus());
  std::vector<int8_t> waveform;
  // Start refuses and tries to set kFailed, but kStopped is final. The result is true because only
  // kFailed counts as failure.
  EXPECT_TRUE(manager.CreateAndExportMix(&waveform, 100));
  EXPECT_EQ(AudioMixManager::kStopped, manager.GetStatus());
  EXPECT_TRUE(waveform.empty());
  EXPECT_TRUE(mixer_.windows.empty());
  EXPECT_EQ(0, exported_->starts);
  EXPECT_THAT(
      log.Text(),
      HasSubstr("AudioMixManager failed because it was not initialized"));
  EXPECT_THAT(log.Text(), Not(HasSubstr("timed out")));
}

TEST_F(AudioMixManagerTest, AStopDuringTheMixEndsItAtTheWindowBoundary) {
  // The first window runs through and the second is held, so the stop arrives with part of the
  // waveform already measured.
  mixer_.hold_window = 1;
  TestMixManager manager(&sources_, &mixer_, exported_);
  // Long enough that the stop below never gives up on a busy machine.
  manager.set_stop_timeout_ms_for_testing(600000);
  ASSERT_TRUE(manager.Initialize(MixJson(120).c_str()));

  std::vector<int8_t> waveform;
  bool result = false;
  std::thread mixing(
      [&] { result = manager.CreateAndExportMix(&waveform, 400); });
  ASSERT_TRUE(tsq_testing::WaitUntil([&] { return mixer_.holding.load(); }));
  std::atomic<bool> stopped{false};
  // Stop blocks until the mix ends, and the mix ends only after this thread calls Release, so Stop
  // needs a thread of its own.
  std::thread stopping([&] {
    manager.Stop();
    stopped = true;
  });
  // Stop sets the status before it starts to wait, so seeing kStopped here shows that it has
  // begun, not that it has returned.
  ASSERT_TRUE(tsq_testing::WaitUntil(
      [&] { return manager.GetStatus() == AudioMixManager::kStopped; }));
  // Stop waits for the window in progress.
  EXPECT_FALSE(stopped.load());
  mixer_.Release();
  stopping.join();
  mixing.join();

  EXPECT_TRUE(result);
  EXPECT_EQ(AudioMixManager::kStopped, manager.GetStatus());
  // The held window was completed; no window followed it.
  EXPECT_THAT(mixer_.windows, ElementsAre(1440000, 1440000));
  // Both windows had full length, so neither took the finishing branch, and the loop ended before
  // a shorter one could come.
  EXPECT_EQ(0, exported_->finishes);
  // Two windows of 100 (min, max) pairs per channel.
  EXPECT_EQ(800u, waveform.size());
}

TEST_F(AudioMixManagerTest, AManagerOutlivesAStopThatTimedOut) {
  core::test::LogCapture log;
  mixer_.hold_window = 0;
  std::atomic<bool> destroyed{false};
  auto manager = std::make_shared<TestMixManager>(&sources_, &mixer_, exported_,
                                                  &destroyed);
  // Far shorter than the hold, which lasts until Release, so Stop has to give up.
  manager->set_stop_timeout_ms_for_testing(10);
  ASSERT_TRUE(manager->Initialize(MixJson(75).c_str()));

  // The request that runs the mix holds its own reference, as the media
  // registry's requests do.
  std::thread mixing([held = std::shared_ptr<AudioMixManager>(manager)] {
    std::vector<int8_t> waveform;
    held->CreateAndExportMix(&waveform, 100);
  });
  ASSERT_TRUE(tsq_testing::WaitUntil([&] { return mixer_.holding.load(); }));
  manager->Stop();
  EXPECT_THAT(log.Text(),
              HasSubstr("AudioMixManager timed out waiting for mix to stop"));
  // The registry lets go; the running mix keeps the manager alive.
  manager.reset();
  EXPECT_FALSE(destroyed.load());
  mixer_.Release();
  mixing.join();
  // The thread's reference was the last one, so the manager is deleted by the time the join
  // returns.
  EXPECT_TRUE(destroyed.load());
  // A Stop that timed out has still set kStopped, so the loop ends after the held window although
  // 75 s would need three.
  EXPECT_THAT(mixer_.windows, ElementsAre(1440000));
  EXPECT_TRUE(exported_->destroyed);
}

TEST_F(AudioMixManagerTest, TheDefaultExporterWritesAacFiles) {
  class ExporterOnly : public AudioMixManager {
   public:
    using AudioMixManager::CreateAudioExporter;
  };
  std::unique_ptr<AACAudioExporterBase> exporter =
      ExporterOnly().CreateAudioExporter();
  // The cast gives null both for a missing exporter and for one of another class, so this one
  // check covers both.
  EXPECT_TRUE(dynamic_cast<AACAudioExporter*>(exporter.get()));
}

// One channel of a stereo source at 48 kHz, interleaved.
std::vector<int16_t> Interleave(const std::vector<int16_t>& left,
                                const std::vector<int16_t>& right) {
  std::vector<int16_t> stereo;
  // Runs to the left channel's length, so right must be at least as long.
  for (size_t i = 0; i < left.size(); ++i) {
    stereo.push_back(left[i]);
    stereo.push_back(right[i]);
  }
  return stereo;
}

TEST_F(AudioMixManagerTest, MixesRealFilesIntoAnAacFile) {
  // Two Opus WebM sources of steady tones, read through the factory's
  // loaders and written through its exporter, mixed in windows of 3 s so
  // that a clip and its fades cross windows.
  class ShortWindows : public AudioMixManager {
   public:
    // The 8 s mix becomes windows of 3, 3 and 2 s. Clip A plays from 2 s to 7 s, so its fade-in, 2
    // to 3.5 s, crosses the boundary at 3 s, and its fade-out, 5.5 to 7 s, crosses the one at 6 s.
    RationalNumber GetMixWindowLength() override {
      return RationalNumber(3, 1);
    }
  };
  tsq_platform::media::test::MediaTestFolder folder;
  ASSERT_TRUE(folder.valid());
  // Each source is longer than the part its clip reads: A uses 0.5 s to 5.5 s of its 6 s, and B
  // the first 8 s of its 10 s.
  const std::vector<int16_t> a_left = test::MakeTone(6 * 48000, 440, 8000, 0);
  const std::vector<int16_t> a_right = test::MakeTone(6 * 48000, 880, 8000, 0);
  const std::vector<int16_t> b_left = test::MakeTone(10 * 48000, 660, 6000, 0);
  const std::vector<int16_t> b_right = test::MakeTone(10 * 48000, 330, 6000, 0);
  const std::string a = folder.File("a.webm");
  const std::string b = folder.File("b.webm");
  tsq_testing::WriteFile(
      a, test::AudioOnlyWebM(test::EncodeOpus(Interleave(a_left, a_right), 2),
                             "A_OPUS", 48000, 2));
  tsq_testing::WriteFile(
      b, test::AudioOnlyWebM(test::EncodeOpus(Interleave(b_left, b_right), 2),
                             "A_OPUS", 48000, 2));
  const std::string output = folder.File("mix.m4a");
  // A: at 2 s from 0.5 s of its source for 5 s, fades of 1.5 s that each
  // cross a window's end, volume 0.5.
  // B: at 0 s for 8 s, volume 1. Master volume 0.9.
  const std::string json =
      "{\"outputFile\":\"" + output +
      "\",\"volumeMultiplier\":0.9,"
      "\"mixStartTime\":{\"numerator\":0,\"denominator\":1},"
      "\"mixEndTime\":{\"numerator\":8,\"denominator\":1},\"clips\":["
      "{\"source\":\"" +
      a +
      "\",\"startTime\":{\"numerator\":2,\"denominator\":1},"
      "\"inTime\":{\"numerator\":1,\"denominator\":2},"
      "\"duration\":{\"numerator\":5,\"denominator\":1},"
      "\"fadeInDuration\":{\"numerator\":3,\"denominator\":2},"
      "\"fadeOutDuration\":{\"numerator\":3,\"denominator\":2},"
      "\"volumeMultiplier\":0.5},"
      "{\"source\":\"" +
      b +
      "\",\"startTime\":{\"numerator\":0,\"denominator\":1},"
      "\"inTime\":{\"numerator\":0,\"denominator\":1},"
      "\"duration\":{\"numerator\":8,\"denominator\":1},"
      "\"fadeInDuration\":{\"numerator\":0,\"denominator\":1},"
      "\"fadeOutDuration\":{\"numerator\":0,\"denominator\":1},"
      "\"volumeMultiplier\":1}]}";
  ShortWindows manager;
  ASSERT_TRUE(manager.Initialize(json.c_str()));
  std::vector<int8_t> waveform;
  // 80 buckets over 8 s are 4800 samples each, so the three windows have shares of 30, 30 and 20.
  ASSERT_TRUE(manager.CreateAndExportMix(&waveform, 80));
  EXPECT_EQ(AudioMixManager::kComplete, manager.GetStatus());

  // The mix as it should sound, from the sources before Opus.
  constexpr int64_t kFrames = 8 * 48000;
  std::vector<int16_t> expected_left(kFrames), expected_right(kFrames);
  for (int64_t i = 0; i < kFrames; ++i) {
    double left = b_left[i], right = b_right[i];
    if (i >= 2 * 48000 && i < 7 * 48000) {
      const int64_t k = i - 2 * 48000;  // sample of clip A
      // Both fades last 72000 samples, and 0.5 places each sample at its middle. The gain is
      // 0.5/72000 at k = 0, is held at 1 between the fades, and is 0.5/72000 again at the last
      // sample, k = 239999.
      const double gain =
          std::min({1.0, (k + 0.5) / 72000, (5 * 48000 - k - 0.5) / 72000});
      // The offset of 24000 samples is the clip's in-time of half a second.
      left += 0.5 * gain * a_left[k + 24000];
      right += 0.5 * gain * a_right[k + 24000];
    }
    // The master volume applies to the sum of the clips, and rounding comes once, after it.
    expected_left[i] = static_cast<int16_t>(std::lround(0.9 * left));
    expected_right[i] = static_cast<int16_t>(std::lround(0.9 * right));
  }

  // The waveform follows the mix to within the codec's error.
  PCMAudioBuffer reference;
  ASSERT_TRUE(reference.SetSamples(
      std::vector<float>(expected_left.begin(), expected_left.end()),
      std::vector<float>(expected_right.begin(), expected_right.end())));
  std::vector<int8_t> expected_waveform;
  // Measured in one piece over the whole mix, so a bucket lost or shifted at a window boundary
  // would show up against it.
  ASSERT_TRUE(reference.GetWaveformData(80, &expected_waveform));
  ASSERT_EQ(expected_waveform.size(), waveform.size());
  for (size_t i = 0; i < waveform.size(); ++i)
    EXPECT_NEAR(expected_waveform[i], waveform[i], 2) << "byte " << i;

  // The file holds the mix: AAC, 48 kHz stereo, 8 s to within one AAC frame,
  // each second as loud as the mix to within 5 percent.
  tsq_platform::media::test::ProbedFile probed;
  std::string error;
  ASSERT_TRUE(
      tsq_platform::media::test::ProbeMediaFile(output, &probed, &error))
      << error;
  ASSERT_EQ(1u, probed.streams.size());
  EXPECT_EQ("aac", probed.streams[0].codec_name);
  tsq_platform::media::test::DecodedAudio decoded;
  ASSERT_TRUE(tsq_platform::media::test::DecodeAudio(output, &decoded, &error))
      << error;
  EXPECT_EQ(48000, decoded.sample_rate);
  ASSERT_EQ(2, decoded.channels);
  EXPECT_NEAR(kFrames, static_cast<int64_t>(decoded.samples.size()) / 2, 1024);
  // Cuts off what the decoder gives beyond the mix's 384000 frames, so that both sides cover the
  // same seconds.
  decoded.samples.resize(std::min<size_t>(decoded.samples.size(), 2 * kFrames));
  for (size_t channel : {0, 1}) {
    SCOPED_TRACE(channel ? "right" : "left");
    const std::vector<double> expected =
        test::RmsPerSecond(channel ? expected_right : expected_left);
    const std::vector<double> actual =
        test::RmsPerSecond(decoded.samples, 2, channel);
    ASSERT_EQ(expected.size(), actual.size());
    // Compared second by second, because clip A plays only from 2 s to 7 s: a single average over
    // the file could hide a clip or a fade in the wrong place.
    for (size_t second = 0; second < expected.size(); ++second) {
      EXPECT_NEAR(expected[second], actual[second], 0.05 * expected[second])
          << "second " << second;
    }
  }
}

}  // namespace
}  // namespace tsq_shell::audio_video
