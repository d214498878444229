// A stand-in for the programs the shell starts (openers, clipboard tools,
// dialogs, browsers, a successor): it writes the numbers of the descriptors
// it was given, one a line, to the file named by $TSQ_DESCRIPTOR_REPORT,
// which appears whole.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

int main() {
  const char* report = getenv("TSQ_DESCRIPTOR_REPORT");
  if (report == nullptr || report[0] == '\0')
    return 2;
  // Listed before anything else is opened, leaving out the listing's own
  // descriptor.
  std::string numbers;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr)
    return 2;
  const std::string own = std::to_string(dirfd(folder));
  while (struct dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != own)
      numbers += name + "\n";
  }
  closedir(folder);
  const std::string partial = std::string(report) + ".part";
  FILE* out = fopen(partial.c_str(), "we");
  if (out == nullptr)
    return 2;
  fputs(numbers.c_str(), out);
  if (fclose(out) != 0 || rename(partial.c_str(), report) != 0)
    return 2;
  return 0;
}
