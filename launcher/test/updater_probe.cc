// A stand-in for the updater in the launcher's tests: writes down how it was
// started into "probe.txt" beside its own executable, whole or not at all.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace {

std::string Link(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), target, sizeof(target) - 1);
  return length < 0 ? std::string() : std::string(target, length);
}

// The line of /proc/self/status that starts with `key`.
std::string StatusLine(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) == 0)
      return line;
  }
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  // Descriptors first, before this program opens any of its own.
  std::ostringstream fds;
  for (int fd = 0; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) != -1)
      fds << fd << ' ';
  }
  std::ostringstream out;
  out << "fds " << fds.str() << "\n";
  for (int fd = 0; fd < 3; ++fd)
    out << "fd" << fd << ' ' << Link("/proc/self/fd/" + std::to_string(fd))
        << "\n";
  for (int i = 0; i < argc; ++i)
    out << "arg " << argv[i] << "\n";
  for (char** variable = environ; *variable != nullptr; ++variable)
    out << "env " << *variable << "\n";
  char cwd[PATH_MAX] = {};
  out << "cwd " << (getcwd(cwd, sizeof(cwd)) ? cwd : "?") << "\n";
  const mode_t mask = umask(0);
  char octal[8];
  snprintf(octal, sizeof(octal), "%03o", static_cast<unsigned>(mask));
  out << "umask " << octal << "\n";
  out << "session_leader " << (getsid(0) == getpid() ? "yes" : "no") << "\n";
  out << StatusLine("SigBlk:") << "\n" << StatusLine("SigIgn:") << "\n";

  const std::string self = Link("/proc/self/exe");
  const std::string folder = self.substr(0, self.rfind('/'));
  const std::string temp = folder + "/probe.txt.part";
  {
    std::ofstream file(temp);
    file << out.str();
  }
  return rename(temp.c_str(), (folder + "/probe.txt").c_str()) == 0 ? 0 : 1;
}
