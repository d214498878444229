/*
 * Tests the registry's ids, lookups, removal and destruction on processes built from fake parts.
 * Subclasses of the manager override its allocation hook, so a test can choose a process's parts,
 * make allocation fail or count the processes alive. Tests keep their own references to processes
 * and parts, which lets them look at the state after the registry has let go. The last test runs
 * an export and a removal on two threads and steers them with a shared future and atomic flags.
 */
#include "shell/audio_video/capture/capture_process_manager.h"

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/audio_video/capture/test/fake_capture_process.h"
#include "shell/core/test/fake_file_service.h"
#include "testing/wait_until.h"

namespace tsq_shell::audio_video {
namespace {

using test::FakeCaptureParts;
using test::FakeCaptureProcess;

// Counts the processes alive, so a test sees when the last holder let one
// go.
class CountedProcess : public FakeCaptureProcess {
 public:
  CountedProcess(scoped_refptr<file_io::FileIOManagerBase> files,
                 std::shared_ptr<FakeCaptureParts> parts,
                 std::atomic<int>* alive)
      : FakeCaptureProcess(std::move(files), std::move(parts)), alive_(alive) {
    ++*alive_;
  }

 private:
  // Runs when the last reference goes, so the count drops then and not at removal from the
  // registry.
  ~CountedProcess() override { --*alive_; }

  std::atomic<int>* const alive_;
};

// Makes processes with fake parts; each process's parts are kept by id.
class TestManager : public CaptureProcessManager {
 public:
  // The base is initialised before the members, so it gets a copy of files and the move comes
  // last; moving into the base would leave files_ null.
  TestManager(scoped_refptr<file_io::FileIOManagerBase> files,
              std::atomic<int>* alive)
      : CaptureProcessManager(files, nullptr),
        files_(std::move(files)),
        alive_(alive) {}

  // False makes the hook return null, which CreateCaptureProcess answers with -1.
  bool allocate = true;
  // Parts for the next process; a fresh set when empty.
  std::shared_ptr<FakeCaptureParts> next_parts;

 protected:
  scoped_refptr<CaptureProcess> AllocateCaptureProcessWrapper() const override {
    if (!allocate)
      return nullptr;
    // next_parts stays set after use, so a test that wants separate parts for each process assigns
    // a new set before each creation.
    auto parts = next_parts ? next_parts : std::make_shared<FakeCaptureParts>();
    return scoped_refptr<CaptureProcess>(
        new CountedProcess(files_, parts, alive_));
  }

 private:
  const scoped_refptr<file_io::FileIOManagerBase> files_;
  std::atomic<int>* const alive_;
};

std::string StatusWord(CaptureProcess* process) {
  return test::StatusWord(process->GetVideoStatus());
}

class CaptureProcessManagerTest : public testing::Test {
 protected:
  scoped_refptr<tsq_shell::test::MemoryFileIOManager> files_ =
      new tsq_shell::test::MemoryFileIOManager();
  // Processes alive; outlives the manager.
  std::atomic<int> alive_{0};
  std::unique_ptr<TestManager> manager_ =
      std::make_unique<TestManager>(files_, &alive_);
};

TEST_F(CaptureProcessManagerTest, IdsCountFrom200000AndAreNotReused) {
  EXPECT_EQ(200000, manager_->CreateCaptureProcess());
  EXPECT_EQ(200001, manager_->CreateCaptureProcess());
  // Removing 200001 frees its place but not its number: the next process gets 200002.
  EXPECT_TRUE(manager_->RemoveCaptureProcess(200001));
  EXPECT_EQ(200002, manager_->CreateCaptureProcess());
  manager_->allocate = false;
  // The failed attempt leaves the counter alone, so the id after 200002 is 200003.
  EXPECT_EQ(-1, manager_->CreateCaptureProcess());
  manager_->allocate = true;
  EXPECT_EQ(200003, manager_->CreateCaptureProcess());
}

TEST_F(CaptureProcessManagerTest, LookupsFindOnlyRegisteredProcesses) {
  const int id = manager_->CreateCaptureProcess();
  scoped_refptr<CaptureProcess> first = manager_->GetCaptureProcess(id);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), manager_->GetCaptureProcess(id).get());
  EXPECT_FALSE(manager_->GetCaptureProcess(id + 1));
  // -1 is also the answer of a failed creation, so passing it on finds no process.
  EXPECT_FALSE(manager_->GetCaptureProcess(-1));
  EXPECT_FALSE(manager_->RemoveCaptureProcess(id + 1));
}

