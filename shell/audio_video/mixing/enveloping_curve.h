// One segment of a clip's volume envelope.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MIXING_ENVELOPING_CURVE_H_
#define TSQ_SHELL_AUDIO_VIDEO_MIXING_ENVELOPING_CURVE_H_

#include <array>

namespace tsq_shell {

// A cubic Bezier segment whose x is a time in milliseconds of the source
// file's time line and whose y is a level in decibels, sampled once into a
// table of 100 points so that the level at a time is a short search and one
// linear interpolation. All arithmetic is single precision.
//
// A plain value, copied freely; the searches move a cached table index, so a
// curve is used by one thread at a time.
class EnvelopingCurve {
 public:
  struct Vec2D {
    float x = 0;
    float y = 0;
  };

  static constexpr int kTableSize = 100;

  // Fills the table: point i is the curve at t = i / 99.
  EnvelopingCurve(const Vec2D& c0,
                  const Vec2D& c1,
                  const Vec2D& c2,
                  const Vec2D& c3);

  // The curve at t clamped to [0, 1], by de Casteljau's construction.
  Vec2D GetValue(float t) const;

  // The level at a time, clamped to the segment's first and last control
  // points' times: found by a search of the table from the cached index
  // (which it moves) and a linear interpolation between neighbouring points.
  float ApproximateVolumeAtTime(float time);

  // The same search, moving the cached index only.
  void UpdateSampleIndex(float time);

  // The level at a time found by a search from the first table point, as on
  // a fresh copy of the curve; leaves the cached index alone.
  float VolumeAtTimeFromStart(float time) const;

  const Vec2D& control_point(int i) const { return control_points_[i]; }
  const Vec2D& table_point(int i) const { return table_[i]; }
  int sample_index() const { return sample_index_; }

 private:
  // Clamps the time to the segment and returns the index the search from
  // start ends at.
  int Search(float* time, int start) const;
  // The level at a time that the search placed at index i.
  float Interpolate(int i, float time) const;

  std::array<Vec2D, 4> control_points_;
  std::array<Vec2D, kTableSize> table_;
  int sample_index_ = 0;
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_AUDIO_VIDEO_MIXING_ENVELOPING_CURVE_H_
