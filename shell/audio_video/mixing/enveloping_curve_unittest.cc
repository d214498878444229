#include "shell/audio_video/mixing/enveloping_curve.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tsq_shell {
namespace {

using Vec2D = EnvelopingCurve::Vec2D;

// The Bezier curve at t in double precision, as a reference.
Vec2D Reference(const Vec2D c[4], double t) {
  const double u = 1 - t;
  const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t,
               b3 = t * t * t;
  return {
      static_cast<float>(b0 * c[0].x + b1 * c[1].x + b2 * c[2].x + b3 * c[3].x),
      static_cast<float>(b0 * c[0].y + b1 * c[1].y + b2 * c[2].y +
                         b3 * c[3].y)};
}

// A straight fall from 0 dB at 1000 ms to -6 dB at 2000 ms, with its control
// points spread evenly so that the level is linear in time.
EnvelopingCurve LinearFall() {
  return EnvelopingCurve({1000, 0}, {1000 + 1000.0f / 3, -2},
                         {1000 + 2000.0f / 3, -4}, {2000, -6});
}

TEST(EnvelopingCurveTest, TableSamplesTheCurveEvenly) {
  const Vec2D kCurves[][4] = {
      {{0, 0}, {100, -20}, {900, 5}, {1000, -3}},
      {{500, -6}, {500, -6}, {800, 0}, {1200, 0}},
      {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
  };
  for (const auto& c : kCurves) {
    EnvelopingCurve curve(c[0], c[1], c[2], c[3]);
    // The ends are the outer control points exactly.
    EXPECT_EQ(c[0].x, curve.table_point(0).x);
    EXPECT_EQ(c[0].y, curve.table_point(0).y);
    EXPECT_EQ(c[3].x, curve.table_point(99).x);
    EXPECT_EQ(c[3].y, curve.table_point(99).y);
    for (int i = 0; i < EnvelopingCurve::kTableSize; ++i) {
      SCOPED_TRACE(i);
      const Vec2D expected = Reference(c, i / 99.0);
      EXPECT_NEAR(expected.x, curve.table_point(i).x, 1e-3);
      EXPECT_NEAR(expected.y, curve.table_point(i).y, 1e-4);
    }
    // GetValue clamps its parameter.
    EXPECT_EQ(c[0].x, curve.GetValue(-1).x);
    EXPECT_EQ(c[3].y, curve.GetValue(2).y);
  }
}

TEST(EnvelopingCurveTest, LevelsInterpolateAndHoldBeyondTheEnds) {
  struct Case {
    float time;
    float level;
  } const kCases[] = {
      {0, 0},  // before c0: the level at c0
      {1000, 0},     {1250, -1.5f}, {1500, -3}, {1737.5f, -4.425f},
      {2000, -6},    {5000, -6},  // after c3: the level at c3
      {1100, -0.6f},
  };
  // Searched from a fresh curve, from one curve whose cached index wanders in
  // both directions, and from the start without moving the cache.
  EnvelopingCurve moving = LinearFall();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.time);
    EnvelopingCurve fresh = LinearFall();
    EXPECT_NEAR(c.level, fresh.ApproximateVolumeAtTime(c.time), 1e-3);
    EXPECT_NEAR(c.level, moving.ApproximateVolumeAtTime(c.time), 1e-3);
    EXPECT_NEAR(c.level, moving.VolumeAtTimeFromStart(c.time), 1e-3);
  }
}

TEST(EnvelopingCurveTest, SearchesMoveTheCachedIndexOnly) {
  EnvelopingCurve curve = LinearFall();
  curve.UpdateSampleIndex(1500);
  // 1500 ms lies between the points at t = 49/99 and 50/99.
  EXPECT_EQ(49, curve.sample_index());
  EXPECT_EQ(49, curve.sample_index());
  curve.VolumeAtTimeFromStart(1900);
  EXPECT_EQ(49, curve.sample_index());
  curve.ApproximateVolumeAtTime(1000);
  EXPECT_EQ(0, curve.sample_index());
  curve.UpdateSampleIndex(3000);
  EXPECT_EQ(99, curve.sample_index());
}

TEST(EnvelopingCurveTest, ALevelGivenAtOneInstantIsThatLevel) {
  // All four points at one time: there is no span to interpolate over, and
  // the level must not become NaN.
  EnvelopingCurve instant({1000, -6}, {1000, -6}, {1000, -6}, {1000, -6});
  for (float time : {0.0f, 1000.0f, 4000.0f}) {
    SCOPED_TRACE(time);
    const float level = instant.ApproximateVolumeAtTime(time);
    EXPECT_FALSE(std::isnan(level));
    EXPECT_EQ(-6, level);
    EXPECT_EQ(-6, instant.VolumeAtTimeFromStart(time));
  }
}

}  // namespace
}  // namespace tsq_shell
