// Reads arbitrary bytes as a WebM file: indexes it, asks for its tracks'
// properties, reads every audio frame from the start and every video frame
// from the middle, then decodes its sound with the WebM PCM loader. The
// bytes live in an anonymous in-memory file, opened by its /proc path like
// any regular file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/audio_video/common/pcm_audio_sample_receiver_interface.h"
#include "shell/audio_video/webm/pcm_audio_loader_webm.h"
#include "shell/audio_video/webm/webm_demuxer.h"
#include "shell/core/rational_number.h"

namespace {

using tsq_shell::audio_video::PCMAudioLoaderWebM;
using tsq_shell::audio_video::PCMAudioSampleReceiverInterface;
using tsq_shell::audio_video::RationalNumber;
using tsq_shell::audio_video::WebMAudioProperties;
using tsq_shell::audio_video::WebMDemuxer;
using tsq_shell::audio_video::WebMFrame;
using tsq_shell::audio_video::WebMVideoProperties;

// An input of n bytes holds fewer than n frames; more reads than that means
// the end of the stream was never reported.
void ReadToTheEnd(WebMDemuxer& demuxer, WebMFrame::Type type, size_t size) {
  WebMFrame frame;
  for (size_t reads = 0;; ++reads) {
    if (reads > size + 1)
      __builtin_trap();
    if (!demuxer.ReadFrame(type, frame) || frame.data.empty())
      return;
  }
}

// Checks what a loader hands over and keeps none of it.
class CheckingReceiver : public PCMAudioSampleReceiverInterface {
 public:
  bool AddSamples(uint8_t* data, int byte_count) override {
    if (byte_count < 0 || byte_count % 4 != 0 || (byte_count > 0 && !data))
      __builtin_trap();
    // Touches the block's ends so that the sanitizer sees a short buffer.
    if (byte_count > 0)
      sum_ += data[0] + data[byte_count - 1];
    return true;
  }

 private:
  unsigned sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int file = memfd_create("webm_fuzz_input", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(file);
  if (file < 0 || ftruncate(file, 0) != 0 ||
      (size > 0 && pwrite(file, data, size, 0) != static_cast<ssize_t>(size))) {
    return 0;
  }

  {
    WebMDemuxer demuxer;
    if (demuxer.Initialize(path.c_str())) {
      const int64_t duration = demuxer.GetDuration();
      WebMAudioProperties audio;
      demuxer.GetAudioProperties(audio);
      demuxer.GetAudioCodecHeaders();
      demuxer.Seek(0);
      WebMVideoProperties video;
      demuxer.GetVideoProperties(video);

      demuxer.Seek(0);
      ReadToTheEnd(demuxer, WebMFrame::kAudio, size);
      demuxer.Seek(duration > 0 ? duration / 2 : 0);
      ReadToTheEnd(demuxer, WebMFrame::kVideo, size);
      demuxer.Seek(0);
      ReadToTheEnd(demuxer, WebMFrame::kUnknown, size);
    }
  }

  // The whole sound, then a range that starts part-way.
  CheckingReceiver receiver;
  PCMAudioLoaderWebM().LoadAudioFile(path.c_str(), RationalNumber(0, 1),
                                     tsq_shell::audio_video::kEndOfMedia,
                                     receiver);
  PCMAudioLoaderWebM().LoadAudioFile(path.c_str(), RationalNumber(1, 10),
                                     RationalNumber(3, 10), receiver);
  return 0;
}
