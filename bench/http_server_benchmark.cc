// Requests per second for a 10 KB file from a preview server, with 1 and 8
// keep-alive clients, beside nginx serving the same folder on loopback with
// one worker. The load comes from the wrk program; nginx and wrk come from
// Debian (scripts/packages.txt). Each case reports both rates and the
// preview server's share of nginx's. Run a build without sanitizers for
// meaningful figures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_stats.h"
#include "shell/core/utils.h"
#include "shell/http_server/server_manager.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileSize = 10 * 1024;
constexpr int kSecondsPerRun = 3;

std::string FindProgram(const std::string& name) {
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos)
      end = path.size();
    fs::path candidate = fs::path(path.substr(start, end - start)) / name;
    if (end > start && access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
    start = end + 1;
  }
  return "";
}

// Starts |args| with its output sent to |output_fd| (or discarded when -1).
pid_t Spawn(const std::vector<std::string>& args, int output_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                     O_WRONLY, 0);
  }
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& arg : copies)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) !=
      0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs wrk against |url| and returns its requests per second, or -1.
double RunWrk(const std::string& url, int connections) {
  std::string wrk = FindProgram("wrk");
  if (wrk.empty())
    return -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return -1;
  int threads = connections < 4 ? connections : 4;
  pid_t pid = Spawn(
      {wrk, "-t" + std::to_string(threads), "-c" + std::to_string(connections),
       "-d" + std::to_string(kSecondsPerRun) + "s", url},
      fds[1]);
  close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t count = 0;
  while (pid > 0 && (count = read(fds[0], buffer, sizeof(buffer))) > 0)
    output.append(buffer, static_cast<size_t>(count));
  close(fds[0]);
  if (pid <= 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  size_t at = output.find("Requests/sec:");
  if (at == std::string::npos)
    return -1;
  return atof(output.c_str() + at + strlen("Requests/sec:"));
}

bool WaitForListener(int port) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(probe, reinterpret_cast<sockaddr*>(&address),
                      sizeof(address)) == 0;
    close(probe);
    if (up)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A folder holding the 10 KB page, removed at exit.
class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (fs::temp_directory_path() / "tsq-bench-XXXXXX");
    if (!mkdtemp(pattern.data()))
      return;
    path_ = pattern;
    fs::create_directories(path_ / "site");
    std::ofstream(path_ / "site" / "page.html", std::ios::binary)
        << std::string(kFileSize, 'x');
  }
  ~BenchFolder() {
    std::error_code ignored;
    if (!path_.empty())
      fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path site() const { return path_ / "site"; }

 private:
  fs::path path_;
};

BenchFolder& Folder() {
  static BenchFolder folder;
  return folder;
}

// nginx serving the benchmark's folder on a free loopback port with one
// worker, like the preview server's one thread; stopped when destroyed.
class Nginx {
 public:
  Nginx() {
    std::string nginx = FindProgram("nginx");
    port_ = tsq_shell::core::FindAvailablePort();
    if (nginx.empty() || port_ < 0)
      return;
    fs::path prefix = Folder().path() / ("nginx-" + std::to_string(port_));
    fs::create_directories(prefix / "logs");
    fs::path config = prefix / "nginx.conf";
    {
      std::ofstream out(config);
      out << "daemon off;\nmaster_process off;\nworker_processes 1;\n";
      if (geteuid() == 0)
        out << "user root;\n";
      out << "pid " << (prefix / "nginx.pid").string() << ";\n"
          << "error_log " << (prefix / "logs" / "error.log").string()
          << " error;\n"
          << "events { worker_connections 256; }\n"
          << "http {\n  access_log off;\n  keepalive_requests 1000000;\n"
          << "  client_body_temp_path " << (prefix / "tmp").string() << ";\n"
          << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
          << "    root " << Folder().site().string() << ";\n"
          << "    add_header Cache-Control "
             "\"no-cache, no-store, must-revalidate\";\n"
          << "  }\n}\n";
    }
    pid_ = Spawn({nginx, "-p", prefix.string(), "-c", config.string()}, -1);
    if (pid_ > 0 && !WaitForListener(port_))
      Stop();
  }
  ~Nginx() { Stop(); }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool running() const { return pid_ > 0; }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/page.html";
  }

 private:
  void Stop() {
    if (pid_ <= 0)
      return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  int port_ = -1;
  pid_t pid_ = -1;
};

// Requests per second of the preview server and of nginx for the same file
// and client count, in rounds that run one after the other, and the
// preview server's share of nginx's rate: over all rounds ("share") and its
// spread over the rounds.
void BM_PreviewShareOfNginx(benchmark::State& state) {
  constexpr int kRounds = 3;
  const int connections = static_cast<int>(state.range(0));
  tsq_shell::http_server::ServerManager manager;
  std::string preview_url;
  std::string file = (Folder().site() / "page.html").string();
  if (!manager.GetServerForFile(file.c_str(), &preview_url)) {
    state.SkipWithError("the preview server did not start");
    return;
  }
  // wrk gets the numeric address; the server accepts it as its own name.
  preview_url.replace(0, strlen("http://localhost"), "http://127.0.0.1");
  Nginx nginx;
  if (!nginx.running()) {
    state.SkipWithError("nginx is missing or did not start");
    return;
  }
  double preview_total = 0;
  double nginx_total = 0;
  tsq_bench::RatioStats rounds;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const double preview = RunWrk(preview_url, connections);
      const double reference = RunWrk(nginx.url(), connections);
      if (preview < 0 || reference < 0) {
        state.SkipWithError("wrk is missing or gave no figure");
        return;
      }
      preview_total += preview;
      nginx_total += reference;
      rounds.Add(preview, reference);
    }
  }
  state.counters["preview_requests_per_second"] = preview_total / kRounds;
  state.counters["nginx_requests_per_second"] = nginx_total / kRounds;
  state.counters["share"] = preview_total / nginx_total;
  rounds.Report(state, "share");
}
BENCHMARK(BM_PreviewShareOfNginx)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
