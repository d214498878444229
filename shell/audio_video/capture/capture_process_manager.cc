/*
 * Registers capture processes under rising ids and takes them out again to stop them. Every access
 * to the map holds the lock. Removal and the stop of all first move the references into locals,
 * then let go of the lock and call Stop, which can block.
 */
#include "shell/audio_video/capture/capture_process_manager.h"

#include <utility>

#include "shell/audio_video/common/media_limits.h"
#include "shell/core/logging.h"

namespace tsq_shell::audio_video {

CaptureProcessManager::CaptureProcessManager(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    core::PlatformUtilsBase* platform_utilities)
    : file_io_manager_(std::move(file_io_manager)),
      platform_utilities_(platform_utilities),
      max_processes_(MaxConcurrentMediaJobs()) {}

CaptureProcessManager::~CaptureProcessManager() {
  StopAllCaptures();
}

int CaptureProcessManager::CreateCaptureProcess() {
  core::MutexLock hold(&lock_);
  // Only registered processes count, so one that was removed but is still held by a request takes
  // no slot.
  if (static_cast<int>(processes_.size()) >= max_processes_) {
    TSQ_LOG(ERROR) << "Refused a capture: " << processes_.size()
                   << " capture processes are alive already";
    return kBusy;
  }
  scoped_refptr<CaptureProcess> process = AllocateCaptureProcessWrapper();
  if (!process)
    return -1;
  // Taken only once allocation has succeeded, so a failure uses up no id.
  const int id = next_id_++;
  processes_.emplace(id, std::move(process));
  return id;
}

scoped_refptr<CaptureProcess> CaptureProcessManager::GetCaptureProcess(int id) {
  core::MutexLock hold(&lock_);
  auto found = processes_.find(id);
  return found == processes_.end() ? nullptr : found->second;
}

bool CaptureProcessManager::RemoveCaptureProcess(int id) {
  scoped_refptr<CaptureProcess> process;
  {
    core::MutexLock hold(&lock_);
    auto found = processes_.find(id);
    if (found == processes_.end())
      return false;
    // Keeps the process alive past the erase, so it can be stopped.
    process = std::move(found->second);
    processes_.erase(found);
  }
  // Outside the lock: stopping waits for an export the process may be in.
  process->Stop();
  return true;
}

void CaptureProcessManager::StopAllCaptures() {
  std::map<int, scoped_refptr<CaptureProcess>> processes;
  {
    core::MutexLock hold(&lock_);
    // Empties the registry in one step, so a repeated call finds nothing to stop.
    processes.swap(processes_);
  }
  for (auto& [id, process] : processes)
    process->Stop();
}

scoped_refptr<CaptureProcess>
CaptureProcessManager::AllocateCaptureProcessWrapper() const {
  return scoped_refptr<CaptureProcess>(
      new CaptureProcess(file_io_manager_, platform_utilities_));
}

}  // namespace tsq_shell::audio_video
