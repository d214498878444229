// The byte order of the machine the shell runs on.
#ifndef TSQ_SHELL_CORE_BYTE_ORDER_H_
#define TSQ_SHELL_CORE_BYTE_ORDER_H_

#include <bit>

namespace tsq_shell::core {

constexpr bool SystemIsLittleEndian() {
  return std::endian::native == std::endian::little;
}

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_BYTE_ORDER_H_
