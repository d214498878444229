/*
 * Carries termination signals from a process-wide handler to a method of one started object. The
 * handler finds the pipe through the global write descriptor, which also marks that an application
 * is started. Each byte travels through the pipe to the watcher thread, which posts a UI task for
 * a signal number and ends on the stop byte. Stop undoes Start step by step and waits for the
 * watcher before the pipe goes away.
 */
#include "shell/linux/client_application.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_bind.h"
#include "platform/cef/cef_task.h"
#include "shell/core/logging.h"
#include "shell/linux/app_delegate.h"

namespace tsq_shell {

namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};
// A byte no signal number takes: tells the watcher to stop.
constexpr unsigned char kStopByte = 0;

// The write end of the started application's pipe; -1 when none.
std::atomic<int> g_signal_write_fd{-1};
struct sigaction g_previous_actions[std::size(kTerminationSignals)];

// Only async-signal-safe work here: one write, errno kept.
void OnTerminationSignal(int signal_number) {
  const int saved_errno = errno;
  const int fd = g_signal_write_fd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

}  // namespace

ClientApplication::ClientApplication(AppDelegate* delegate)
    : delegate_(delegate) {}

ClientApplication::~ClientApplication() {
  Stop();
}

bool ClientApplication::Start() {
  if (started_ || g_signal_write_fd.load() >= 0)
    return false;
  // Non-blocking, so that a full pipe cannot hang the signal handler; close-on-exec, so that
  // started programs do not inherit the pipe.
  if (pipe2(signal_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  // Set before the handlers are installed, so the first signal already finds the pipe.
  g_signal_write_fd = signal_pipe_[1];
  struct sigaction action = {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kTerminationSignals); ++i)
    sigaction(kTerminationSignals[i], &action, &g_previous_actions[i]);
  watcher_ = std::thread(&ClientApplication::Watch, this);
  started_ = true;
  return true;
}

void ClientApplication::Stop() {
  if (!started_)
    return;
  started_ = false;
  // Handlers go first, so later signals act as they did before Start.
  for (size_t i = 0; i < std::size(kTerminationSignals); ++i)
    sigaction(kTerminationSignals[i], &g_previous_actions[i], nullptr);
  ssize_t ignored = write(signal_pipe_[1], &kStopByte, 1);
  (void)ignored;
  // The watcher reads the pipe, so it must end before the descriptors are closed.
  if (watcher_.joinable())
    watcher_.join();
  g_signal_write_fd = -1;
  close(signal_pipe_[0]);
  close(signal_pipe_[1]);
  signal_pipe_[0] = signal_pipe_[1] = -1;
}

void ClientApplication::RequestTermination() {
  if (!delegate_)
    return;
  if (delegate_->ApplicationShouldTerminate() ==
      AppDelegate::TerminateReply::kNow) {
    CefQuitMessageLoop();
  }
}

void ClientApplication::Watch() {
  for (;;) {
    pollfd fd = {signal_pipe_[0], POLLIN, 0};
    // SA_RESTART does not resume poll, so an interrupted wait is repeated here.
    if (poll(&fd, 1, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    unsigned char byte = 0;
    const ssize_t got = read(signal_pipe_[0], &byte, 1);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
      continue;
    if (got <= 0 || byte == kStopByte)
      return;
    TSQ_LOG(INFO) << "Termination requested by signal "
                  << static_cast<int>(byte);
    CefPostTask(
        TID_UI,
        base::BindOnce(
            [](ClientApplication* self) { self->RequestTermination(); }, this));
  }
}

}  // namespace tsq_shell
