#include "shell/audio_video/av_handler.h"

#include <type_traits>
#include <utility>

#include "gtest/gtest.h"
#include "shell/audio_video/capture_process_manager.h"
#include "shell/audio_video/media_manager.h"

namespace tsq_shell::audio_video {
namespace {

// The request routing makes one handler per request with `new` and the
// client deletes its two managers through their own classes: the shapes it
// relies on, checked where they are declared.
static_assert(!std::is_abstract_v<AVHandler>);
static_assert(std::is_base_of_v<ThreadedResourceHandlerBase, AVHandler>);
// Made with new and released by reference count only.
static_assert(requires(scoped_refptr<file_io::FileIOManagerBase> file_io,
                       CaptureProcessManager* captures,
                       MediaManager* media) {
  new AVHandler(file_io, captures, media);
});
static_assert(!std::is_destructible_v<AVHandler>);
static_assert(!std::is_copy_constructible_v<AVHandler>);
static_assert(std::has_virtual_destructor_v<CaptureProcessManager>);
static_assert(std::is_constructible_v<CaptureProcessManager,
                                      scoped_refptr<file_io::FileIOManagerBase>,
                                      core::PlatformUtilsBase*>);
static_assert(!std::is_copy_constructible_v<CaptureProcessManager>);
static_assert(std::has_virtual_destructor_v<MediaManager>);
static_assert(std::is_default_constructible_v<MediaManager>);
static_assert(!std::is_copy_constructible_v<MediaManager>);

}  // namespace
}  // namespace tsq_shell::audio_video
