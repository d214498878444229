// The capture registry before it has its behaviour: it holds no process, so
// the media handler answers every capture request as for an unknown one. The
// registry's own sources replace this file.
#include "shell/audio_video/capture_process_manager.h"

namespace tsq_shell::audio_video {

CaptureProcessManager::CaptureProcessManager(
    scoped_refptr<file_io::FileIOManagerBase> /*file_io_manager*/,
    core::PlatformUtilsBase* /*platform_utilities*/) {}

CaptureProcessManager::~CaptureProcessManager() = default;

}  // namespace tsq_shell::audio_video
