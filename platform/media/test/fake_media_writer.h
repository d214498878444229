// Test support: a media writer that records what it is given and fails on
// request, for tests of the media code's handling of its writer.
#ifndef TSQ_PLATFORM_MEDIA_TEST_FAKE_MEDIA_WRITER_H_
#define TSQ_PLATFORM_MEDIA_TEST_FAKE_MEDIA_WRITER_H_

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/media_writer.h"

namespace tsq_platform::media::test {

// A BGRA picture in plain memory. Rows may be padded: padding bytes start
// as 0xAB so a test can see whether a copy wrote past a row.
class FakePixelBuffer : public PixelBuffer {
 public:
  FakePixelBuffer(int width, int height, int bytes_per_row)
      : pixels_(static_cast<size_t>(bytes_per_row) * height, 0xAB),
        width_(width),
        height_(height),
        bytes_per_row_(bytes_per_row) {}

  int Lock() override { return lock_result; }
  int Unlock() override { return unlock_result; }
  uint8_t* base_address() override { return pixels_.data(); }
  int bytes_per_row() const override { return bytes_per_row_; }
  int width() const override { return width_; }
  int height() const override { return height_; }

  const std::vector<uint8_t>& pixels() const { return pixels_; }

  int lock_result = 0;
  int unlock_result = 0;

 private:
  std::vector<uint8_t> pixels_;
  const int width_;
  const int height_;
  const int bytes_per_row_;
};

// Everything a FakeMediaWriter saw; kept by the test, so it outlives the
// writer its code under test destroys.
struct FakeWriterRecord {
  struct Picture {
    std::vector<uint8_t> pixels;  // as the buffer held them, padding included
    int bytes_per_row = 0;
    MediaTime time;
  };
  std::vector<H264VideoSettings> video_inputs;
  std::vector<AacAudioSettings> audio_inputs;
  std::string comment;
  std::vector<Picture> pictures;
  std::vector<int16_t> samples;
  int ready_questions = 0;
  // Pictures that came through AppendBgraPicture().
  int bgra_appends = 0;
  int marked_finished = 0;
  int finishes = 0;
  int cancels = 0;
  bool destroyed = false;
};

// Behaves like a writer that works, except where a test asks otherwise.
// Single-threaded like the real one.
class FakeMediaWriter : public MediaWriter {
 public:
  explicit FakeMediaWriter(std::shared_ptr<FakeWriterRecord> record)
      : record_(std::move(record)) {}
  ~FakeMediaWriter() override { record_->destroyed = true; }

  // ---- What to do; set before the code under test runs. ----
  bool refuse_inputs = false;
  bool refuse_start = false;
  // Answers to ReadyForData() in turn; once used up, whether the status is
  // writing.
  std::deque<bool> ready_answers;
  int pixel_buffer_result = 0;
  int lock_result = 0;
  int unlock_result = 0;
  // 0: the width times 4.
  int bytes_per_row = 0;
  // Answers to AppendPixelBuffer() and AppendBgraPicture() in turn; once
  // used up, true. A refusal leaves the writer writing.
  std::deque<bool> append_answers;
  bool refuse_finish = false;
  // The status FinishWriting() leaves; completed unless set.
  WriterStatus status_after_finish = kWriterStatusCompleted;
  std::string error_text = "the fake writer failed";