TEST_F(CaptureProcessManagerTest, RemovalStopsTheJobAndTheLastHolderFreesIt) {
  auto parts = std::make_shared<FakeCaptureParts>();
  manager_->next_parts = parts;
  const int id = manager_->CreateCaptureProcess();
  // Now two references exist, the registry's and this one; removal drops the first, and clearing
  // held drops the last.
  scoped_refptr<CaptureProcess> held = manager_->GetCaptureProcess(id);
  ASSERT_EQ(1, held->CreateBrowsers(1, {64, 49}));
  const int encoder = held->StartGifCapture(test::GifOptions("/out/a.gif"));
  ASSERT_EQ("running", StatusWord(held.get()));

  EXPECT_TRUE(manager_->RemoveCaptureProcess(id));
  EXPECT_FALSE(manager_->GetCaptureProcess(id));
  EXPECT_FALSE(manager_->RemoveCaptureProcess(id));
  // The request still holding the process can use it; it is stopped.
  EXPECT_EQ(1, alive_.load());
  // Removal itself closed the browser; it did not wait for the holder to let go.
  EXPECT_EQ(1, parts->Browser(0)->closes);
  EXPECT_EQ("stopped", StatusWord(held.get()));
  // A finish report that arrives after the stop is still answered with true.
  EXPECT_TRUE(held->VideoOrGifCaptureFinished(encoder, true));

  held = nullptr;
  EXPECT_EQ(0, alive_.load());
  // The test shares ownership of the parts, so the encoder's record can be read after its process
  // is gone.
  EXPECT_TRUE(parts->encoders[encoder]->destroyed);
}

TEST_F(CaptureProcessManagerTest, DestructionStopsEveryProcess) {
  std::vector<std::shared_ptr<FakeCaptureParts>> parts;
  std::vector<scoped_refptr<CaptureProcess>> held;
  for (int i = 0; i < 3; ++i) {
    parts.push_back(std::make_shared<FakeCaptureParts>());
    manager_->next_parts = parts.back();
    const int id = manager_->CreateCaptureProcess();
    // Held by the test so that each process's status can be read after the registry has dropped
    // it.
    held.push_back(manager_->GetCaptureProcess(id));
    ASSERT_EQ(1, held.back()->CreateBrowsers(1, {64, 49}));
  }
  manager_->StopAllCaptures();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(1, parts[i]->Browser(0)->closes) << i;
    EXPECT_EQ("stopped", StatusWord(held[i].get())) << i;
  }
  // 200000 was the first of the three ids; its process still exists in held, but the registry no
  // longer knows it.
  EXPECT_FALSE(manager_->GetCaptureProcess(200000));

  held.clear();
  EXPECT_EQ(0, alive_.load()) << "a stopped process outlived its holders";

  // The destructor stops and frees what is still registered.
  auto late = std::make_shared<FakeCaptureParts>();
  manager_->next_parts = late;
  const int id = manager_->CreateCaptureProcess();
  // The reference from this lookup ends with the statement, so the registry is the only holder
  // when the manager is destroyed.
  ASSERT_EQ(1, manager_->GetCaptureProcess(id)->CreateBrowsers(1, {64, 49}));
  manager_.reset();
  EXPECT_EQ(1, late->Browser(0)->closes);
  EXPECT_EQ(0, alive_.load());
}

