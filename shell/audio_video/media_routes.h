// The routes of the media services in the shell's HTTP API.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MEDIA_ROUTES_H_
#define TSQ_SHELL_AUDIO_VIDEO_MEDIA_ROUTES_H_

#include <functional>

#include "platform/cef/cef_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/resource_handler/api_route_table.h"

namespace tsq_shell::core {
class PlatformUtilsBase;
}

namespace tsq_shell::audio_video {

// Gives the file manager the media requests use (looked up per request).
using FileIOManagerSource =
    std::function<scoped_refptr<file_io::FileIOManagerBase>()>;

// Adds "/api/avsupport" to `routes` (nothing for null). Each request gets a
// new AVHandler over the two media registries (capture processes, and
// transcoders with audio mixes), which the route makes on the first request
// and keeps until `routes` is destroyed; their destruction stops every job
// still registered. `platform_utilities` is borrowed and must outlive
// `routes`. Start-up calls it, so the client's routing never names the media
// layer. Call before the browser is made.
void RegisterMediaRoutes(ApiRouteTable* routes,
                         FileIOManagerSource file_io_manager,
                         core::PlatformUtilsBase* platform_utilities);

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_MEDIA_ROUTES_H_
