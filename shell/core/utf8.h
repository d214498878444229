// Checking text for UTF-8.
#ifndef TSQ_SHELL_CORE_UTF8_H_
#define TSQ_SHELL_CORE_UTF8_H_

#include <string_view>

namespace tsq_shell::core {

// Whether `text` is valid UTF-8: no stray continuation bytes, no cut-off
// sequence, no overlong forms, surrogates or values beyond U+10FFFF. Pure;
// any thread.
bool IsValidUtf8(std::string_view text);

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_UTF8_H_
