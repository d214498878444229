// The routes of the media services in the shell's HTTP API.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MEDIA_ROUTES_H_
#define TSQ_SHELL_AUDIO_VIDEO_MEDIA_ROUTES_H_

#include "shell/resource_handler/api_route_table.h"

namespace tsq_shell::audio_video {

// Adds the media services' routes to `routes` (nothing for null). Start-up
// calls it, so the client's routing never names the media layer. Call before
// the browser is made.
void RegisterMediaRoutes(ApiRouteTable* routes);

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_MEDIA_ROUTES_H_