  int AddH264VideoInput(const H264VideoSettings& settings) override {
    if (refuse_inputs)
      return Refuse();
    record_->video_inputs.push_back(settings);
    width_ = settings.width;
    height_ = settings.height;
    return inputs_++;
  }
  int AddAacAudioInput(const AacAudioSettings& settings) override {
    if (refuse_inputs)
      return Refuse();
    record_->audio_inputs.push_back(settings);
    return inputs_++;
  }
  int AddPassthroughInput(const EncodedStreamFormat&) override {
    return refuse_inputs ? Refuse() : inputs_++;
  }
  void SetMetadataComment(const std::string& comment) override {
    record_->comment = comment;
  }
  bool StartWriting() override {
    status_ = refuse_start || inputs_ == 0 ? kWriterStatusFailed
                                           : kWriterStatusWriting;
    if (status_ == kWriterStatusFailed)
      error_ = error_text;
    return status_ == kWriterStatusWriting;
  }
  bool ReadyForData(int) override {
    ++record_->ready_questions;
    if (ready_answers.empty())
      return status_ == kWriterStatusWriting;
    const bool answer = ready_answers.front();
    ready_answers.pop_front();
    return answer;
  }
  int CreatePixelBuffer(int, std::unique_ptr<PixelBuffer>* buffer) override {
    if (pixel_buffer_result != 0)
      return pixel_buffer_result;
    auto fake = std::make_unique<FakePixelBuffer>(
        width_, height_, bytes_per_row ? bytes_per_row : width_ * 4);
    fake->lock_result = lock_result;
    fake->unlock_result = unlock_result;
    *buffer = std::move(fake);
    return 0;
  }
  bool AppendPixelBuffer(int, PixelBuffer* buffer, MediaTime time) override {
    const auto* fake = static_cast<FakePixelBuffer*>(buffer);
    return Record(fake->pixels(), fake->bytes_per_row(), time);
  }
  // Recorded as whole rows of width * 4 bytes.
  bool AppendBgraPicture(int,
                         const uint8_t* bgra,
                         int stride,
                         int width,
                         int height,
                         MediaTime time) override {
    ++record_->bgra_appends;
    const size_t row = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> pixels(row * height);
    for (int y = 0; y < height; ++y)
      std::memcpy(&pixels[y * row], bgra + static_cast<size_t>(y) * stride,
                  row);
    return Record(std::move(pixels), static_cast<int>(row), time);
  }
  bool AppendYuv420Picture(int,
                           const uint8_t* planes,
                           int width,
                           int height,
                           MediaTime time) override {
    if (status_ != kWriterStatusWriting)
      return Fail();
    FakeWriterRecord::Picture picture;
    picture.pixels.assign(planes,
                          planes + static_cast<size_t>(width) * height * 3 / 2);
    picture.bytes_per_row = width;
    picture.time = time;
    record_->pictures.push_back(std::move(picture));
    return true;
  }
  bool AppendAudioSamples(int, const int16_t* samples, int frames) override {
    if (status_ != kWriterStatusWriting)
      return Fail();
    record_->samples.insert(record_->samples.end(), samples,
                            samples + static_cast<size_t>(frames) * 2);
    return true;
  }
  bool AppendPacket(int, const EncodedPacket&) override {
    return status_ == kWriterStatusWriting || Fail();
  }
  bool MarkAsFinished(int) override {
    ++record_->marked_finished;
    return status_ == kWriterStatusWriting;
  }
  bool FinishWriting() override {
    ++record_->finishes;
    if (status_ != kWriterStatusWriting)
      return false;
    if (refuse_finish)
      return Fail();
    status_ = status_after_finish;
    return status_ == kWriterStatusCompleted;
  }
  void CancelWriting() override {
    ++record_->cancels;
    if (status_ == kWriterStatusUnknown || status_ == kWriterStatusWriting)
      status_ = kWriterStatusCancelled;
  }
  WriterStatus status() const override { return status_; }
  std::string error() const override { return error_; }

 private:
  // Takes the picture unless a refusal is due.
  bool Record(std::vector<uint8_t> pixels, int bytes_per_row, MediaTime time) {
    if (status_ != kWriterStatusWriting)
      return Fail();
    if (!append_answers.empty()) {
      const bool answer = append_answers.front();
      append_answers.pop_front();
      if (!answer) {
        // Refused, but still writing.
        error_ = error_text;
        return false;
      }
    }
    FakeWriterRecord::Picture picture;
    picture.pixels = std::move(pixels);
    picture.bytes_per_row = bytes_per_row;
    picture.time = time;
    record_->pictures.push_back(std::move(picture));
    return true;
  }
  int Refuse() {
    error_ = error_text;
    return -1;
  }
  bool Fail() {
    error_ = error_text;
    status_ = kWriterStatusFailed;
    return false;
  }

  std::shared_ptr<FakeWriterRecord> record_;
  WriterStatus status_ = kWriterStatusUnknown;
  std::string error_;
  int inputs_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace tsq_platform::media::test

#endif  // TSQ_PLATFORM_MEDIA_TEST_FAKE_MEDIA_WRITER_H_
