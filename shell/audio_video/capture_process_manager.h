// The registry of capture processes: the export jobs of the web app that
// render a document off-screen into movies, GIF files and stills.
#ifndef TSQ_SHELL_AUDIO_VIDEO_CAPTURE_PROCESS_MANAGER_H_
#define TSQ_SHELL_AUDIO_VIDEO_CAPTURE_PROCESS_MANAGER_H_

#include "platform/cef/cef_base.h"
#include "shell/core/file_io_manager_base.h"

namespace tsq_shell::core {
class PlatformUtilsBase;
}

namespace tsq_shell::audio_video {

// Keeps capture processes by id (from 200000 up) under a lock of its own, so
// that later media requests find the job an earlier one started.
//
// Ownership: the CEF client makes one on the first media request and deletes
// it in its own destructor; the destructor stops every process it still
// holds. It keeps a reference of its own to the file manager; the platform
// utilities are borrowed and must outlive it.
//
// Threads: any thread; the registry lock serialises access.
//
// Only what the host needs is declared here; the registry's operations
// belong to the media subsystem.
class CaptureProcessManager {
 public:
  CaptureProcessManager(
      scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
      core::PlatformUtilsBase* platform_utilities);
  CaptureProcessManager(const CaptureProcessManager&) = delete;
  CaptureProcessManager& operator=(const CaptureProcessManager&) = delete;
  // Stops and releases every registered process, then the file manager.
  virtual ~CaptureProcessManager();
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_CAPTURE_PROCESS_MANAGER_H_
