#include "shell/audio_video/media_routes.h"

#include <memory>
#include <utility>

#include "shell/audio_video/av_handler.h"
#include "shell/audio_video/capture/capture_process_manager.h"
#include "shell/audio_video/media_manager.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::audio_video {

namespace {

constexpr char kMediaPath[] = "/api/avsupport";

// The registries every media request of one route table shares, made with
// the first request. Owned by the route's factory, so they live as long as
// the table; the table's owner destroys it only after its browser is gone.
class MediaServices {
 public:
  MediaServices(FileIOManagerSource file_io_manager,
                core::PlatformUtilsBase* platform_utilities)
      : file_io_manager_(std::move(file_io_manager)),
        platform_utilities_(platform_utilities) {}
  MediaServices(const MediaServices&) = delete;
  MediaServices& operator=(const MediaServices&) = delete;

  CefRefPtr<CefResourceHandler> MakeHandler() {
    scoped_refptr<file_io::FileIOManagerBase> file_io =
        file_io_manager_ ? file_io_manager_() : nullptr;
    core::MutexLock lock(&lock_);
    if (!media_manager_ && file_io) {
      capture_process_manager_ = std::make_unique<CaptureProcessManager>(
          file_io, platform_utilities_);
      media_manager_ = std::make_unique<MediaManager>();
    }
    // A handler without its collaborators answers 500 itself.
    return new AVHandler(std::move(file_io), capture_process_manager_.get(),
                         media_manager_.get());
  }

 private:
  const FileIOManagerSource file_io_manager_;
  core::PlatformUtilsBase* const platform_utilities_;
  core::Mutex lock_;
  // Made together under lock_, then never replaced.
  std::unique_ptr<CaptureProcessManager> capture_process_manager_;
  std::unique_ptr<MediaManager> media_manager_;
};

}  // namespace

void RegisterMediaRoutes(ApiRouteTable* routes,
                         FileIOManagerSource file_io_manager,
                         core::PlatformUtilsBase* platform_utilities) {
  if (!routes)
    return;
  auto services = std::make_shared<MediaServices>(std::move(file_io_manager),
                                                  platform_utilities);
  routes->Register(kMediaPath, [services](const ApiRequest&) {
    return services->MakeHandler();
  });
}

}  // namespace tsq_shell::audio_video