// A movie exporter that holds its export until the test lets it go.
class BlockingExportProcess : public FakeCaptureProcess {
 public:
  BlockingExportProcess(scoped_refptr<file_io::FileIOManagerBase> files,
                        std::shared_ptr<FakeCaptureParts> parts,
                        std::shared_future<void> release,
                        std::atomic<bool>* exporting)
      : FakeCaptureProcess(std::move(files), std::move(parts)),
        release_(std::move(release)),
        exporting_(exporting) {}

 protected:
  ~BlockingExportProcess() override = default;

  // Raises the flag before it waits, so a test that sees it knows the finishing thread is inside
  // the export. That thread stays here until the promise is fulfilled.
  std::unique_ptr<VideoExporterInterface> AllocateVideoExporter() override {
    *exporting_ = true;
    release_.wait();
    return FakeCaptureProcess::AllocateVideoExporter();
  }

 private:
  // A shared future can be copied, which the manager needs because it passes one to each process
  // it makes.
  const std::shared_future<void> release_;
  std::atomic<bool>* const exporting_;
};

class BlockingManager : public CaptureProcessManager {
 public:
  BlockingManager(scoped_refptr<file_io::FileIOManagerBase> files,
                  std::shared_future<void> release,
                  std::atomic<bool>* exporting)
      : CaptureProcessManager(files, nullptr),
        files_(std::move(files)),
        release_(std::move(release)),
        exporting_(exporting) {}

 protected:
  scoped_refptr<CaptureProcess> AllocateCaptureProcessWrapper() const override {
    return scoped_refptr<CaptureProcess>(new BlockingExportProcess(
        files_, std::make_shared<FakeCaptureParts>(), release_, exporting_));
  }

 private:
  const scoped_refptr<file_io::FileIOManagerBase> files_;
  const std::shared_future<void> release_;
  std::atomic<bool>* const exporting_;
};

TEST_F(CaptureProcessManagerTest, RemovingAnExportingJobHoldsUpNoOtherJob) {
  std::promise<void> release;
  std::atomic<bool> exporting{false};
  BlockingManager manager(files_, release.get_future().share(), &exporting);
  const int busy_id = manager.CreateCaptureProcess();
  const int other_id = manager.CreateCaptureProcess();
  scoped_refptr<CaptureProcess> busy = manager.GetCaptureProcess(busy_id);
  ASSERT_EQ(1, busy->CreateBrowsers(1, {64, 49}));
  const int encoder =
      busy->StartVideoCapture(test::MovieOptions("/out/movie.mov"), "");

  // Needs a thread of its own, as the call does not return until the release.
  std::thread finisher([&] { busy->VideoOrGifCaptureFinished(encoder, true); });
  // The removal must start after the export has begun; otherwise Stop could run first and have no
  // export to wait for.
  ASSERT_TRUE(tsq_testing::WaitUntil([&] { return exporting.load(); }));
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    manager.RemoveCaptureProcess(busy_id);
    removed = true;
  });
  // The removal waits for the export; lookups of the other job do not.
  ASSERT_TRUE(tsq_testing::WaitUntil(
      [&] { return !manager.GetCaptureProcess(busy_id); }));
  // The busy id is gone from the map by now, while its removal cannot finish before the release. A
  // lookup that succeeds here shows that the lock is not held during that wait.
  EXPECT_TRUE(manager.GetCaptureProcess(other_id));
  EXPECT_FALSE(removed.load());
  EXPECT_EQ("notStarted",
            StatusWord(manager.GetCaptureProcess(other_id).get()));

  // Comes before the joins: the finisher waits for this value and the remover for the finisher's
  // export, so joining first would hang.
  release.set_value();
  finisher.join();
  remover.join();
  EXPECT_TRUE(removed.load());
  // The test's own reference keeps the removed process readable.
  EXPECT_EQ("stopped", StatusWord(busy.get()));
}

}  // namespace
}  // namespace tsq_shell::audio_video
