// What the shared libraries ask about the process and the calling thread.
#ifndef TSQ_SHARED_OBJECTMODEL_PROCESS_INFO_H_
#define TSQ_SHARED_OBJECTMODEL_PROCESS_INFO_H_

#include <string>

namespace tsq_shared {

// The calling thread's name (pthread_getname_np). A Linux thread that was
// never named carries the name of the thread that started it, so the main
// thread and unnamed threads answer the program's name.
std::string CurrentThreadName();

// The program's short name, as the process was started.
std::string ProcessName();

// The identifier that system-log lines of the process are filed under; empty
// until a program sets one, as for a program that has no bundle. Any thread.
std::string MainBundleIdentifier();
void SetMainBundleIdentifier(const std::string& identifier);

}  // namespace tsq_shared

#endif  // TSQ_SHARED_OBJECTMODEL_PROCESS_INFO_H_
