// The mode the shell runs in, chosen once at start-up.
#ifndef TSQ_SHELL_CORE_APPLICATION_MODE_H_
#define TSQ_SHELL_CORE_APPLICATION_MODE_H_

namespace tsq_shell {

// Chosen once by the program's entry and passed by value to whatever
// depends on it; render processes learn it from their "--tsq-app-mode"
// switch.
enum ApplicationMode {
  // The ordinary product.
  kNormalMode = 0,
  // Developer mode: debugging port, start URL from a preference, UI
  // automation and the developer API.
  kDevMode = 1,
  // Driven from outside through a remote debugging port.
  kAutomationMode = 2,
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CORE_APPLICATION_MODE_H_
