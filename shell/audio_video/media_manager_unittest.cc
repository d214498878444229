/*
 * Checks the registry's ids, removal, shared ownership and shutdown with fake jobs that write what
 * happens to them into a JobLog. FakeJobsMediaManager overrides the two Allocate methods, so the
 * real create, get and remove code runs on these fakes. Tests set a transcoder's state by hand and
 * then compare the logged events, whose order shows when a job was stopped and when its last share
 * went.
 */
#include "shell/audio_video/media_manager.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "shell/audio_video/media_io/video_transcoder_base.h"
#include "shell/audio_video/mixing/audio_mix_manager.h"
#include "shell/core/test/fake_file_io_manager.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::audio_video {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// What happened to the jobs of one test, in order.
struct JobLog {
  // Jobs write here from their destructors too, so a log must be declared before the manager, and
  // before any share, that uses it.
  std::vector<std::string> events;
};

// A transcoder whose state the test sets; records Cancel and its own end.
class FakeTranscoder : public VideoTranscoderBase {
 public:
  FakeTranscoder(scoped_refptr<file_io::FileIOManagerBase> file_io,
                 JobLog* log,
                 int number)
      : VideoTranscoderBase(std::move(file_io)), log_(log), number_(number) {}
  // Runs when the last shared pointer goes, so the event's place in the log tells when the job was
  // really released.
  ~FakeTranscoder() override {
    log_->events.push_back("freed " + std::to_string(number_));
  }

  bool StartTranscode() override { return true; }
  int GetPercentComplete() override { return 0; }
  void Cancel() override {
    log_->events.push_back("cancel " + std::to_string(number_));
    // Moves to the cancelled state so that a holder of a share can observe the cancellation after
    // the job has left the registry.
    set_state(kCanceled);
  }
  // Lets a test put the job in a chosen state without transcoding anything.
  void SetState(TranscodeState state) { set_state(state); }

 protected:
  bool InitializeInternal() override { return true; }

 private:
  JobLog* const log_;
  const int number_;
};

// A mix whose Stop and end are recorded; Stop is the real one.
class RecordedMix : public AudioMixManager {
 public:
  RecordedMix(JobLog* log, int number) : log_(log), number_(number) {}
  ~RecordedMix() override {
    log_->events.push_back("freed mix " + std::to_string(number_));
  }
  void Stop() override {
    // Logged before the real Stop runs; the status that tests read afterwards comes from the real
    // class.
    log_->events.push_back("stop mix " + std::to_string(number_));
    AudioMixManager::Stop();
  }

 private:
  JobLog* const log_;
  const int number_;
};

// Makes fake jobs, numbered from 1 in the order made; a transcoder for a
// number in `refuse` cannot be made.
class FakeJobsMediaManager : public MediaManager {
 public:
  explicit FakeJobsMediaManager(JobLog* log) : log_(log) {}

  std::vector<int> refuse;

 protected:
  std::unique_ptr<VideoTranscoderBase> AllocateTranscoder(
      scoped_refptr<file_io::FileIOManagerBase> file_io) override {
    // Counts attempts, not registrations, so a refused attempt uses up a number but no id. With
    // refuse = {2}, attempt 1 gets id 900000, attempt 2 yields null, and attempt 3 gets id 900001.
    const int number = ++made_;
    for (int refused : refuse) {
      if (refused == number)
        return nullptr;
    }
    return std::make_unique<FakeTranscoder>(std::move(file_io), log_, number);
  }
  std::unique_ptr<AudioMixManager> AllocateAudioMixManager() override {
    return std::make_unique<RecordedMix>(log_, ++mixes_made_);
  }

 private:
  JobLog* const log_;
  int made_ = 0;
  int mixes_made_ = 0;
};

class MediaManagerTest : public ::testing::Test {
 protected:
  scoped_refptr<file_io::FileIOManagerBase> file_io_ =
      new file_io::test::StatOnlyFileIOManager();
  JobLog log_;
};

// The cast holds only for jobs made by FakeJobsMediaManager. The result is borrowed: when the
// argument is a temporary share, the registry's own share keeps the job alive.
FakeTranscoder* AsFake(const std::shared_ptr<VideoTranscoderBase>& job) {
  return static_cast<FakeTranscoder*>(job.get());
}

TEST_F(MediaManagerTest, IdsCountUpAndOnlyRegisteredJobsTakeOne) {
  FakeJobsMediaManager manager(&log_);
  manager.refuse = {2};
  EXPECT_EQ(900000, manager.CreateVideoTranscoder(file_io_));
  EXPECT_EQ(-1, manager.CreateVideoTranscoder(file_io_));  // refused
  {
    core::test::LogCapture capture;
    // A null file manager is turned down before allocation, so this call uses up neither a fake's
    // number nor an id.
    EXPECT_EQ(-1, manager.CreateVideoTranscoder(nullptr));
    EXPECT_THAT(capture.Text(),
                HasSubstr("Null file manager pointer passed to "
                          "CreateVideoTranscoder"));
  }
  // A look-up of an id never handed out creates nothing.
  EXPECT_EQ(nullptr, manager.GetVideoTranscoder(-1));
  EXPECT_EQ(nullptr, manager.GetVideoTranscoder(900001));
  EXPECT_EQ(900001, manager.CreateVideoTranscoder(file_io_));
  EXPECT_NE(nullptr, manager.GetVideoTranscoder(900000));

  EXPECT_EQ(400000, manager.CreateAudioMixManager());
  EXPECT_EQ(400001, manager.CreateAudioMixManager());
  EXPECT_EQ(nullptr, manager.GetAudioMixManager(400002));
  // Removed ids are not handed out again.
  EXPECT_TRUE(manager.RemoveAudioMixManager(400001));
  // The counter only moves forward: 400001 was just removed, yet the next mix gets 400002.
  EXPECT_EQ(400002, manager.CreateAudioMixManager());
  EXPECT_TRUE(manager.RemoveTranscoder(900001));
  EXPECT_EQ(900002, manager.CreateVideoTranscoder(file_io_));
}

