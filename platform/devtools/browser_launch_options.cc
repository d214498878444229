#include "platform/devtools/browser_launch_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tsq_platform::devtools {

namespace {

constexpr std::string_view kDisableFeatures = "--disable-features=";
constexpr std::string_view kEnableFeatures = "--enable-features=";

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

bool IsScript(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char magic[2] = {};
  ssize_t n = read(fd, magic, sizeof(magic));
  close(fd);
  return n == 2 && magic[0] == '#' && magic[1] == '!';
}

void AppendList(std::string* list, std::string_view items) {
  if (items.empty())
    return;
  if (!list->empty())
    list->push_back(',');
  list->append(items);
}

}  // namespace

bool IsHeaded(const LaunchOptions& options,
              const LaunchEnvironment& environment) {
  if (options.kind != BrowserKind::kChromium)
    return false;
  if (options.headed.has_value())
    return *options.headed;
  return environment.display_available || !options.display.empty();
}

std::vector<std::string> BuildBrowserArgv(
    const LaunchOptions& options,
    const LaunchEnvironment& environment) {
  const bool headed = IsHeaded(options, environment);
  std::vector<std::string> argv = {
      environment.binary,
      "--remote-debugging-pipe",
      "--user-data-dir=" + environment.user_data_dir,
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
  };
  if (options.kind == BrowserKind::kChromium && !headed)
    argv.push_back("--headless");
  if (options.no_sandbox.value_or(environment.running_as_root))
    argv.push_back("--no-sandbox");
  if (options.disable_gpu)
    argv.push_back("--disable-gpu");
  if (environment.small_dev_shm)
    argv.push_back("--disable-dev-shm-usage");
  if (options.kind == BrowserKind::kHeadlessShell &&
      options.begin_frame_control) {
    // Measured against these for the export's frame rate and left out, as
    // within the noise or slower: --disable-gpu-compositing,
    // --disable-partial-raster, one or four raster threads,
    // --disable-gpu-rasterization, --in-process-gpu, SwiftShader
    // compositing, zero-copy, --force-color-profile=srgb, --disable-lcd-text
    // and --no-zygote. --single-process starts faster, but it would render
    // capture pages, which hold third-party content, inside the browser's
    // own process without a renderer's sandbox. Most of a screenshot's time
    // is full-frame copies in the GPU process that no switch changes.
    for (const char* flag :
         {"--enable-begin-frame-control",
          "--run-all-compositor-stages-before-draw",
          "--disable-new-content-rendering-timeout",
          "--disable-threaded-animation", "--disable-threaded-scrolling",
          "--disable-checker-imaging", "--hide-scrollbars"}) {
      argv.push_back(flag);
    }
  }
  argv.push_back("--window-size=" + std::to_string(options.window_width) + "," +
                 std::to_string(options.window_height));
  if (options.kind == BrowserKind::kChromium) {
    // Without it a browser running without the sandbox shows an infobar
    // that takes height from the page. Headless too: start-up puts it on
    // the tab active at that moment, which on a slow machine can be a page
    // created and loaded already, whose view then shrinks under it.
    argv.push_back("--test-type");
  }
  if (headed) {
    if (options.window_position) {
      argv.push_back("--window-position=" +
                     std::to_string(options.window_position->first) + "," +
                     std::to_string(options.window_position->second));
    }
  }

  std::string disabled;
  std::string enabled;
  if (options.allow_loopback_redirects)
    disabled = "LocalNetworkAccessChecks";
  std::vector<std::string> extra;
  for (const std::string& arg : options.extra_args) {
    std::string_view view(arg);
    if (view.starts_with(kDisableFeatures))
      AppendList(&disabled, view.substr(kDisableFeatures.size()));
    else if (view.starts_with(kEnableFeatures))
      AppendList(&enabled, view.substr(kEnableFeatures.size()));
    else
      extra.push_back(arg);
  }
  if (!disabled.empty())
    argv.push_back(std::string(kDisableFeatures) + disabled);
  if (!enabled.empty())
    argv.push_back(std::string(kEnableFeatures) + enabled);
  argv.insert(argv.end(), extra.begin(), extra.end());

  if (headed) {
    // An --app window has no tabs or toolbar; a positional URL next to it
    // would open a second, ordinary window.
    argv.push_back("--app=" + (options.initial_url.empty()
                                   ? std::string("data:text/html,")
                                   : options.initial_url));
  } else {
    argv.push_back(options.initial_url.empty() ? std::string("about:blank")
                                               : options.initial_url);
  }
  return argv;
}

std::string_view BrowserBinaryName(BrowserKind kind) {
  return kind == BrowserKind::kChromium ? "chromium"
                                        : "chromium-headless-shell";
}

std::string FindBrowserBinary(BrowserKind kind,
                              std::string_view configured,
                              std::string_view path_env,
                              const std::vector<std::string>& library_dirs,
                              std::string* error) {
  const std::string name(BrowserBinaryName(kind));
  if (!configured.empty()) {
    std::string path(configured);
    if (IsExecutableFile(path))
      return path;
    *error = "the configured browser " + path + " is not an executable file";
    return {};
  }
  std::string found;
  size_t start = 0;
  while (start <= path_env.size() && found.empty()) {
    size_t end = path_env.find(':', start);
    if (end == std::string_view::npos)
      end = path_env.size();
    std::string_view dir = path_env.substr(start, end - start);
    start = end + 1;
    // An empty entry would mean the current folder; a browser is never
    // looked up there.
    if (dir.empty() || dir.front() != '/')
      continue;
    std::string candidate = std::string(dir) + "/" + name;
    if (IsExecutableFile(candidate))
      found = candidate;
  }
  if (found.empty()) {
    *error = name + " was not found on PATH; install it or configure its path";
    return {};
  }
  if (IsScript(found)) {
    for (const std::string& dir : library_dirs) {
      std::string real = dir + "/" + name;
      if (IsExecutableFile(real))
        return real;
    }
  }
  return found;
}

std::vector<std::string> DefaultBrowserLibraryDirs() {
  return {"/usr/lib/chromium"};
}

}  // namespace tsq_platform::devtools
