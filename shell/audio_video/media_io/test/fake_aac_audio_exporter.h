// Test support: an AAC exporter that keeps what it is given in memory.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_TEST_FAKE_AAC_AUDIO_EXPORTER_H_
#define TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_TEST_FAKE_AAC_AUDIO_EXPORTER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/audio_video/media_io/aac_audio_exporter_base.h"

namespace tsq_shell::audio_video::test {

// What a FakeAACAudioExporter was asked to do, and how it should answer.
// Owned by the test, which may keep it after the exporter is gone.
struct FakeExport {
  // Answers.
  bool start_result = true;
  bool write_result = true;
  bool finish_result = true;

  // Calls.
  int starts = 0;
  std::string path;
  int bitrate = 0;
  // The frame count of each WriteSamplesInternal chunk, in order.
  std::vector<int> chunks;
  std::vector<int16_t> left;
  std::vector<int16_t> right;
  int finishes = 0;
  bool destroyed = false;
};

// One thread, like the real exporter.
class FakeAACAudioExporter : public AACAudioExporterBase {
 public:
  explicit FakeAACAudioExporter(std::shared_ptr<FakeExport> record)
      : record_(std::move(record)) {}
  ~FakeAACAudioExporter() override { record_->destroyed = true; }

  bool Finish() override {
    ++record_->finishes;
    return record_->finish_result;
  }

 protected:
  bool StartInternal() override {
    ++record_->starts;
    record_->path = output_path();
    record_->bitrate = bitrate();
    return record_->start_result;
  }
  bool WriteSamplesInternal(const int16_t* left,
                            const int16_t* right,
                            int count) override {
    record_->chunks.push_back(count);
    record_->left.insert(record_->left.end(), left, left + count);
    record_->right.insert(record_->right.end(), right, right + count);
    return record_->write_result;
  }

 private:
  const std::shared_ptr<FakeExport> record_;
};

}  // namespace tsq_shell::audio_video::test

#endif  // TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_TEST_FAKE_AAC_AUDIO_EXPORTER_H_
