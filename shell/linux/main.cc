// The tessary program.
#include "shell/linux/shell_main.h"

int main(int argc, char** argv) {
  return tsq_shell::RunShell(argc, argv);
}
