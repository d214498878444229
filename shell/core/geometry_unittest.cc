/*
 * Checks that Point and Size compare field by field, with swapped and off-by-one values, and that
 * a default Point is the origin.
 */
#include "shell/core/geometry.h"

#include "gtest/gtest.h"

namespace tsq_shell::geometry {
namespace {

TEST(GeometryTest, EqualityComparesBothFields) {
  EXPECT_EQ((Point{3, -4}), (Point{3, -4}));
  EXPECT_NE((Point{3, -4}), (Point{-4, 3}));
  EXPECT_EQ((Size{1920, 1080}), (Size{1920, 1080}));
  EXPECT_NE((Size{1920, 1080}), (Size{1920, 1081}));
  EXPECT_EQ(Point{}, (Point{0, 0}));
}

}  // namespace
}  // namespace tsq_shell::geometry
