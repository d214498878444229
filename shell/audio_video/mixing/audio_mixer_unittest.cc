/*
 * Runs the mixer from JSON text to finished samples. ClipJson and MixJson build the text,
 * InitializeMix parses it, and MixAudio, often through MixWindow, yields samples that are compared
 * with fixed numbers. Where audio is needed, a FakeSourceAudioMixer draws on a FakeAudioSources
 * object, which also records the loads and fades in call order, so the tests can check what the
 * mixer asked for as well as what it produced. Tests that give the fake no levels expect 10000 on
 * the left and, where they check it, -10000 on the right at full gain.
 */
#include "shell/audio_video/mixing/audio_mixer.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/audio_video/mixing/pcm_audio_buffer.h"
#include "shell/audio_video/mixing/test/fake_audio_sources.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::audio_video {
namespace {

using test::FakeAudioSources;
using test::FakeSourceAudioMixer;
using ::testing::HasSubstr;

// The 1,440,000 samples of the 30 s window that most tests ask for; kWindowSamples - 1 is the last
// index of such a window.
constexpr int64_t kWindowSamples = 30 * 48000;

// The numbers are written as given, neither reduced nor checked, so a test can also build a time
// such as 1/0.
std::string Time(int64_t numerator, int64_t denominator = 1) {
  return "{\"numerator\":" + std::to_string(numerator) +
         ",\"denominator\":" + std::to_string(denominator) + "}";
}

// One clip's JSON; times in whole seconds unless given as Time() texts.
struct ClipJson {
  // The defaults make a valid clip: the first 10 s of a source, placed at 0 without fades and at
  // unit volume. A test therefore changes just the fields it is about.
  std::string source = "/music/a.wav";
  std::string start = Time(0);
  std::string in = Time(0);
  std::string duration = Time(10);
  std::string fade_in = Time(0);
  std::string fade_out = Time(0);
  // Raw JSON text rather than a number, so that a test can also supply a value of the wrong type,
  // such as a quoted string.
  std::string volume = "1";
  std::string envelope;  // The "volumeEnvelope" value; absent when empty.

