/*
 * Checks the property reader against generated sound and movie files, then with single answers of
 * the media layer spoiled. The first test compares the fields of the result, exactly for PCM and
 * within a tolerance for the bit rate and duration of AAC. The second goes through ways a query
 * can fail and matches the logged line, using a subclass that lets the real calls through except
 * for the property a case names.
 */
#include "shell/audio_video/media_io/audio_properties.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/media/media_reader.h"
#include "shell/audio_video/common/audio_file_properties.h"
#include "shell/audio_video/media_io/test/media_fixtures.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::audio_video {
namespace {

using test::MakeFixture;
using tsq_platform::media::AudioFile;
using tsq_platform::media::test::MediaTestFolder;

TEST(AudioPropertiesTest, DescribesTheFirstSoundTrack) {
  MediaTestFolder folder;
  struct Case {
    const char* name;
    tsq_platform::media::test::FixtureSpec spec;
    int sample_rate;
    int channels;
    // Also tells the kinds of sound apart: 0 marks the AAC cases, whose durations get a tolerance.
    int bits_per_sample;
    int bit_rate;  // 0: an AAC rate near 128000
    RationalNumber duration;
  } cases[] = {
      {"WAV 48 kHz stereo 16-bit", test::WavSpec(48000, 2, 10), 48000, 2, 16,
       1536000, RationalNumber(10, 1)},
      {"WAV 44.1 kHz mono", test::WavSpec(44100, 1, 2.5), 44100, 1, 16, 705600,
       RationalNumber(5, 2)},
      {"AAC in M4A", test::M4aSpec(3, 128000), 48000, 2, 0, 0,
       RationalNumber(3, 1)},
      {"H.264 and AAC in a movie", test::MovieSpec(30, 1), 48000, 2, 0, 0,
       RationalNumber(2, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = MakeFixture(folder, "fixture", c.spec);
    AudioProperties reader;
    AudioFileProperties properties;
    ASSERT_TRUE(reader.GetAudioProperties(path.c_str(), &properties));
    EXPECT_EQ(c.sample_rate, properties.sample_rate);
    EXPECT_EQ(c.channels, properties.channels);
    EXPECT_EQ(c.bits_per_sample, properties.bits_per_sample);
    // A PCM rate follows from the format: 48000 * 2 * 16 = 1536000 and 44100 * 1 * 16 = 705600.
    if (c.bit_rate) {
      EXPECT_EQ(c.bit_rate, properties.bit_rate);
    } else {
      // An AAC encoder only aims at its rate, so values from 103000 to 153000 pass.
      EXPECT_NEAR(128000, properties.bit_rate, 25000);
    }
    // Lossy sound ends on a whole frame: within a frame of 1024 samples.
    EXPECT_NEAR(static_cast<double>(c.duration.numerator()) /
                    static_cast<double>(c.duration.denominator()),
                static_cast<double>(properties.duration.numerator()) /
                    static_cast<double>(properties.duration.denominator()),
                c.bits_per_sample ? 0 : 1024.0 / 48000);
    // PCM durations must also be equal as fractions: 2.5 s at 44100 Hz is stored as 110250/44100,
    // which has to equal the expected 5/2.
    if (c.bits_per_sample) {
      EXPECT_EQ(c.duration, properties.duration);
    }
  }
}

// Replaces the media layer's answers.
class FakeAudioProperties : public AudioProperties {
 public:
  int open_status = 0;
  // This and the next two fields each hold the number of the property to spoil in one way; the
  // cases use 0 for none.
  uint32_t fail_info_for = 0;
  uint32_t wrong_size_for = 0;
  uint32_t fail_value_for = 0;

 protected:
  int AudioFileGetPropertyInfoWrapper(AudioFile* file,
                                      uint32_t property,
                                      uint32_t* size) override {
    // Returns before the real call, so *size stays at the 0 that GetProperty gave it.
    if (property == fail_info_for)
      return -22;
    // The real size is fetched first and then made one too large while the status still reports
    // success, so only the size comparison can catch it: 4 becomes 5 for the bit rate.
    int status =
        AudioProperties::AudioFileGetPropertyInfoWrapper(file, property, size);
    if (property == wrong_size_for)
      *size += 1;
    return status;
  }
  int AudioFileGetPropertyWrapper(AudioFile* file,
                                  uint32_t property,
                                  uint32_t* size,
                                  void* value) override {
    // The bit rate is read without a default, so this status makes the whole query fail.
    if (property == fail_value_for)
      return -5;
    return AudioProperties::AudioFileGetPropertyWrapper(file, property, size,
                                                        value);
  }
};

TEST(AudioPropertiesTest, RefusesWhatItCannotRead) {
  MediaTestFolder folder;
  const std::string wav =
      MakeFixture(folder, "sound.wav", test::WavSpec(48000, 2, 0.5));
  const std::string silent =
      MakeFixture(folder, "silent.mov", test::MovieSpec(30, 1, false));
  // Only the path is made; no file is written there.
  const std::string missing = folder.File("missing.wav");
  // The format is the first property read and the bit rate the third, so spoiling the bit rate
  // also shows that a late failure, after two good reads, is reported.
  const uint32_t kFormat = tsq_platform::media::kAudioFileDataFormat;
  const uint32_t kBitRate = tsq_platform::media::kAudioFileBitRate;
  struct Case {
    const char* name;
    const char* path;
    // False passes a null record, which is refused before the path is looked at.
    bool record;
    uint32_t fail_info_for;
    uint32_t wrong_size_for;
    uint32_t fail_value_for;
    // Text the log must contain. For the movie without sound it stops before the status number, so
    // that value is left open.
    std::string line;
  } cases[] = {
      {"no record", wav.c_str(), false, 0, 0, 0,
       "Invalid properties passed to GetAudioProperties"},
      {"an empty path", "", true, 0, 0, 0,
       "Invalid file path passed to GetAudioProperties"},
      {"a missing file", missing.c_str(), true, 0, 0, 0,
       "Cannot get audio properties for " + missing +
           ": unable to open URL. Status code: -2"},
      {"a movie without sound", silent.c_str(), true, 0, 0, 0,
       "Cannot get audio properties for " + silent +
           ": unable to open URL. Status code: "},
      {"no size for a property", wav.c_str(), true, kFormat, 0, 0,
       "Cannot get info for audio property 1684434292 for " + wav + "."},
      {"a property of another size", wav.c_str(), true, 0, kBitRate, 0,
       "Audio property 1651663220 for " + wav +
           " could not be retrieved due to an unexpected size (actual: 5 "
           "expected: 4)"},
      {"a property that cannot be read", wav.c_str(), true, 0, 0, kBitRate,
       "Failed to get expected audio property 1651663220 from " + wav +
           ". Status code: -5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::test::LogCapture log;
    // With the three numbers at 0, as in the first four cases, the queries reach the real media
    // layer.
    FakeAudioProperties reader;
    reader.fail_info_for = c.fail_info_for;
    reader.wrong_size_for = c.wrong_size_for;
    reader.fail_value_for = c.fail_value_for;
    AudioFileProperties properties;
    EXPECT_FALSE(
        reader.GetAudioProperties(c.path, c.record ? &properties : nullptr));
    EXPECT_NE(std::string::npos, log.Text().find(c.line)) << log.Text();
  }
}

}  // namespace
}  // namespace tsq_shell::audio_video
