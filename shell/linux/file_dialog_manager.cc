#include "shell/linux/file_dialog_manager.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/cef/cef_task.h"
#include "platform/cef/engine/task_runtime.h"
#include "platform/process/launch_process.h"
#include "shell/core/logging.h"

namespace tsq_shell {

namespace {

constexpr char kNoDisplayMessage[] =
    "File dialog answered as cancelled: no display to show it on.";
// The most of the program's error output kept, for the log.
constexpr size_t kMaxErrorOutput = 65536;

// Zenity's answer for a cancelled dialog.
constexpr int kCancelledStatus = 1;
// How long the UI thread runs its tasks before it looks at the dialog again
// when nothing wakes it.
constexpr int64_t kPumpSliceMs = 100;
// Paths of a multiple selection are separated by a newline, which a chosen
// path is all but certain not to hold.
constexpr char kSeparator[] = "\n";

// A zenity pattern for one extension; empty when it cannot be written as one.
std::string Pattern(const std::string& extension) {
  if (extension == "*")
    return "*";
  if (extension.empty() ||
      extension.find_first_of(" \t\r\n|") != std::string::npos)
    return std::string();
  return "*." + extension;
}

// "--file-filter=Name | *.a *.b" for each usable filter, then all files
// unless a filter offers them already.
void AddFilters(const std::vector<FileDialogManagerBase::FileFilter>& filters,
                std::vector<std::string>* args) {
  bool all_files = false;
  for (const FileDialogManagerBase::FileFilter& filter : filters) {
    std::string patterns;
    for (const std::string& extension : filter.extensions) {
      std::string pattern = Pattern(extension);
      if (pattern.empty())
        continue;
      all_files = all_files || pattern == "*";
      if (!patterns.empty())
        patterns += " ";
      patterns += pattern;
    }
    if (patterns.empty())
      continue;
    // A "|" in the name would start the pattern list early.
    std::string name = filter.name;
    for (char& c : name) {
      if (c == '|')
        c = '/';
    }
    args->push_back("--file-filter=" + name + " | " + patterns);
  }
  if (!all_files)
    args->push_back("--file-filter=All files | *");
}

void AddTitle(const std::string& title, std::vector<std::string>* args) {
  if (!title.empty())
    args->push_back("--title=" + title);
}

// The output without the newline zenity ends it with.
std::string TrimOutput(std::string output) {
  if (!output.empty() && output.back() == '\n')
    output.pop_back();
  return output;
}

// Reads the program's output and error output to their ends, whichever it
// writes first, so a program that fills one pipe never waits on the other.
void DrainPipes(int out_fd, int err_fd, std::string* out, std::string* err) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        std::string* sink = i == 0 ? out : err;
        if (i == 0 || sink->size() < kMaxErrorOutput)
          sink->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

FileDialogManager::FileDialogManager() = default;
FileDialogManager::~FileDialogManager() = default;

std::vector<std::string> FileDialogManager::DisplayFileOpenDialog(
    const std::string& initial_directory,
    const std::string& title,
    bool allow_multiple,
    const std::vector<FileFilter>& filters) {
  std::string output;
  if (!RunDialog(OpenDialogArguments(initial_directory, title, allow_multiple,
                                     filters),
                 &output)) {
    return {};
  }
  std::vector<std::string> paths;
  output = TrimOutput(std::move(output));
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find(kSeparator, start);
    if (end == std::string::npos)
      end = output.size();
    if (end > start)
      paths.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

std::string FileDialogManager::DisplayFileSaveAsDialog(
    const std::string& initial_directory,
    const std::string& default_name,
    bool directory_exists,
    bool /*file_exists*/,
    const std::string& title,
    const std::vector<FileFilter>& filters) {
  std::string output;
  if (!RunDialog(SaveAsDialogArguments(initial_directory, default_name,
                                       directory_exists, title, filters),
                 &output)) {
    return std::string();
  }
  return CreatePathForSaveAs(default_name, TrimOutput(std::move(output)));
}

std::string FileDialogManager::DisplayDirectoryPickerDialog(
    const std::string& initial_path,
    const std::string& title) {
  std::string output;
  if (!RunDialog(DirectoryDialogArguments(initial_path, title), &output))
    return std::string();
  output = TrimOutput(std::move(output));
  // Exactly one folder or none.
  return output.find('\n') == std::string::npos ? output : std::string();
}

// static
std::vector<std::string> FileDialogManager::OpenDialogArguments(
    const std::string& initial_directory,
    const std::string& title,
    bool allow_multiple,
    const std::vector<FileFilter>& filters) {
  std::vector<std::string> args = {kProgram, "--file-selection"};
  if (allow_multiple) {
    args.push_back("--multiple");
    args.push_back(std::string("--separator=") + kSeparator);
  }
  // The trailing "/" makes zenity open the folder instead of selecting it.
  if (!initial_directory.empty())
    args.push_back("--filename=" + initial_directory + "/");
  AddTitle(title, &args);
  AddFilters(filters, &args);
  return args;
}

// static
std::vector<std::string> FileDialogManager::SaveAsDialogArguments(
    const std::string& initial_directory,
    const std::string& default_name,
    bool directory_exists,
    const std::string& title,
    const std::vector<FileFilter>& filters) {
  std::vector<std::string> args = {kProgram, "--file-selection", "--save",
                                   "--confirm-overwrite"};
  std::string start =
      directory_exists && !initial_directory.empty() ? initial_directory : "";
  std::string filename =
      start.empty() ? default_name : start + "/" + default_name;
  if (!filename.empty())
    args.push_back("--filename=" + filename);
  AddTitle(title, &args);
  AddFilters(filters, &args);
  return args;
}

// static
std::vector<std::string> FileDialogManager::DirectoryDialogArguments(
    const std::string& initial_path,
    const std::string& title) {
  std::vector<std::string> args = {kProgram, "--file-selection", "--directory"};
  if (!initial_path.empty())
    args.push_back("--filename=" + initial_path + "/");
  AddTitle(title, &args);
  return args;
}

bool FileDialogManager::HasDisplay() {
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

bool FileDialogManager::RunDialog(const std::vector<std::string>& arguments,
                                  std::string* output) {
  if (!HasDisplay()) {
    TSQ_LOG(WARNING) << kNoDisplayMessage;
    return false;
  }
  tsq_platform::process::LaunchOptions options;
  options.argv = arguments;
  options.search_path = true;
  options.stdin_stream = tsq_platform::process::Stream::kNull;
  options.stdout_stream = tsq_platform::process::Stream::kPipe;
  options.stderr_stream = tsq_platform::process::Stream::kPipe;
  // The launcher keeps the shell's files and sockets from the dialog (a
  // server's port would stay taken while it is open).
  tsq_platform::process::LaunchedProcess child;
  const int spawned = tsq_platform::process::LaunchProcess(options, &child);
  if (spawned != 0) {
    TSQ_LOG(ERROR) << "File dialog answered as cancelled: " << arguments[0]
                   << " could not be started: " << strerror(spawned);
    return false;
  }
  const pid_t pid = child.pid;
  const int out_fd = child.stdout_fd;
  const int err_fd = child.stderr_fd;

  // The helper reads the choice and reaps the program, then wakes the UI
  // thread, which meanwhile runs the engine's queued tasks.
  std::atomic<bool> done{false};
  int status = 0;
  std::string text;
  std::string errors;
  std::thread reader([&] {
    DrainPipes(out_fd, err_fd, &text, &errors);
    close(out_fd);
    close(err_fd);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    done.store(true);
    CefPostTask(TID_UI, base::BindOnce([] {}));
  });
  auto* runtime = tsq_platform::cef_engine::TaskRuntime::Get();
  if (runtime && CefCurrentlyOn(TID_UI)) {
    while (!done.load())
      runtime->RunUntil([&done] { return done.load(); }, kPumpSliceMs);
  }
  reader.join();

  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    *output = std::move(text);
    return true;
  }
  // The program ends as for a cancel when it finds no display to open.
  if (errors.find("cannot open display") != std::string::npos) {
    TSQ_LOG(WARNING) << kNoDisplayMessage;
    return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCancelledStatus)
    return false;
  TSQ_LOG(ERROR) << "File dialog answered as cancelled: " << arguments[0]
                 << " ended with status " << status;
  return false;
}

}  // namespace tsq_shell
