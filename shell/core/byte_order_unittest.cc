/*
 * Pins the expected byte order, so a run on a big-endian machine fails.
 */
#include "shell/core/byte_order.h"

#include "gtest/gtest.h"

namespace tsq_shell::core {
namespace {

TEST(ByteOrderTest, TheShellRunsOnLittleEndianMachines) {
  EXPECT_TRUE(SystemIsLittleEndian());
}

}  // namespace
}  // namespace tsq_shell::core
