// The average bit rate the shell asks of the H.264 encoder, by frame width.
#ifndef TSQ_SHELL_CORE_VIDEO_BIT_RATE_H_
#define TSQ_SHELL_CORE_VIDEO_BIT_RATE_H_

#include "shell/core/geometry.h"

namespace tsq_shell::core {

// The H.264 average bit rate, in bits per second, for the frame's width. The
// height is not used. Safe on any thread.
int GetBitrateForVideo(const geometry::Size& size);

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_VIDEO_BIT_RATE_H_