  // Pastes the fields in without escaping, so each must already be valid JSON text wherever the
  // mix is meant to parse.
  std::string Text() const {
    std::string text = "{\"source\":\"" + source + "\",\"startTime\":" + start +
                       ",\"inTime\":" + in + ",\"duration\":" + duration +
                       ",\"fadeInDuration\":" + fade_in +
                       ",\"fadeOutDuration\":" + fade_out +
                       ",\"volumeMultiplier\":" + volume;
    // An empty string leaves the key out altogether, while "[]" writes an envelope that is present
    // but has no segments.
    if (!envelope.empty())
      text += ",\"volumeEnvelope\":" + envelope;
    return text + "}";
  }
};

// Without clips this gives a valid mix of 60 s of silence. The end comes before the start in the
// parameter list, so a call that sets the start has to spell out the end and the volume too.
std::string MixJson(const std::vector<ClipJson>& clips,
                    const std::string& end = Time(60),
                    const std::string& volume = "1",
                    const std::string& start = Time(0)) {
  std::string text =
      "{\"outputFile\":\"/out/mix.m4a\",\"volumeMultiplier\":" + volume +
      ",\"mixStartTime\":" + start + ",\"mixEndTime\":" + end + ",\"clips\":[";
  for (size_t i = 0; i < clips.size(); ++i)
    text += (i ? "," : "") + clips[i].Text();
  return text + "]}";
}

std::string Segment(float t0, float db0, float t3, float db3) {
  // Control points spread evenly: the level is linear in time.
  auto point = [](float t, float db) {
    return "{\"time\":" + std::to_string(t) +
           ",\"decibels\":" + std::to_string(db) + "}";
  };
  // Segment(0, 0, 100, -6) gives steps of 33.3 ms and -2 dB, so the four points lie at 0, -2, -4
  // and -6 dB.
  const float dt = (t3 - t0) / 3, ddb = (db3 - db0) / 3;
  return "{\"c0\":" + point(t0, db0) + ",\"c1\":" + point(t0 + dt, db0 + ddb) +
         ",\"c2\":" + point(t0 + 2 * dt, db0 + 2 * ddb) +
         ",\"c3\":" + point(t3, db3) + "}";
}

TEST(AudioMixerTest, ParsesAMix) {
  core::test::LogCapture log;
  AudioMixer mixer;
  ClipJson clip;
  // The escaped space must come out decoded in the parsed source path.
  clip.source = "/music/my%20song.wav";
  clip.start = Time(3, 2);
  clip.in = Time(1, 4);
  clip.duration = Time(2);
  clip.fade_in = Time(1, 2);
  clip.fade_out = Time(1);
  clip.volume = "0.5";
  clip.envelope =
      "[" + Segment(0, 0, 100, -6) + "," + Segment(100, -6, 200, 0) + "]";
  // Keeps the default start of 0, which lies before the mix's start of 5 s; parsing accepts such a
  // clip.
  ClipJson plain;
  std::string json = MixJson({clip, plain}, Time(20), "0.75", Time(5));
  // Keys the mixer does not read are ignored.
  json.insert(1, "\"audioBitrateBps\":128000,\"other\":[1,2],");
  ASSERT_TRUE(mixer.InitializeMix(json.c_str()));

  EXPECT_TRUE(mixer.initialized);
  EXPECT_EQ("/out/mix.m4a", mixer.output_file);
  EXPECT_EQ(0.75f, mixer.volume_multiplier);
  EXPECT_EQ(RationalNumber(5, 1), mixer.mix_start_time);
  EXPECT_EQ(RationalNumber(20, 1), mixer.mix_end_time);
  // The first window opens at the mix's start, not at 0.
  EXPECT_EQ(RationalNumber(5, 1), mixer.mix_position);
  // The count covers the 15 s between start and end, not the 20 s up to the end.
  EXPECT_EQ(15 * 48000, mixer.GetTotalSampleCount());
  ASSERT_EQ(2u, mixer.clips.size());
  const AudioMixer::AudioClip& parsed = mixer.clips[0];
  EXPECT_EQ("/music/my song.wav", parsed.source);
  EXPECT_EQ(RationalNumber(3, 2), parsed.start_time);
  // The ends are derived: 3/2 + 2 = 7/2 in the mix, and 1/4 + 2 = 9/4 in the source.
  EXPECT_EQ(RationalNumber(7, 2), parsed.end_time);
  EXPECT_EQ(RationalNumber(1, 4), parsed.in_time);
  EXPECT_EQ(RationalNumber(9, 4), parsed.out_time);
  EXPECT_EQ(RationalNumber(1, 2), parsed.fade_in_duration);
  EXPECT_EQ(RationalNumber(1, 1), parsed.fade_out_duration);
  EXPECT_EQ(0.5f, parsed.volume_multiplier);
  ASSERT_EQ(2u, parsed.volume_envelope.size());
  // The last control point of the second segment, which shows that the segments kept their JSON
  // order.
  EXPECT_EQ(200, parsed.volume_envelope[1].control_point(3).x);
  EXPECT_TRUE(mixer.clips[1].volume_envelope.empty());
  EXPECT_THAT(log.Text(),
              HasSubstr("Parsing audio mix JSON for file /out/mix.m4a"));

  // Parsing happens once.
  EXPECT_FALSE(mixer.InitializeMix(MixJson({}).c_str()));
  // The refused text had no clips, so a count of 2 shows that the first mix was kept.
  EXPECT_EQ(2u, mixer.clips.size());
  EXPECT_THAT(log.Text(), HasSubstr("Audio mixer reinitialization attempted."));
}

TEST(AudioMixerTest, RefusesMalformedMixes) {
  ClipJson long_fade;
  // One second longer than the default 10 s duration, and so longer than the clip itself.
  long_fade.fade_in = Time(11);
  ClipJson long_fade_out;
  // 21/2 is 10.5 s, half a second more than the clip lasts.
  long_fade_out.fade_out = Time(21, 2);
  ClipJson no_length;
  no_length.duration = Time(0);
  ClipJson negative_in;
  negative_in.in = Time(-1);
  ClipJson negative_start;
  negative_start.start = Time(-1, 2);
  ClipJson quiet;
  quiet.volume = "-0.1";
  ClipJson no_source;
  no_source.source = "";
  ClipJson bad_time;
  // A zero denominator fails while the field is being read, so the clip is reported as malformed
  // and not as invalid.
  bad_time.in = Time(1, 0);
  ClipJson string_volume;
  string_volume.volume = "\"1\"";
  ClipJson envelope_object;
  envelope_object.envelope = "{}";
  ClipJson envelope_gap;
  // The segment has c0 but lacks the other three control points.
  envelope_gap.envelope = "[{\"c0\":{\"time\":0,\"decibels\":0}}]";
  ClipJson envelope_text;
  // All four points are present, but the first time is a string, which must not be taken for a
  // number.
  envelope_text.envelope =
      "[{\"c0\":{\"time\":\"0\",\"decibels\":0},"
      "\"c1\":{\"time\":1,\"decibels\":0},"
      "\"c2\":{\"time\":2,\"decibels\":0},"
      "\"c3\":{\"time\":3,\"decibels\":0}}]";

  // A valid mix without clips. Two cases cut its text off before the "clips" key and close it
  // again, once without the key and once with an object in place of the array.
  const std::string mix = MixJson({});
  // Each case pairs a text with a part of the log it must cause. Messages ending in a brace also
  // check that the clip's own JSON follows. The last case puts a good clip before a bad one, and
  // the whole mix must still be refused.
  struct Case {
    std::string json;
    const char* message;
  } const kCases[] = {
      {"", "Null or empty mix JSON received in audio mixer"},
      {"{\"outputFile\":", "Audio mixer failed to parse mix JSON.\n"},
      {"[]", "Audio mix JSON contains invalid output file.\n"},
      {"{\"outputFile\":7}", "Audio mix JSON contains invalid output file.\n"},
      {"{\"outputFile\":\"\"}", "Audio mix JSON contains empty output file.\n"},
      {"{\"outputFile\":\"/a.m4a\",\"volumeMultiplier\":-0.5}",
       "Audio mix JSON contains invalid volume multiplier.\n"},
      {"{\"outputFile\":\"/a.m4a\"}",
       "Audio mix JSON contains invalid volume multiplier.\n"},
      {MixJson({}, Time(1, 0)),
       "Audio mix JSON contains invalid mix start or end time.\n"},
      {"{\"outputFile\":\"/a.m4a\",\"volumeMultiplier\":1,\"mixStartTime\":" +
           Time(0) + "}",
       "Audio mix JSON contains invalid mix start or end time.\n"},
      {MixJson({}, Time(10), "1", Time(-1)),
       "Negative mix start time for file /out/mix.m4a"},
      {MixJson({}, Time(10), "1", Time(10)),
       "Mix duration is less than or equal to zero for file /out/mix.m4a"},
      {MixJson({}, Time(10), "1", Time(11)),
       "Mix duration is less than or equal to zero for file /out/mix.m4a"},
      {mix.substr(0, mix.find(",\"clips\"")) + "}",
       "Audio mix JSON contains unparseable clips array.\n"},
      {mix.substr(0, mix.find(",\"clips\"")) + ",\"clips\":{}}",
       "Audio mix JSON contains unparseable clips array.\n"},
      {MixJson({long_fade}), "Audio mix clip JSON definition is invalid.\n{"},
      {MixJson({long_fade_out}),
       "Audio mix clip JSON definition is invalid.\n{"},
      {MixJson({no_length}), "Audio mix clip JSON definition is invalid.\n{"},
      {MixJson({negative_in}), "Audio mix clip JSON definition is invalid.\n{"},
      {MixJson({negative_start}),
       "Audio mix clip JSON definition is invalid.\n{"},
      {MixJson({quiet}), "Audio mix clip JSON definition is invalid.\n{"},
      {MixJson({no_source}), "Failed to parse file path: "},
      {MixJson({bad_time}),
       "Audio mix clip for file /music/a.wav is malformed.\n{\"source\""},
      {MixJson({string_volume}),
       "Audio mix clip for file /music/a.wav is malformed.\n"},
      {MixJson({envelope_object}),
       "Audio mix clip for file /music/a.wav is malformed.\n"},
      {MixJson({envelope_gap}),
       "Audio mix clip for file /music/a.wav is malformed.\n"},
      {MixJson({envelope_text}),
       "Audio mix clip for file /music/a.wav is malformed.\n"},
      {MixJson({ClipJson(), long_fade}),
       "Audio mix JSON contains unparseable clips array.\n"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.json);
    // A new capture for each case, since a message left over from an earlier one could satisfy the
    // substring check.
    core::test::LogCapture log;
    AudioMixer mixer;
    EXPECT_FALSE(mixer.InitializeMix(c.json.c_str()));
    EXPECT_FALSE(mixer.initialized);
    EXPECT_THAT(log.Text(), HasSubstr(c.message));
    // A mixer whose parse failed must answer -1/1 when asked to mix, and must log the reason.
    PCMAudioBuffer out;
    EXPECT_EQ(RationalNumber(-1, 1),
              mixer.MixAudio(RationalNumber(30, 1), out));
    EXPECT_THAT(log.Text(),
                HasSubstr("Audio mix failed because it was not initialized."));
  }
  // The null text is tested apart from the table because a std::string cannot hold a null pointer.
  core::test::LogCapture log;
  EXPECT_FALSE(AudioMixer().InitializeMix(nullptr));
  EXPECT_THAT(log.Text(),
              HasSubstr("Null or empty mix JSON received in audio mixer"));
}

TEST(AudioMixerTest, MixesWindowByWindowToTheEnd) {
  // The lengths are the expected results of successive MixAudio calls. A 61/2 s mix in 30 s
  // windows gives 30 and then 1/2, and kEntireMix gives everything in a single call.
  struct Case {
    RationalNumber end;
    RationalNumber window;
    std::vector<RationalNumber> lengths;
  } const kCases[] = {
      {RationalNumber(75, 1),
       RationalNumber(30, 1),
       {RationalNumber(30, 1), RationalNumber(30, 1), RationalNumber(15, 1)}},
      {RationalNumber(30, 1), RationalNumber(30, 1), {RationalNumber(30, 1)}},
      {RationalNumber(75, 1), kEntireMix, {RationalNumber(75, 1)}},
      {RationalNumber(61, 2),
       RationalNumber(30, 1),
       {RationalNumber(30, 1), RationalNumber(1, 2)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.end.numerator() << "/" << c.end.denominator());
    FakeAudioSources sources;
    FakeSourceAudioMixer mixer(&sources);
    ASSERT_TRUE(mixer.InitializeMix(
        MixJson({}, Time(c.end.numerator(), c.end.denominator())).c_str()));
    // Sums the returned lengths; as the mixes start at 0, the sum must equal mix_position after
    // each call.
    RationalNumber position;
    for (const RationalNumber& length : c.lengths) {
      PCMAudioBuffer out;
      EXPECT_EQ(length, mixer.MixAudio(c.window, out));
      position += length;
      EXPECT_EQ(position, mixer.mix_position);
      // An empty mix is silence of the window's full length.
      EXPECT_EQ(FakeAudioSources::ToSamples(length), out.GetSampleCount());
      EXPECT_EQ(std::vector<int16_t>(out.GetSampleCount(), 0), out.left());
    }
    // One marker sample goes in first, so that a call after the end can be seen to leave the
    // buffer alone.
    PCMAudioBuffer untouched;
    untouched.SetSamples({1}, {1});
    EXPECT_EQ(RationalNumber(0, 1), mixer.MixAudio(c.window, untouched));
    EXPECT_EQ(1, untouched.GetSampleCount());
  }
}

// Times over large denominators (one sum or difference of two makes a
// fraction over about 2^62) still count their samples exactly.
TEST(AudioMixerTest, CountsSamplesOfTimesWithLargeDenominators) {
  // In the second case 100000/2147483629 s is about 46.6 microseconds, and times 48000 that is
  // about 2.24, so 2 samples. In the third the start is just under 1 s, which leaves slightly more
  // than 2147483646 s, and 2147483646 * 48000 = 103079215008000.
  struct Case {
    std::string start;
    std::string end;
    int64_t samples;
  } const kCases[] = {
      {Time(0), Time(10), 480000},
      // About 47 microseconds.
      {Time(1, 2147483647), Time(100000, 2147483629), 2},
      // About 68 years.
      {Time(2147483646, 2147483647), Time(2147483647), 103079215008000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.start + " " + c.end);
    FakeAudioSources sources;
    FakeSourceAudioMixer mixer(&sources);
    ASSERT_TRUE(mixer.InitializeMix(MixJson({}, c.end, "1", c.start).c_str()));
    EXPECT_EQ(c.samples, mixer.GetTotalSampleCount());
    // The 68-year case checks the count alone, because mixing it would need a buffer of that many
    // samples.
    if (c.samples > kWindowSamples)
      continue;
    PCMAudioBuffer out;
    // A single window covers the whole mix, so its sample count must equal the total.
    EXPECT_GT(mixer.MixAudio(kEntireMix, out), RationalNumber(0, 1));
    EXPECT_EQ(c.samples, out.GetSampleCount());
  }
}

// Mixes one window of the mix and returns its left channel.
std::vector<int16_t> MixWindow(AudioMixer& mixer) {
  PCMAudioBuffer out;
  // A result above 0 rules out both the end of the mix (0/1) and a failure (-1/1). The call moves
  // the mixer on, so repeated calls return successive windows.
  EXPECT_GT(mixer.MixAudio(RationalNumber(30, 1), out), RationalNumber(0, 1));
  return out.left();
}

TEST(AudioMixerTest, PlacesClipsAtTheirOffsetsWithTheirVolumes) {
  FakeAudioSources sources({1000, -1000});
  FakeSourceAudioMixer mixer(&sources);
  ClipJson clip;
  clip.start = Time(10);
  clip.duration = Time(2);
  clip.volume = "0.5";
  // The clip's 0.5 and the master 0.5 multiply, so a source level of 1000 comes out as 250.
  ASSERT_TRUE(mixer.InitializeMix(MixJson({clip}, Time(30), "0.5").c_str()));
  PCMAudioBuffer out;
  ASSERT_EQ(RationalNumber(30, 1), mixer.MixAudio(RationalNumber(30, 1), out));
  ASSERT_EQ(kWindowSamples, out.GetSampleCount());
  // The clip covers 10 s to 12 s, which is samples 480000 to 575999. The indices here are the two
  // ends of the window and the samples just outside the clip on either side.
  for (int64_t i :
       {int64_t{0}, int64_t{479999}, int64_t{576000}, kWindowSamples - 1}) {
    EXPECT_EQ(0, out.left()[i]) << i;
  }
  // The first, a middle and the last sample of the clip; the two channels must keep their own
  // signs.
  for (int64_t i : {480000, 500000, 575999}) {
    EXPECT_EQ(250, out.left()[i]) << i;
    EXPECT_EQ(-250, out.right()[i]) << i;
  }
}

TEST(AudioMixerTest, SkipsClipsThatOnlyTouchAWindow) {
  FakeAudioSources sources;
  FakeSourceAudioMixer mixer(&sources);
  ClipJson before;  // 20-30 s: ends where the second window starts.
  before.source = "/music/before.wav";
  before.start = Time(20);
  ClipJson after;  // 30-40 s: starts where the first window ends.
  after.source = "/music/after.wav";
  after.start = Time(30);
  ASSERT_TRUE(mixer.InitializeMix(MixJson({before, after}).c_str()));
  MixWindow(mixer);
  // One load after the first window shows that the clip starting exactly at its end was not even
  // opened.
  ASSERT_EQ(1u, sources.loads().size());
  EXPECT_EQ("/music/before.wav", sources.loads()[0].path);
  MixWindow(mixer);
  // One more load, not two: the clip ending at 30 s stays out of the window that starts there.
  ASSERT_EQ(2u, sources.loads().size());
  EXPECT_EQ("/music/after.wav", sources.loads()[1].path);
}

TEST(AudioMixerTest, FadesCarryAcrossWindows) {
  struct Case {
    const char* name;
    ClipJson clip;
    // Per window: the source range loaded, the fades applied, and samples
    // of the mixed window.
    struct Window {
      // The range of the source that the mixer must load for this window, after trimming the clip
      // to it.
      RationalNumber in, out;
      // The values in order are the fade-in's sample count, start gain and end gain, then the same
      // three for the fade-out.
      FakeAudioSources::Fades fades;
      std::vector<std::pair<int64_t, int16_t>> samples;
    };
    std::vector<Window> windows;
  };
  ClipJson fade_in;  // 28-40 s with a 4 s fade-in.
  fade_in.start = Time(28);
  fade_in.in = Time(5);
  fade_in.duration = Time(12);
  fade_in.fade_in = Time(4);
  ClipJson fade_out;  // 0-31 s with a 2 s fade-out.
  fade_out.duration = Time(31);
  fade_out.fade_out = Time(2);
  // The 4 s fade-in has 2 s in each window, 96000 samples apiece, and so runs from 0 to 0.5 and
  // then from 0.5 to 1. The 2 s fade-out is split in the same way into two parts of 48000 samples.
  // A fade of no length has gain 1 on a side where the clip is cut by the window. Values such as
  // 4999 and 9999 lie one fade step below a round level, with the fraction dropped.
  const Case kCases[] = {
      {"fade-in",
       fade_in,
       {{RationalNumber(5, 1),
         RationalNumber(7, 1),
         {96000, 0, 0.5f, 0, 1, 1},
         {{28 * 48000 - 1, 0}, {28 * 48000, 0}, {kWindowSamples - 1, 4999}}},
        {RationalNumber(7, 1),
         RationalNumber(17, 1),
         {96000, 0.5f, 1, 0, 1, 0},
         {{0, 5000},
          {95999, 9999},
          {96000, 10000},
          {10 * 48000 - 1, 10000},
          {10 * 48000, 0}}}}},
      {"fade-out",
       fade_out,
       {{RationalNumber(0, 1),
         RationalNumber(30, 1),
         {0, 0, 1, 48000, 1, 0.5f},
         {{29 * 48000 - 1, 10000},
          {29 * 48000, 9999},
          {kWindowSamples - 1, 5000}}},
        {RationalNumber(30, 1),
         RationalNumber(31, 1),
         {0, 1, 1, 48000, 0.5f, 0},
         {{0, 4999}, {47999, 0}, {48000, 0}}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeAudioSources sources;
    FakeSourceAudioMixer mixer(&sources);
    ASSERT_TRUE(mixer.InitializeMix(MixJson({c.clip}).c_str()));
    for (size_t w = 0; w < c.windows.size(); ++w) {
      SCOPED_TRACE(testing::Message() << "window " << w);
      const auto& expected = c.windows[w];
      const std::vector<int16_t> left = MixWindow(mixer);
      // There is a single clip, so each window adds exactly one load and one fade record, and
      // entry w belongs to window w.
      ASSERT_EQ(w + 1, sources.loads().size());
      EXPECT_EQ(expected.in, sources.loads()[w].start);
      EXPECT_EQ(expected.out, sources.loads()[w].end);
      ASSERT_EQ(w + 1, sources.fades().size());
      const FakeAudioSources::Fades& fades = sources.fades()[w];
      EXPECT_EQ(expected.fades.fade_in, fades.fade_in);
      EXPECT_FLOAT_EQ(expected.fades.in_start, fades.in_start);
      EXPECT_FLOAT_EQ(expected.fades.in_end, fades.in_end);
      EXPECT_EQ(expected.fades.fade_out, fades.fade_out);
      EXPECT_FLOAT_EQ(expected.fades.out_start, fades.out_start);
      EXPECT_FLOAT_EQ(expected.fades.out_end, fades.out_end);
      // The samples lie at the edges of the clip and of its fades, where an error of one sample
      // would show.
      for (const auto& [index, value] : expected.samples)
        EXPECT_EQ(value, left[index]) << index;
    }
  }
}

TEST(AudioMixerTest, FadesOfNoLengthGiveNoNaNGains) {
  // A clip running through three windows without fades: each window after
  // the first computes its fade-in gain, and each before the last its
  // fade-out gain, from fade durations of 0.
  FakeAudioSources sources;
  FakeSourceAudioMixer mixer(&sources);
  ClipJson clip;
  // As long as the whole mix, so the clip is cut on the right, on both sides and on the left in
  // turn.
  clip.duration = Time(90);
  ASSERT_TRUE(mixer.InitializeMix(MixJson({clip}, Time(90)).c_str()));
  for (int w = 0; w < 3; ++w) {
    const std::vector<int16_t> left = MixWindow(mixer);
    // The level must be full at both ends of each window, with no dip where two windows meet.
    EXPECT_EQ(10000, left.front());
    EXPECT_EQ(10000, left.back());
  }
  ASSERT_EQ(3u, sources.fades().size());
  for (const FakeAudioSources::Fades& fades : sources.fades()) {
    EXPECT_EQ(0, fades.fade_in);
    EXPECT_EQ(0, fades.fade_out);
    // The gains are checked directly because a fade of 0 samples touches no audio, so a NaN would
    // not show in the mixed values.
    for (float gain :
         {fades.in_start, fades.in_end, fades.out_start, fades.out_end}) {
      EXPECT_FALSE(std::isnan(gain));
    }
  }
}

TEST(AudioMixerTest, EnvelopesScaleBySourceTime) {
  // The source runs 0-3 s; the envelope falls from 0 dB at 1 s to -6.0206 dB
  // (a half) at 2 s, so the first second is unchanged and the last halved.
  struct Case {
    const char* name;
    std::string envelope;
    // At sample 72000, which is 1.5 s, the level is -3.0103 dB, a gain of about 0.7071, hence
    // 7071. From 2 s on the last level holds, so the final sample is still 5000.
    std::vector<std::pair<int64_t, int16_t>> samples;
  } const kCases[] = {
      {"a fall in one segment",
       "[" + Segment(1000, 0, 2000, -6.0206f) + "]",
       {{0, 10000},
        {47999, 10000},
        {72000, 7071},
        {96000, 5000},
        {3 * 48000 - 1, 5000}}},
      {"two segments, the second holding its level",
       "[" + Segment(1000, 0, 1500, -3.0103f) + "," +
           Segment(1500, -3.0103f, 2000, -6.0206f) + "]",
       {{0, 10000}, {72000, 7071}, {96000, 5000}, {3 * 48000 - 1, 5000}}},
      {"0 dB leaves the samples unchanged",
       "[" + Segment(0, 0, 3000, 0) + "]",
       {{0, 10000}, {96000, 10000}, {3 * 48000 - 1, 10000}}},
      {"an empty envelope changes nothing", "[]", {{0, 10000}, {96000, 10000}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeAudioSources sources;
    FakeSourceAudioMixer mixer(&sources);
    ClipJson clip;
    clip.duration = Time(3);
    clip.envelope = c.envelope;
    ASSERT_TRUE(mixer.InitializeMix(MixJson({clip}, Time(3)).c_str()));
    PCMAudioBuffer out;
    // A 30 s window is asked for, but the mix lasts 3 s, so 3/1 comes back.
    ASSERT_EQ(RationalNumber(3, 1), mixer.MixAudio(RationalNumber(30, 1), out));
    for (const auto& [index, value] : c.samples) {
      // A difference of 1 is allowed because the gain is computed in floats and the result becomes
      // a whole number.
      EXPECT_NEAR(value, out.left()[index], 1) << index;
      EXPECT_NEAR(-value, out.right()[index], 1) << index;
    }
  }
}

TEST(AudioMixerTest, EnvelopeTimesFollowTheClipsSourcePosition) {
  // The clip starts at 1.5 s of its source and begins in the mix at 40 s, in
  // the second window; the envelope is -6.0206 dB before 2 s of the source and
  // 0 dB after 2.5 s.
  FakeAudioSources sources;
  FakeSourceAudioMixer mixer(&sources);
  ClipJson clip;
  clip.start = Time(40);
  clip.in = Time(3, 2);
  clip.duration = Time(2);
  clip.envelope = "[" + Segment(2000, -6.0206f, 2500, 0) + "]";
  ASSERT_TRUE(mixer.InitializeMix(MixJson({clip}).c_str()));
  // The first window ends at 30 s, before the clip begins; it is mixed just to move on to the
  // second.
  MixWindow(mixer);
  const std::vector<int16_t> left = MixWindow(mixer);
  // The clip begins at 40 s, 10 s into the window that starts at 30 s.
  const int64_t start = 10 * 48000;
  // This sample is at 1.5 s of the source, before the envelope's first point, where the level of
  // that point applies.
  EXPECT_NEAR(5000, left[start], 1);
  // The last sample before 2 s of the source, where the rise begins.
  EXPECT_NEAR(5000, left[start + 24000 - 1], 1);
  // 48000 samples after 1.5 s is 2.5 s of the source, the end of the rise; from there to the
  // clip's last sample the gain stays at 1.
  EXPECT_NEAR(10000, left[start + 48000], 1);
  EXPECT_NEAR(10000, left[start + 96000 - 1], 1);
}

TEST(AudioMixerTest, SumsClampToTheSampleRange) {
  // The largest and the smallest 16-bit values, so adding anything of the same sign leaves the
  // range.
  FakeAudioSources sources({32767, -32768});
  FakeSourceAudioMixer mixer(&sources);
  ASSERT_TRUE(
      mixer.InitializeMix(MixJson({ClipJson(), ClipJson()}, Time(10)).c_str()));
  PCMAudioBuffer out;
  ASSERT_EQ(RationalNumber(10, 1), mixer.MixAudio(RationalNumber(30, 1), out));
  // Two equal clips add up to 65534 on the left and -65536 on the right; wrapping to 16 bits would
  // give -2 and 0 instead of the limits.
  EXPECT_EQ(32767, out.left()[1000]);
  EXPECT_EQ(-32768, out.right()[1000]);
}

TEST(AudioMixerTest, AClipThatCannotLoadFailsTheWindow) {
  struct Case {
    const char* name;
    ClipJson clip;
    RationalNumber end;
    // How many windows must succeed before the one that fails.
    int windows_before;
  };
  ClipJson missing;
  missing.source = "/music/gone.wav";
  // 30 s plus half a sample: the second window holds less than one sample of
  // it, which no loader accepts, so the whole mix fails.
  ClipJson sliver;
  // 2880001/96000 s; the extra 1/96000 s is half of a 1/48000 s sample.
  sliver.duration = Time(30 * 96000 + 1, 96000);
  const Case kCases[] = {
      {"a missing file", missing, RationalNumber(60, 1), 0},
      {"a clip overlapping a window by half a sample", sliver,
       RationalNumber(60, 1), 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    core::test::LogCapture log;
    FakeAudioSources sources;
    // Set for both cases, but it affects just the first one, since the sliver clip uses the
    // default source path.
    sources.FailLoadsOf("/music/gone.wav");
    FakeSourceAudioMixer mixer(&sources);
    // The numerator alone is enough here because both ends are whole seconds.
    ASSERT_TRUE(mixer.InitializeMix(
        MixJson({c.clip}, Time(c.end.numerator())).c_str()));
    for (int w = 0; w < c.windows_before; ++w)
      MixWindow(mixer);
    const RationalNumber position = mixer.mix_position;
    PCMAudioBuffer out;
    EXPECT_EQ(RationalNumber(-1, 1),
              mixer.MixAudio(RationalNumber(30, 1), out));
    // The failed window must not count as mixed, so the position stays where it was before the
    // call.
    EXPECT_EQ(position, mixer.mix_position);
    EXPECT_THAT(
        log.Text(),
        HasSubstr("Failed to load clip for audio mix. file=" + c.clip.source));
  }
}

}  // namespace
}  // namespace tsq_shell::audio_video
