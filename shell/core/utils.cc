/*
 * Finds a free TCP port by letting the system choose one, and turns a V8 stack trace into a single
 * log entry. Both jobs report trouble quietly: the port search returns -1, and the stack logger
 * returns without output when there is nothing to show.
 */
#include "shell/core/utils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/cef/cef_v8.h"
#include "shell/core/logging.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::core {

int FindAvailablePort() {
  int socket_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0)
    return -1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  int port = -1;
  // getsockname overwrites the address that was bound with port 0, so the port can be read only
  // after both calls succeed. It arrives in network byte order.
  if (bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ==
          0 &&
      getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) ==
          0) {
    port = ntohs(address.sin_port);
  }
  // Reached whether or not the calls above succeeded, so the descriptor does not leak.
  close(socket_fd);
  return port;
}

void LogJavascriptStackTrace(CefRefPtr<CefV8StackTrace> stack_trace) {
  if (!stack_trace || !stack_trace->IsValid())
    return;
  int frame_count = stack_trace->GetFrameCount();
  if (frame_count <= 0)
    return;
  std::string stack;
  for (int i = 0; i < frame_count; ++i) {
    CefRefPtr<CefV8StackFrame> frame = stack_trace->GetFrame(i);
    // A bad frame leaves a marker in its place and the loop goes on, so the later frames are still
    // logged.
    if (!frame || !frame->IsValid()) {
      stack += "Invalid stack frame encountered!\n";
      continue;
    }
    std::string script = frame->GetScriptNameOrSourceURL().ToString();
    if (script.empty())
      script = "unavailable";
    std::string function = frame->GetFunctionName().ToString();
    char line[5000];
    // A frame whose text does not fit is left out rather than cut.
    if (PrintString(line, sizeof(line), "          %s (%s:%d:%d)\n",
                    function.c_str(), script.c_str(), frame->GetLineNumber(),
                    frame->GetColumn())) {
      stack += line;
    }
  }
  // Logged in one statement after the loop, which keeps the frames together in one entry.
  TSQ_LOG(ERROR) << "JavaScript Stack\n" << stack;
}

void LogCurrentJavascriptStackTrace() {
  LogJavascriptStackTrace(
      CefV8StackTrace::GetCurrent(kJavascriptStackFrameLimit));
}

}  // namespace tsq_shell::core
