#include "shell/audio_video/media_routes.h"

namespace tsq_shell::audio_video {

void RegisterMediaRoutes(ApiRouteTable* /*routes*/) {
  // The media handler answers no request yet, so "/api/avsupport" has no
  // route and the engine loads it normally. Its route is added here when the
  // handler gets its behaviour.
}

}  // namespace tsq_shell::audio_video
