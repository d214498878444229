// The life of the tessary process, from its arguments to its exit status.
#ifndef TSQ_SHELL_LINUX_SHELL_MAIN_H_
#define TSQ_SHELL_LINUX_SHELL_MAIN_H_

namespace tsq_shell {

// main's body: prepares the folders, waits for a predecessor named by
// "--wait_for_running_instance", chooses the mode, starts logging, hands
// template URLs to a shell that already runs, starts the Chromium engine,
// runs the UI loop until the main browser has closed and returns the exit
// status: 1 when the predecessor stays, the engine is missing or cannot
// start, or its browser went away without being asked to; otherwise the
// application delegate's exit code. Main thread; once
// per process.
int RunShell(int argc, char** argv);

}  // namespace tsq_shell

#endif  // TSQ_SHELL_LINUX_SHELL_MAIN_H_