TEST_F(MediaManagerTest, RemovingATranscoderCancelsItOnlyWhileItRuns) {
  const struct {
    VideoTranscoderBase::TranscodeState state;
    bool cancelled;
  } kCases[] = {
      {VideoTranscoderBase::kUninitialized, false},
      {VideoTranscoderBase::kInitialized, false},
      {VideoTranscoderBase::kRunning, true},
      {VideoTranscoderBase::kSucceeded, false},
      {VideoTranscoderBase::kFailed, false},
  };
  // Each case has its own log and manager, so the job is always number 1 and the expected events
  // differ only by the cancel.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.state);
    JobLog log;
    FakeJobsMediaManager manager(&log);
    const int id = manager.CreateVideoTranscoder(file_io_);
    AsFake(manager.GetVideoTranscoder(id))->SetState(c.state);
    EXPECT_TRUE(manager.RemoveTranscoder(id));
    // The first call already erased the entry, so the second finds nothing and must log no further
    // event.
    EXPECT_FALSE(manager.RemoveTranscoder(id));
    EXPECT_EQ(nullptr, manager.GetVideoTranscoder(id));
    if (c.cancelled)
      EXPECT_THAT(log.events, ElementsAre("cancel 1", "freed 1"));
    else
      EXPECT_THAT(log.events, ElementsAre("freed 1"));
  }
}

TEST_F(MediaManagerTest, AJobInUseOutlivesItsRemovalStopped) {
  FakeJobsMediaManager manager(&log_);
  const int transcoder_id = manager.CreateVideoTranscoder(file_io_);
  const int mix_id = manager.CreateAudioMixManager();
  // These two local shares stand for a request that is still using the jobs.
  std::shared_ptr<VideoTranscoderBase> transcoder =
      manager.GetVideoTranscoder(transcoder_id);
  std::shared_ptr<AudioMixManager> mix = manager.GetAudioMixManager(mix_id);
  AsFake(transcoder)->SetState(VideoTranscoderBase::kRunning);

  // Another request removes both while this one still uses them.
  EXPECT_TRUE(manager.RemoveTranscoder(transcoder_id));
  EXPECT_TRUE(manager.RemoveAudioMixManager(mix_id));
  // No "freed" event yet: the registry dropped its shares, but the local ones remain.
  EXPECT_THAT(log_.events, ElementsAre("cancel 1", "stop mix 1"));
  EXPECT_EQ(VideoTranscoderBase::kCanceled, transcoder->state());
  EXPECT_EQ(AudioMixManager::kStopped, mix->GetStatus());

  // The last user frees them.
  transcoder.reset();
  // The order of the two resets fixes the order of the last two events.
  mix.reset();
  EXPECT_THAT(log_.events, ElementsAre("cancel 1", "stop mix 1", "freed 1",
                                       "freed mix 1"));
  EXPECT_FALSE(manager.RemoveAudioMixManager(mix_id));
}

TEST_F(MediaManagerTest, DestructionStopsEveryJobInIdOrder) {
  {
    FakeJobsMediaManager manager(&log_);
    for (int i = 0; i < 3; ++i)
      manager.CreateVideoTranscoder(file_io_);
    // Jobs 1 and 3 run while job 2 stays uninitialised, so two cancels are expected for three
    // transcoders.
    AsFake(manager.GetVideoTranscoder(900000))
        ->SetState(VideoTranscoderBase::kRunning);
    AsFake(manager.GetVideoTranscoder(900002))
        ->SetState(VideoTranscoderBase::kRunning);
    manager.CreateAudioMixManager();
    manager.CreateAudioMixManager();
  }
  // Running transcoders are cancelled in id order before any job is freed;
  // the mixes are stopped after every transcoder is gone.
  ASSERT_EQ(9u, log_.events.size());
  // Copies the events from index `from` up to, but not including, `to`.
  auto at = [this](size_t from, size_t to) {
    return std::vector<std::string>(log_.events.begin() + from,
                                    log_.events.begin() + to);
  };
  EXPECT_THAT(at(0, 2), ElementsAre("cancel 1", "cancel 3"));
  // Compared without order, because the sequence in which a map destroys its elements is not part
  // of the contract.
  EXPECT_THAT(at(2, 5), UnorderedElementsAre("freed 1", "freed 2", "freed 3"));
  EXPECT_THAT(at(5, 7), ElementsAre("stop mix 1", "stop mix 2"));
  EXPECT_THAT(at(7, 9), UnorderedElementsAre("freed mix 1", "freed mix 2"));
}

}  // namespace
}  // namespace tsq_shell::audio_video
