#include "shell/audio_video/mixing/enveloping_curve.h"

#include <algorithm>

namespace tsq_shell {
namespace {

// How close a table point's time must be to count as at the time searched.
constexpr float kTimeTolerance = 0.001f;

EnvelopingCurve::Vec2D Lerp(const EnvelopingCurve::Vec2D& a,
                            const EnvelopingCurve::Vec2D& b,
                            float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

}  // namespace

EnvelopingCurve::EnvelopingCurve(const Vec2D& c0,
                                 const Vec2D& c1,
                                 const Vec2D& c2,
                                 const Vec2D& c3)
    : control_points_{c0, c1, c2, c3} {
  for (int i = 0; i < kTableSize; ++i)
    table_[i] = GetValue(static_cast<float>(i) / 99.0f);
}

EnvelopingCurve::Vec2D EnvelopingCurve::GetValue(float t) const {
  t = std::clamp(t, 0.0f, 1.0f);
  const Vec2D a = Lerp(control_points_[0], control_points_[1], t);
  const Vec2D b = Lerp(control_points_[1], control_points_[2], t);
  const Vec2D c = Lerp(control_points_[2], control_points_[3], t);
  const Vec2D d = Lerp(a, b, t);
  const Vec2D e = Lerp(b, c, t);
  return Lerp(d, e, t);
}

int EnvelopingCurve::Search(float* time, int start) const {
  *time = std::max(control_points_[0].x, std::min(control_points_[3].x, *time));
  int i = start;
  for (;;) {
    const float distance = table_[i].x - *time;
    if (distance >= -kTimeTolerance && distance <= kTimeTolerance)
      return i;
    if (distance > kTimeTolerance) {
      if (i == 0)
        return 0;
      --i;
    } else {
      if (i == kTableSize - 1 || table_[i + 1].x - *time > kTimeTolerance)
        return i;
      ++i;
    }
  }
}

float EnvelopingCurve::Interpolate(int i, float time) const {
  if (i == kTableSize - 1)
    return table_[i].y;
  const float span = table_[i + 1].x - table_[i].x;
  // A segment whose points share one time (a level given at an instant) has
  // nothing to interpolate over; dividing by its zero span would turn the
  // level, and every sample it scales, into NaN.
  if (span == 0)
    return table_[i].y;
  const float u = (time - table_[i].x) / span;
  return table_[i].y + (table_[i + 1].y - table_[i].y) * u;
}

float EnvelopingCurve::ApproximateVolumeAtTime(float time) {
  sample_index_ = Search(&time, sample_index_);
  return Interpolate(sample_index_, time);
}

void EnvelopingCurve::UpdateSampleIndex(float time) {
  sample_index_ = Search(&time, sample_index_);
}

float EnvelopingCurve::VolumeAtTimeFromStart(float time) const {
  const int i = Search(&time, 0);
  return Interpolate(i, time);
}

}  // namespace tsq_shell
