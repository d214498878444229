// What the Chromium engine starts with, beyond the CEF settings.
#ifndef TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_ENGINE_OPTIONS_H_
#define TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_ENGINE_OPTIONS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tsq_platform::cef_engine {

struct ChromiumEngineOptions {
  // The browser binary; empty looks "chromium" up on PATH.
  std::string binary_path;
  // A window (true) or headless (false); unset: a window when DISPLAY is set.
  std::optional<bool> headed;
  // The headless shell for off-screen browsers; empty looks
  // "chromium-headless-shell" up on PATH.
  std::string headless_binary_path;
  // The browsers' own output goes here; empty discards it.
  std::string log_path;
  // Bodies larger than this are served through the loopback stream server
  // rather than in one protocol message.
  size_t stream_threshold = size_t{1} << 20;
  // The main frame's requests with larger bodies (or bodies of unknown
  // size) go through the loopback upload server rather than the pipe.
  // Measured: binary bodies are quicker there from 16 KB, text from between
  // 64 and 256 KB, and every paused byte costs several in the pipe that all
  // other calls share.
  size_t upload_threshold = size_t{64} << 10;
  // Tests only: how long each report of a new frame is held back, so that a
  // frame's first requests arrive before the frame is known.
  int64_t frame_attach_delay_ms = 0;
  // The protocol client's limit on one message from the main browser; unset
  // keeps the client's own. Tests lower it to reach it cheaply.
  std::optional<size_t> max_message_size;
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_CHROMIUM_CHROMIUM_ENGINE_OPTIONS_H_
