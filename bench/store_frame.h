// Handing captured frames to an encoder the way a capture page does.
#ifndef TSQ_BENCH_STORE_FRAME_H_
#define TSQ_BENCH_STORE_FRAME_H_

#include <chrono>
#include <thread>

#include "shell/audio_video/encoding/encoding_frame_queue.h"
#include "shell/audio_video/encoding/video_encoder_base.h"

namespace tsq_bench {

// Stores frame `index`; a full queue answers at once, so like the capture
// page it tries again a millisecond later. The encoder's final answer.
inline int StoreFrameWhenQueueFree(
    tsq_shell::audio_video::VideoEncoderBase* encoder,
    int index,
    const void* data,
    int length) {
  int result;
  while ((result = encoder->StoreFrame(index, data, length)) ==
         tsq_shell::audio_video::kFrameQueueBusy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return result;
}

}  // namespace tsq_bench

#endif  // TSQ_BENCH_STORE_FRAME_H_
