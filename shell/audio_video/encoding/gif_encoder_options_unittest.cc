/*
 * Checks which GIF options are accepted and when two sets of them are equal. The table-driven
 * tests take a fresh record from Valid() for each case and change at most one field, so a wrong
 * result points to that field. The palette check is instead swept over a range of integers and
 * compared with a rule computed separately from the table.
 */
#include "shell/audio_video/encoding/gif_encoder_options.h"

#include <functional>

#include <gtest/gtest.h>

#include "shell/audio_video/encoding/h264_video_encoder_options.h"

namespace tsq_shell::audio_video {
namespace {

// Loop count 0, 256 colours and dither 100 each sit on a limit of their accepted range, so the
// unchanged record tests those limits too.
GifEncoderOptions Valid() {
  GifEncoderOptions options;
  options.output_path = "/captures/a.gif";
  options.size = {320, 240};
  options.frame_rate = RationalNumber(15, 1);
  options.loop_count = 0;
  options.max_colors = 256;
  options.dither_level = 100;
  return options;
}

TEST(GifEncoderOptionsTest, IsValid) {
  struct Case {
    const char* name;
    std::function<void(GifEncoderOptions*)> change;
    bool valid;
  };
  const Case cases[] = {
      {"complete", [](auto*) {}, true},
      {"dither 0", [](auto* o) { o->dither_level = 0; }, true},
      {"dither 101", [](auto* o) { o->dither_level = 101; }, false},
      {"dither -1", [](auto* o) { o->dither_level = -1; }, false},
      {"plays once", [](auto* o) { o->loop_count = 1; }, true},
      {"loop -1", [](auto* o) { o->loop_count = -1; }, false},
      {"2 colours", [](auto* o) { o->max_colors = 2; }, true},
      {"3 colours", [](auto* o) { o->max_colors = 3; }, false},
      {"0 colours", [](auto* o) { o->max_colors = 0; }, false},
      {"512 colours", [](auto* o) { o->max_colors = 512; }, false},
      {"the widest GIF",
       [](auto* o) {
         o->size = {65535, 2};
       },
       true},
      {"wider than a GIF",
       [](auto* o) {
         // One more than 16 bits can hold: 65536 would be stored as 0.
         o->size = {65536, 2};
       },
       false},
      {"taller than a GIF",
       [](auto* o) {
         o->size = {2, 65536};
       },
       false},
      {"no path", [](auto* o) { o->output_path.clear(); }, false},
      {"no frame rate", [](auto* o) { o->frame_rate = RationalNumber(0, 1); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifEncoderOptions options = Valid();
    c.change(&options);
    EXPECT_EQ(options.IsValid(), c.valid);
  }
  // What a start message that set nothing leaves.
  GifEncoderOptions unfilled;
  // The base's fields are filled in, so the rejection has to come from the GIF defaults: loop
  // count -1, 0 colours and dither -1.
  unfilled.output_path = "/captures/a.gif";
  unfilled.size = {320, 240};
  unfilled.frame_rate = RationalNumber(15, 1);
  EXPECT_FALSE(unfilled.IsValid());
}

TEST(GifEncoderOptionsTest, MaxGifColorsIsValid) {
  for (int colors = -1; colors <= 300; ++colors) {
    SCOPED_TRACE(colors);
    // A power of two shares no bit with the number below it: 64 & 63 is 0, but 96 & 95 is 64. The
    // lower bound is needed because 0 and 1 pass the bit test as well.
    const bool power_of_two = colors >= 2 && (colors & (colors - 1)) == 0;
    EXPECT_EQ(GifEncoderOptions::MaxGifColorsIsValid(colors),
              power_of_two && colors <= 256);
  }
}

TEST(GifEncoderOptionsTest, Equality) {
  struct Case {
    const char* name;
    std::function<void(GifEncoderOptions*)> change;
  };
  const Case differences[] = {
      {"loop count", [](auto* o) { o->loop_count = 2; }},
      {"colours", [](auto* o) { o->max_colors = 128; }},
      {"dither level", [](auto* o) { o->dither_level = 99; }},
      {"metadata", [](auto* o) { o->metadata = "x"; }},
      {"size",
       [](auto* o) {
         o->size = {320, 242};
       }},
  };
  EXPECT_TRUE(Valid() == Valid());
  for (const Case& c : differences) {
    SCOPED_TRACE(c.name);
    GifEncoderOptions other = Valid();
    c.change(&other);
    // Compared both ways round, since equality must not depend on which side was changed.
    EXPECT_FALSE(Valid() == other);
    EXPECT_FALSE(other == Valid());
  }
  // Options of another encoder never equal a GIF's.
  H264VideoEncoderOptions movie;
  // Copies only the base part, so the shared fields match and just the type differs. The base's
  // comparison has to tell the types apart, because the GIF's operator casts its argument right
  // after it.
  static_cast<EncoderOptionsBase&>(movie) = Valid();
  EXPECT_FALSE(Valid().operator==(movie));
}

}  // namespace
}  // namespace tsq_shell::audio_video
