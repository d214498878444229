// Test support: a media writer that hands every call to a real one, for
// tests that watch or break single calls of the writer their code uses.
#ifndef TSQ_PLATFORM_MEDIA_TEST_FORWARDING_MEDIA_WRITER_H_
#define TSQ_PLATFORM_MEDIA_TEST_FORWARDING_MEDIA_WRITER_H_

#include <memory>
#include <string>
#include <utility>

#include "platform/media/media_writer.h"

namespace tsq_platform::media::test {

// Subclasses override the calls they watch or break and call the base for
// the rest.
class ForwardingMediaWriter : public MediaWriter {
 public:
  // The forwarding methods use the wrapped writer without a null check, so it must be a real
  // object. It belongs to this wrapper from here on and is destroyed with it.
  explicit ForwardingMediaWriter(std::unique_ptr<MediaWriter> writer)
      : writer_(std::move(writer)) {}

  // The returned number comes straight from the wrapped writer, and later calls hand their input
  // back to it unchanged. A subclass that returns a number of its own here must translate it in
  // the calls that take an input.
  int AddH264VideoInput(const H264VideoSettings& settings) override {
    return writer_->AddH264VideoInput(settings);
  }
  int AddAacAudioInput(const AacAudioSettings& settings) override {
    return writer_->AddAacAudioInput(settings);
  }
  int AddPassthroughInput(const EncodedStreamFormat& format) override {
    return writer_->AddPassthroughInput(format);
  }
  void SetMetadataComment(const std::string& comment) override {
    writer_->SetMetadataComment(comment);
  }
  bool StartWriting() override { return writer_->StartWriting(); }
  bool ReadyForData(int input) override { return writer_->ReadyForData(input); }
  int CreatePixelBuffer(int input,
                        std::unique_ptr<PixelBuffer>* buffer) override {
    return writer_->CreatePixelBuffer(input, buffer);
  }
  bool AppendPixelBuffer(int input,
                         PixelBuffer* buffer,
                         MediaTime time) override {
    return writer_->AppendPixelBuffer(input, buffer, time);
  }
  // Each append method forwards to its namesake and not through another method of this class. To
  // see all pictures a subclass has to override AppendPixelBuffer, AppendBgraPicture and
  // AppendYuv420Picture.
  bool AppendBgraPicture(int input,
                         const uint8_t* bgra,
                         int stride,
                         int width,
                         int height,
                         MediaTime time) override {
    return writer_->AppendBgraPicture(input, bgra, stride, width, height, time);
  }
  bool AppendYuv420Picture(int input,
                           const uint8_t* planes,
                           int width,
                           int height,
                           MediaTime time) override {
    return writer_->AppendYuv420Picture(input, planes, width, height, time);
  }
  bool AppendAudioSamples(int input,
                          const int16_t* samples,
                          int frames) override {
    return writer_->AppendAudioSamples(input, samples, frames);
  }
  bool AppendPacket(int input, const EncodedPacket& packet) override {
    return writer_->AppendPacket(input, packet);
  }
  bool MarkAsFinished(int input) override {
    return writer_->MarkAsFinished(input);
  }
  bool FinishWriting() override { return writer_->FinishWriting(); }
  void CancelWriting() override { writer_->CancelWriting(); }
  // Like error(), this reports the wrapped writer's state. An override that returns false without
  // forwarding leaves both as they were, so a test that needs a matching failure state must
  // override these two as well.
  WriterStatus status() const override { return writer_->status(); }
  std::string error() const override { return writer_->error(); }

 protected:
  // Lets a subclass reach the wrapped writer past its own overrides. The pointer stays owned by
  // this object.
  MediaWriter* writer() { return writer_.get(); }

 private:
  std::unique_ptr<MediaWriter> writer_;
};

}  // namespace tsq_platform::media::test

#endif  // TSQ_PLATFORM_MEDIA_TEST_FORWARDING_MEDIA_WRITER_H_
