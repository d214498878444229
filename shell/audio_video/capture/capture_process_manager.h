// The registry of capture processes: the export jobs of the web app that
// render a document off-screen into movies, GIF files and stills.
#ifndef TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_PROCESS_MANAGER_H_
#define TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_PROCESS_MANAGER_H_

#include <map>

#include "platform/cef/cef_base.h"
#include "shell/audio_video/capture/capture_process.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::core {
class PlatformUtilsBase;
}

namespace tsq_shell::audio_video {

// Keeps capture processes by id (from 200000 up) under a lock of its own, so
// that later media requests find the job an earlier one started.
//
// Ownership: the CEF client makes one on the first media request and deletes
// it in its own destructor; the destructor stops every process it still
// holds. The registry holds one reference on each process and hands every
// caller of GetCaptureProcess a reference of its own, so a process removed
// while a request still uses it lives until that request lets it go. It
// keeps a reference of its own to the file manager; the platform utilities
// are borrowed and must outlive it.
//
// Threads: any thread. The lock covers only the map: processes are stopped
// and used outside it, so a long export of one job never holds up requests
// for the others.
class CaptureProcessManager {
 public:
  CaptureProcessManager(
      scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
      core::PlatformUtilsBase* platform_utilities);
  CaptureProcessManager(const CaptureProcessManager&) = delete;
  CaptureProcessManager& operator=(const CaptureProcessManager&) = delete;
  // Stops and releases every registered process, then the file manager.
  virtual ~CaptureProcessManager();

  // CreateCaptureProcess's answer while max_processes() processes are
  // registered: each holds browsers and encoders until it is removed.
  static constexpr int kBusy = -2;

  // Registers a new, empty process; its id, or -1 when none could be made,
  // or kBusy (logged).
  int CreateCaptureProcess();
  // A reference of the caller's own to the process, or null for an id not
  // registered.
  scoped_refptr<CaptureProcess> GetCaptureProcess(int id);
  // Unregisters the process and stops it; false for an id not registered.
  // Blocks while the process finishes an export.
  bool RemoveCaptureProcess(int id);
  // Unregisters and stops every process, in id order.
  void StopAllCaptures();

  int max_processes() const { return max_processes_; }
  void set_max_processes_for_testing(int count) { max_processes_ = count; }

 protected:
  // A new process with one reference for the caller; a seam for tests.
  virtual scoped_refptr<CaptureProcess> AllocateCaptureProcessWrapper() const;

 private:
  scoped_refptr<file_io::FileIOManagerBase> file_io_manager_;
  core::PlatformUtilsBase* const platform_utilities_;  // Not owned.
  int max_processes_;  // Set at construction, or by a test before any request.

  core::Mutex lock_;
  // Guarded by lock_.
  std::map<int, scoped_refptr<CaptureProcess>> processes_;
  int next_id_ = 200000;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_PROCESS_MANAGER_H_
