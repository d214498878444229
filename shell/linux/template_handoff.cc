#include "shell/linux/template_handoff.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "build_settings.h"
#include "shell/core/logging.h"

namespace tsq_shell::template_handoff {

namespace {

// More than any template URL list a start passes; a sender that sends more
// is cut off.
constexpr size_t kMaxMessageBytes = 64 * 1024;
constexpr int kReadTimeoutMs = 2000;

bool FillAddress(const std::string& path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address->sun_path))
    return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The other end of |fd| runs as this user.
bool PeerIsThisUser(int fd) {
  ucred credentials = {};
  socklen_t length = sizeof(credentials);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         length == sizeof(credentials) && credentials.uid == getuid();
}

// A folder only this user can enter: made when missing, refused when it is
// a link, someone else's, or open to others.
bool PrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == getuid() && (info.st_mode & 0077) == 0;
}

std::string ReadMessage(int fd) {
  std::string message;
  char buffer[4096];
  while (message.size() < kMaxMessageBytes) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, kReadTimeoutMs) <= 0)
      break;
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    message.append(buffer, static_cast<size_t>(got));
  }
  return message.substr(0, kMaxMessageBytes);
}

}  // namespace

std::string SocketPath() {
  const std::string name =
      std::string(build_settings::kBundleIdentifier) + ".templates";
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/' && PrivateFolder(runtime))
    return std::string(runtime) + "/" + name;
  const char* tmp = getenv("TMPDIR");
  const std::string folder = std::string(tmp && *tmp == '/' ? tmp : "/tmp") +
                             "/tessary-" + std::to_string(getuid());
  if (!PrivateFolder(folder))
    return std::string();
  return folder + "/" + name;
}

bool SendToRunningShell(const std::string& socket_path,
                        const std::vector<std::string>& urls) {
  sockaddr_un address;
  if (!FillAddress(socket_path, &address))
    return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  bool sent = connect(fd, reinterpret_cast<sockaddr*>(&address),
                      sizeof(address)) == 0 &&
              PeerIsThisUser(fd);
  if (sent) {
    std::string message;
    for (const std::string& url : urls) {
      if (url.find('\n') == std::string::npos)
        message += url + "\n";
    }
    size_t done = 0;
    while (sent && done < message.size()) {
      const ssize_t written =
          send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
      if (written < 0 && errno == EINTR)
        continue;
      sent = written > 0;
      if (sent)
        done += static_cast<size_t>(written);
    }
  }
  close(fd);
  return sent;
}

Listener::~Listener() {
  Stop();
}

bool Listener::Start(const std::string& socket_path, UrlCallback on_url) {
  sockaddr_un address;
  if (socket_fd_ >= 0 || !FillAddress(socket_path, &address))
    return false;
  // A socket that nobody answers is left over from a shell that ended
  // without removing it.
  if (SendToRunningShell(socket_path, {}))
    return false;
  unlink(socket_path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  // The socket is made without any access for others from the start.
  const mode_t old_mask = umask(0177);
  const bool bound =
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  umask(old_mask);
  if (!bound || chmod(socket_path.c_str(), 0600) != 0 || listen(fd, 8) != 0 ||
      pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    close(fd);
    if (bound)
      unlink(socket_path.c_str());
    return false;
  }
  path_ = socket_path;
  on_url_ = std::move(on_url);
  socket_fd_ = fd;
  thread_ = std::thread(&Listener::Run, this);
  return true;
}

void Listener::Stop() {
  if (socket_fd_ < 0)
    return;
  const char byte = 0;
  ssize_t ignored = write(stop_pipe_[1], &byte, 1);
  (void)ignored;
  if (thread_.joinable())
    thread_.join();
  close(socket_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
  socket_fd_ = -1;
  stop_pipe_[0] = stop_pipe_[1] = -1;
  unlink(path_.c_str());
}

void Listener::Run() {
  for (;;) {
    pollfd fds[2] = {{socket_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (fds[1].revents)
      return;
    const int client = accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      continue;
    if (!PeerIsThisUser(client)) {
      TSQ_LOG(WARNING) << "Refused a template hand-over from another user";
      close(client);
      continue;
    }
    const std::string message = ReadMessage(client);
    close(client);
    // Every URL ends with its line break; a last line without one was cut
    // short (by the size limit or a sender that went quiet) and is no URL.
    size_t start = 0;
    for (size_t end; (end = message.find('\n', start)) != std::string::npos;
         start = end + 1) {
      if (end > start)
        on_url_(message.substr(start, end - start));
    }
  }
}

}  // namespace tsq_shell::template_handoff
