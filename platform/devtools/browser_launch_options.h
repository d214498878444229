// What a browser process is started with, and the pure functions that turn
// that into a binary path and a command line. Everything here is string work
// on its inputs (apart from FindBrowserBinary's file checks); safe on any
// thread.
#ifndef TSQ_PLATFORM_DEVTOOLS_BROWSER_LAUNCH_OPTIONS_H_
#define TSQ_PLATFORM_DEVTOOLS_BROWSER_LAUNCH_OPTIONS_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tsq_platform::devtools {

enum class BrowserKind {
  // Debian's "chromium": a window under X, or --headless.
  kChromium,
  // "chromium-headless-shell": always off-screen; the only build that
  // accepts begin-frame control.
  kHeadlessShell,
};

struct LaunchOptions {
  BrowserKind kind = BrowserKind::kChromium;
  // The binary from a setting; empty means the kind's name looked up on PATH.
  std::string binary_path;
  // Chromium only: a window (true) or --headless (false). Unset: a window
  // when DISPLAY is set.
  std::optional<bool> headed;
  // DISPLAY for the browser when headed; empty keeps the shell's own.
  std::string display;
  // The profile folder. Empty: a fresh temporary folder, removed at shutdown.
  std::string user_data_dir;
  int window_width = 1280;
  int window_height = 800;
  // Headed only: where the window opens; unset leaves it to the window
  // manager.
  std::optional<std::pair<int, int>> window_position;
  // Headless shell only: frames are produced only on
  // HeadlessExperimental.beginFrame, and each completes all stages before it
  // is drawn, so a captured frame shows the page's state for that frame.
  bool begin_frame_control = false;
  bool disable_gpu = true;
  // Unset: without the sandbox only when running as root, where Chromium
  // refuses to start with it.
  std::optional<bool> no_sandbox;
  // Lets requests that the shell redirects to its loopback stream server
  // reach 127.0.0.1 from https pages.
  bool allow_loopback_redirects = true;
  // Headless: the first page (default about:blank). Headed: the --app page
  // (default an empty document), which gives a window without browser UI.
  std::string initial_url;
  // Appended last. "--disable-features=" and "--enable-features=" lists are
  // merged with the launcher's own, since Chromium keeps only the last of a
  // repeated switch.
  std::vector<std::string> extra_args;
  // The browser's stdout and stderr go here (appended); empty discards them.
  std::string log_path;
  // How long the browser may take to answer its first command.
  std::chrono::milliseconds startup_timeout{30000};
  // The protocol client's limit on one message from the browser; unset keeps
  // the client's own.
  std::optional<size_t> max_message_size;
};

// Facts about the machine that the command line depends on, gathered by the
// launcher so that BuildBrowserArgv stays a pure function.
struct LaunchEnvironment {
  std::string binary;
  std::string user_data_dir;
  bool display_available = false;
  bool running_as_root = false;
  // /dev/shm too small for Chromium's shared memory.
  bool small_dev_shm = false;
};

// Whether `options` give a window in `environment`.
bool IsHeaded(const LaunchOptions& options,
              const LaunchEnvironment& environment);

// argv[0] is the binary. Every argument is a separate element; nothing is
// ever interpreted by a shell.
std::vector<std::string> BuildBrowserArgv(const LaunchOptions& options,
                                          const LaunchEnvironment& environment);

// The file name looked up on PATH for `kind`.
std::string_view BrowserBinaryName(BrowserKind kind);

// Finds the binary for `kind`: `configured` if not empty (it must be an
// executable file), else the first executable `BrowserBinaryName(kind)` in
// the colon-separated `path_env`. Debian installs a launcher script on PATH
// that adds flags of its own and runs a shared-memory check; when the file
// found is a script and `<dir>/<name>` is an executable in one of
// `library_dirs`, that real binary is used instead. Returns the empty string
// and sets `error` when nothing usable is found.
std::string FindBrowserBinary(BrowserKind kind,
                              std::string_view configured,
                              std::string_view path_env,
                              const std::vector<std::string>& library_dirs,
                              std::string* error);

// Debian's folders of the real Chromium binaries.
std::vector<std::string> DefaultBrowserLibraryDirs();

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_BROWSER_LAUNCH_OPTIONS_H_
