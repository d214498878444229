/*
 * Writes small movies and sound files through MediaWriter into a fresh test folder, then probes
 * and decodes them to check that pictures, times, sound, comments and packets come back as they
 * went in. The order of calls is create, add inputs, start, append, finish; WriteMovie runs the
 * whole path for one H.264 input, and the tests that need to break it midway make the calls
 * themselves. The failure tests read the writer's status and error text and list the folder, since
 * a writer that does not complete must leave nothing of its own there.
 */
#include "platform/media/media_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/test/media_file_probe.h"
#include "platform/media/test/media_test_folder.h"
#include "platform/media/test/synthetic_video.h"
#include "testing/file_contents.h"
#include "testing/stale_files.h"

namespace tsq_platform::media {
namespace {

using test::DecodedAudio;
using test::DecodedVideo;
using test::MediaTestFolder;
using test::ProbedFile;

// Callers that give only a size get 30 pictures a second in the High profile. Nothing is checked
// here, so tests can also pass sizes and rates the writer must refuse.
H264VideoSettings VideoSettings(int width,
                                int height,
                                int rate_numerator = 30,
                                int rate_denominator = 1,
                                H264Profile profile = H264Profile::kHigh) {
  H264VideoSettings settings;
  settings.width = width;
  settings.height = height;
  settings.frame_rate_numerator = rate_numerator;
  settings.frame_rate_denominator = rate_denominator;
  settings.bit_rate = 1000000;
  settings.profile = profile;
  return settings;
}

// Appends a picture the way the movie encoder does: through a pixel buffer,
// row by row, at frame index * denominator / numerator seconds.
bool AppendFrame(MediaWriter* writer,
                 int input,
                 const std::vector<uint8_t>& pixels,
                 int width,
                 int height,
                 int index,
                 const H264VideoSettings& settings) {
  // The buffer is owned here and goes when the function returns, so each picture is appended from
  // a new one.
  std::unique_ptr<PixelBuffer> buffer;
  // Both calls return 0 for success. The order matters: the buffer is touched only once its
  // creation has succeeded.
  if (writer->CreatePixelBuffer(input, &buffer) != 0 || buffer->Lock() != 0)
    return false;
  // Rows are copied one at a time because the buffer's bytes_per_row() need not equal width * 4,
  // while the source rows are packed tightly.
  for (int row = 0; row < height; ++row) {
    std::memcpy(buffer->base_address() + row * buffer->bytes_per_row(),
                &pixels[static_cast<size_t>(row) * width * 4], width * 4);
  }
  // The pixels are complete before the unlock, and the buffer is handed to the writer only after
  // it.
  if (buffer->Unlock() != 0)
    return false;
  MediaTime time;
  // The product is taken in 64 bits and the rate's numerator serves as the timescale, so no time
  // is rounded. At 30000/1001, picture 2 gets value 2002 in units of 1/30000 second.
  time.value = int64_t{index} * settings.frame_rate_denominator;
  time.timescale = settings.frame_rate_numerator;
  return writer->AppendPixelBuffer(input, buffer.get(), time);
}

// Appends a picture straight from memory whose rows are padding bytes
// longer than the picture's (the padding filled with a value no pixel
// reads), at frame index * denominator / numerator seconds.
bool AppendBgraFrame(MediaWriter* writer,
                     int input,
                     const std::vector<uint8_t>& pixels,
                     int padding,
                     int index,
                     const H264VideoSettings& settings) {
  // A picture 66 wide with 36 bytes of padding has rows of 264 bytes and a stride of 300, so its
  // 50 rows take 15000 bytes.
  const size_t row = static_cast<size_t>(settings.width) * 4;
  const size_t stride = row + static_cast<size_t>(padding);
  // The filler would show up as wrong colours if the writer took padding for pixels or stepped by
  // the wrong stride. The last row is padded as well.
  std::vector<uint8_t> memory(stride * settings.height, 0xEE);
  for (int y = 0; y < settings.height; ++y)
    std::memcpy(&memory[y * stride], &pixels[y * row], row);
  MediaTime time;
  time.value = int64_t{index} * settings.frame_rate_denominator;
  time.timescale = settings.frame_rate_numerator;
  // The writer is told the full stride, not the padding. The memory is local and is freed when
  // this returns.
  return writer->AppendBgraPicture(input, memory.data(),
                                   static_cast<int>(stride), settings.width,
                                   settings.height, time);
}

// How a test appends its pictures: through a pixel buffer (-1), or straight
// from memory with rows this many bytes longer than the picture's.
constexpr int kThroughPixelBuffer = -1;

// Writes a movie of the given pictures; true when it completed.
bool WriteMovie(const std::string& path,
                ContainerFormat format,
                const H264VideoSettings& settings,
                const std::vector<std::vector<uint8_t>>& frames,
                const std::string& comment = "",
                int append = kThroughPixelBuffer) {
  // A failed creation returns no writer to ask, so its reason comes through this string. Later
  // failures are read from writer->error().
  std::string error;
  std::unique_ptr<MediaWriter> writer = CreateMediaWriter(path, format, &error);
  // EXPECT with a plain return stands in for ASSERT here, because gtest's ASSERT macros work only
  // in functions that return void.
  EXPECT_TRUE(writer) << error;
  if (!writer)
    return false;
  // The first input added to a writer is number 0, and a refused one is -1.
  const int input = writer->AddH264VideoInput(settings);
  EXPECT_EQ(0, input) << writer->error();
  writer->SetMetadataComment(comment);
  // A refused input ends the attempt before StartWriting is reached, as the left side of the
  // condition is tested first.
  if (input < 0 || !writer->StartWriting())
    return false;
  for (size_t i = 0; i < frames.size(); ++i) {
    // The writer is expected to take data before each append; these tests never wait for it.
    EXPECT_TRUE(writer->ReadyForData(input));
    const int index = static_cast<int>(i);
    // A padding of 0 is a real choice, meaning tightly packed memory, so the marker for pixel
    // buffers has to be a negative number.
    const bool appended =
        append == kThroughPixelBuffer
            ? AppendFrame(writer.get(), input, frames[i], settings.width,
                          settings.height, index, settings)
            : AppendBgraFrame(writer.get(), input, frames[i], append, index,
                              settings);
    if (!appended) {
      // Naming the picture here tells the reader where a long movie broke; the caller sees only
      // false.
      ADD_FAILURE() << "frame " << i << ": " << writer->error();
      return false;
    }
  }
  const bool finished = writer->FinishWriting();
  EXPECT_TRUE(finished) << writer->error();
  // The status is checked apart from the return value, so a writer that reports success without
  // reaching the completed state is caught.
  EXPECT_EQ(kWriterStatusCompleted, writer->status());
  return finished;
}

// The picture's index goes into its content. The tests that look for dropped or reordered pictures
// depend on neighbouring pictures differing.
std::vector<std::vector<uint8_t>> SyntheticFrames(int width,
                                                  int height,
                                                  int count) {
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < count; ++i)
    frames.push_back(test::MakeSyntheticFrame(width, height, i));
  return frames;
}

// Stereo samples: a 440 Hz tone on the left, 1000 Hz on the right, at
// about a quarter of full scale.
std::vector<int16_t> Tone(int frames) {
  // Two samples for each frame, interleaved: the left one at i * 2, the right one at i * 2 + 1.
  // Lengths in these tests count frames, so 4800 frames are 9600 values.
  std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    // The tone is always made for 48000 frames a second, whatever rate a test encodes at. One
    // cycle takes about 109 frames on the left and exactly 48 on the right, so swapped channels
    // differ clearly in pitch, though not in level.
    samples[i * 2] =
        static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 48000.0));
    samples[i * 2 + 1] =
        static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 48000.0));
  }
  return samples;
}

// Root mean square of one channel over the frames from begin up to, but not including, end. Both
// count frames, not samples, and end must be greater than begin, as their difference is the
// divisor.
double ChannelRms(const std::vector<int16_t>& samples,
                  int channel,
                  size_t begin,
                  size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end; ++i) {
    // Taken as a double before squaring, so the sum over thousands of samples cannot overflow an
    // integer.
    const double value = samples[i * 2 + channel];
    sum += value * value;
  }
  return std::sqrt(sum / (end - begin));
}

// ---- H.264 movies -----------------------------------------------------------

struct MovieCase {
  int width;
  int height;
  int rate_numerator;
  int rate_denominator;
  H264Profile profile;
  // The name the probe is expected to report for the profile, which need not match the enumerator:
  // kBaseline reads back as "Constrained Baseline".
  const char* profile_name;
};

// Checks each movie twice: the probe reads the container and stream facts, and decoding then
// checks the size, time and content of each picture. The cases cover the profiles together with
// whole and fractional frame rates.
TEST(MediaWriterTest, MoviesReadBackAsWritten) {
  // H.264 codes whole blocks of 16 x 16 pixels. 64 x 48 fits them exactly, while 66 x 50 and 130 x
  // 34 run 2 pixels over in both directions, so they read back right only if the coded size is
  // cropped to the real one.
  const MovieCase cases[] = {
      {64, 48, 30, 1, H264Profile::kBaseline, "Constrained Baseline"},
      {66, 50, 30000, 1001, H264Profile::kMain, "Main"},
      {66, 50, 30, 1, H264Profile::kHigh, "High"},
      {130, 34, 30000, 1001, H264Profile::kHigh, "High"},
  };
  constexpr int kFrames = 7;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const MovieCase& c = cases[i];
    SCOPED_TRACE(testing::Message()
                 << "case " << i << ": " << c.width << "x" << c.height << " at "
                 << c.rate_numerator << "/" << c.rate_denominator << ", "
                 << c.profile_name);
    // A new folder for each case keeps the path free; by default a writer cannot be created over
    // an existing file.
    MediaTestFolder folder;
    const std::string path = folder.File("movie.mov");
    const H264VideoSettings settings = VideoSettings(
        c.width, c.height, c.rate_numerator, c.rate_denominator, c.profile);
    const auto frames = SyntheticFrames(c.width, c.height, kFrames);
    ASSERT_TRUE(
        WriteMovie(path, ContainerFormat::kQuickTimeMovie, settings, frames));

    ProbedFile file;
    std::string error;
    ASSERT_TRUE(test::ProbeMediaFile(path, &file, &error)) << error;
    // Major brands are four characters long, so the two trailing spaces belong to the value.
    EXPECT_EQ("qt  ", file.major_brand);
    ASSERT_EQ(1u, file.streams.size());
    const test::ProbedStream& stream = file.streams[0];
    // The check returns a description of what is wrong, so an empty string means the stream is as
    // asked.
    EXPECT_EQ("",
              test::CheckH264Stream(stream, c.width, c.height, c.profile_name));
    EXPECT_EQ(static_cast<size_t>(kFrames), stream.packet_times.size());

    DecodedVideo video;
    ASSERT_TRUE(test::DecodeVideo(path, &video, &error)) << error;
    EXPECT_EQ(c.width, video.width);
    EXPECT_EQ(c.height, video.height);
    // An ASSERT, since the loop below indexes the decoded pictures by the count that was written.
    ASSERT_EQ(static_cast<size_t>(kFrames), video.frames.size());
    for (int n = 0; n < kFrames; ++n) {
      // Picture n is shown at n * den / num seconds, exactly.
      EXPECT_EQ(video.times[n] * video.time_base_numerator * c.rate_numerator,
                int64_t{n} * c.rate_denominator * video.time_base_denominator)
          << "picture " << n;
      // 4:2:0 colour blurs the block's edges by a row, which bounds the
      // score near 31 dB even without compression.
      const double psnr =
          test::BgraPsnr(frames[n], video.frames[n], c.width, c.height);
      EXPECT_GT(psnr, 28.0) << "picture " << n;
      // And no other source picture resembles it as much: nothing was
      // reordered, dropped or repeated.
      for (int other = 0; other < kFrames; ++other) {
        // The picture's own source is skipped, as its score could not be below itself.
        if (other != n) {
          EXPECT_LT(
              test::BgraPsnr(frames[other], video.frames[n], c.width, c.height),
              psnr)
              << "picture " << n << " resembles source " << other;
        }
      }
    }
  }
}

// Colours survive the trip through Y'CbCr only when the file is converted
// with the matrix it is tagged with (BT.709, where FFmpeg's default is
// BT.601): saturated colours move by tens of levels otherwise.
TEST(MediaWriterTest, SaturatedColoursKeepTheirValues) {
  // The members follow the byte order of a BGRA pixel, so {0, 0, 255} is pure red and {0, 255,
  // 255} is yellow.
  struct Colour {
    uint8_t blue, green, red;
  };
  const Colour colours[] = {
      {0, 0, 255},   {0, 255, 0},     {255, 0, 0},
      {0, 255, 255}, {255, 255, 255}, {40, 120, 200},
  };
  MediaTestFolder folder;
  const std::string path = folder.File("colours.mov");
  const H264VideoSettings settings = VideoSettings(32, 32);
  std::vector<std::vector<uint8_t>> frames;
  // Each colour fills one picture of a single movie, so picture i of the decoded file must show
  // colour i.
  for (const Colour& colour : colours) {
    frames.push_back(
        test::MakeSolidFrame(32, 32, colour.blue, colour.green, colour.red));
  }
  ASSERT_TRUE(
      WriteMovie(path, ContainerFormat::kQuickTimeMovie, settings, frames));
  DecodedVideo video;
  std::string error;
  ASSERT_TRUE(test::DecodeVideo(path, &video, &error)) << error;
  ASSERT_EQ(frames.size(), video.frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    // The pixel at row 16, column 16 of a 32 x 32 picture, at byte (16 * 32 + 16) * 4 = 2112. It
    // lies far from the edges, and in a picture of one colour its neighbours share its value, so
    // colour subsampling does not disturb it.
    const uint8_t* centre = &video.frames[i][(16 * 32 + 16) * 4];
    // Only blue, green and red are compared; the fourth byte of the pixel is left out. A tolerance
    // of 6 levels allows for compression and rounding but not for the wrong matrix.
    for (int channel = 0; channel < 3; ++channel) {
      EXPECT_NEAR(frames[i][channel], centre[channel], 6)
          << "colour " << i << ", channel " << channel;
    }
  }
}

// The sizes cover an odd width alone, an odd height alone and both together. The refusal must come
// when the input is added, with a message that names the cause, and the writer must then not
// start.
TEST(MediaWriterTest, OddPictureSizesAreRefused) {
  const int sizes[][2] = {{63, 48}, {64, 49}, {1, 1}, {1281, 719}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
    MediaTestFolder folder;
    std::string error;
    auto writer = CreateMediaWriter(folder.File("odd.mov"),
                                    ContainerFormat::kQuickTimeMovie, &error);
    ASSERT_TRUE(writer) << error;
    EXPECT_EQ(-1, writer->AddH264VideoInput(VideoSettings(size[0], size[1])));
    EXPECT_NE(std::string::npos, writer->error().find("odd picture size"))
        << writer->error();
    EXPECT_FALSE(writer->StartWriting());
    // Neither the creation of the writer nor the refused start may have put a file in the folder.
    EXPECT_TRUE(folder.Names().empty());
  }
}

// The sizes an H.264 input takes: even, and within H.264's highest level,
// so a start can be refused before any file is made.
TEST(MediaWriterTest, CheckH264PictureSizeTable) {
  struct Case {
    int width;
    int height;
    // A part of the message is enough, so some rows give the whole text with the size in it and
    // others only the phrase that tells the reasons apart.
    const char* refusal;  // null: usable
  } const kCases[] = {
      {2, 2, nullptr},
      {1920, 1080, nullptr},
      {8192, 4352, nullptr},  // 139264 macroblocks exactly.
      {4096, 8704, nullptr},
      {16880, 128, nullptr},  // The widest side.
      {853, 480, "odd picture size"},
      {640, 361, "odd picture size"},
      {1, 1, "odd picture size"},
      {0, 480, "invalid H.264 picture size 0x480"},
      {640, -2, "invalid H.264 picture size 640x-2"},
      {8192, 4368, "the picture size 8192x4368 is too large for H.264"},
      {16896, 16, "the picture size 16896x16 is too large for H.264"},
      {16384, 16384, "too large for H.264"},
      {2147483646, 2, "too large for H.264"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message()
                 << "case " << i << ": " << c.width << "x" << c.height);
    std::string reason;
    // The check must return true exactly when the row has no refusal text. The reason is read only
    // for refused sizes.
    EXPECT_EQ(c.refusal == nullptr,
              CheckH264PictureSize(c.width, c.height, &reason));
    if (c.refusal) {
      EXPECT_NE(std::string::npos, reason.find(c.refusal)) << reason;
    }
  }
  // The writer refuses what the check refuses, before opening libx264.
  MediaTestFolder folder;
  std::string error;
  auto writer = CreateMediaWriter(folder.File("huge.mov"),
                                  ContainerFormat::kQuickTimeMovie, &error);
  ASSERT_TRUE(writer) << error;
  // At 4 bytes a pixel this picture takes 1073741824 bytes, which still fits in an int, so the
  // refusal must come from the H.264 limit and not from the size of the memory.
  EXPECT_EQ(-1, writer->AddH264VideoInput(VideoSettings(16384, 16384)));
  EXPECT_NE(std::string::npos, writer->error().find("too large for H.264"))
      << writer->error();
}

// Each case starts from settings that are otherwise usable and spoils one thing, so a refusal can
// be traced to it. Only the presence of an error is asked for, not its wording.
TEST(MediaWriterTest, InvalidVideoSettingsAreRefused) {
  struct Case {
    const char* name;
    // The lambdas below capture nothing, which is what lets them convert to a plain function
    // pointer.
    void (*change)(H264VideoSettings*);
  };
  const Case cases[] = {
      {"no width", [](H264VideoSettings* s) { s->width = 0; }},
      {"negative height", [](H264VideoSettings* s) { s->height = -2; }},
      {"no rate", [](H264VideoSettings* s) { s->frame_rate_numerator = 0; }},
      {"no rate denominator",
       [](H264VideoSettings* s) { s->frame_rate_denominator = 0; }},
      {"no bit rate", [](H264VideoSettings* s) { s->bit_rate = 0; }},
      {"unknown profile",
       [](H264VideoSettings* s) { s->profile = static_cast<H264Profile>(9); }},
      {"more than INT_MAX bytes a picture",
       [](H264VideoSettings* s) {
         // 32768 * 16384 * 4 is 2147483648, one more than INT_MAX.
         s->width = 32768;
         s->height = 16384;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaTestFolder folder;
    std::string error;
    auto writer = CreateMediaWriter(folder.File("bad.mov"),
                                    ContainerFormat::kQuickTimeMovie, &error);
    ASSERT_TRUE(writer) << error;
    H264VideoSettings settings = VideoSettings(64, 48);
    c.change(&settings);
    EXPECT_EQ(-1, writer->AddH264VideoInput(settings));
    EXPECT_FALSE(writer->error().empty());
  }
}

// Appends a zeroed picture of width x height, in a pixel buffer of another
// writer's input of that size, to input 0 of writer at time / 30 seconds.
bool AppendOtherWritersBuffer(MediaWriter* writer,
                              const MediaTestFolder& folder,
                              int width,
                              int height,
                              int64_t time) {
  std::string error;
  // This writer is never started, so it puts no file beside the one under test. It is declared
  // before the buffer and so outlives it, as locals are destroyed in reverse order.
  std::unique_ptr<MediaWriter> other = CreateMediaWriter(
      folder.File("other.mov"), ContainerFormat::kQuickTimeMovie, &error);
  std::unique_ptr<PixelBuffer> buffer;
  if (!other || other->AddH264VideoInput(VideoSettings(width, height)) != 0 ||
      other->CreatePixelBuffer(0, &buffer) != 0 || buffer->Lock() != 0) {
    // The caller expects false from the append, so a plain false for a failed setup would pass for
    // the expected result. Reporting a failure here keeps the two apart.
    ADD_FAILURE() << "no pixel buffer of " << width << "x" << height;
    return false;
  }
  // The whole stride is cleared for every row, so no byte of the buffer is left unset.
  std::memset(buffer->base_address(), 0,
              static_cast<size_t>(buffer->bytes_per_row()) * height);
  return writer->AppendPixelBuffer(0, buffer.get(), MediaTime{time, 30});
}

// A picture of the wrong size, or times that do not increase, end the
// writer; what it had written goes with it.
TEST(MediaWriterTest, BadAppendsFailTheWriterAndLeaveNoFile) {
  struct Case {
    const char* name;
    int width;
    int height;
    int64_t second_time;
    // Straight from memory with these rows' bytes (0: through a pixel
    // buffer); null_pixels hands no memory at all.
    int stride = 0;
    bool null_pixels = false;
  };
  // A good row is 64 * 4 = 256 bytes. A stride of 252 is too short for it, while at width 62 a row
  // needs only 248 bytes, so there the width alone is wrong. A second time of 0 equals the time of
  // the first picture, which shows that equal times are refused as well as falling ones.
  const Case cases[] = {
      {"a picture of another size", 32, 32, 1},
      {"a time that does not increase", 64, 48, 0},
      {"no pixels", 64, 48, 1, 256, true},
      {"rows shorter than the picture's", 64, 48, 1, 252},
      {"memory of another width", 62, 48, 1, 256},
      {"memory of another height", 64, 46, 1, 256},
      {"memory at a time that does not increase", 64, 48, 0, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaTestFolder folder;
    std::string error;
    auto writer = CreateMediaWriter(folder.File("bad.mov"),
                                    ContainerFormat::kQuickTimeMovie, &error);
    ASSERT_TRUE(writer) << error;
    const H264VideoSettings settings = VideoSettings(64, 48);
    ASSERT_EQ(0, writer->AddH264VideoInput(settings));
    ASSERT_TRUE(writer->StartWriting());
    ASSERT_TRUE(AppendFrame(writer.get(), 0,
                            test::MakeSyntheticFrame(64, 48, 0), 64, 48, 0,
                            settings));
    if (c.stride > 0) {
      // Enough for 48 rows of 256 bytes, so no case describes more memory than there is.
      const std::vector<uint8_t> memory(256 * 48, 0);
      EXPECT_FALSE(writer->AppendBgraPicture(
          0, c.null_pixels ? nullptr : memory.data(), c.stride, c.width,
          c.height, MediaTime{c.second_time, 30}));
    } else {
      // A pixel buffer has the size of the input it was made for, so a picture of another size has
      // to come from another writer.
      EXPECT_FALSE(AppendOtherWritersBuffer(writer.get(), folder, c.width,
                                            c.height, c.second_time));
    }
    // The failure is final: the writer takes no more data and cannot be finished, and its
    // temporary file is already gone while the writer still exists.
    EXPECT_EQ(kWriterStatusFailed, writer->status());
    EXPECT_FALSE(writer->error().empty());
    EXPECT_FALSE(writer->ReadyForData(0));
    EXPECT_FALSE(writer->FinishWriting());
    EXPECT_TRUE(folder.Names().empty());
  }
}

// A picture appended straight from the caller's memory, at any stride, is
// the same picture as through a pixel buffer. Widths whose rows are not a
// multiple of 16 bytes, and padding that is not either, take the
// converter's unaligned paths.
//
// libx264 is not bit-reproducible from one encode to the next within a
// process: it reads some heap memory it never wrote (with every allocation
// filled with one value, ASAN_OPTIONS=max_malloc_fill_size=1073741824, two
// encodes are identical byte for byte). Two encodes of the same pictures
// through the same path then decode a few levels apart here and there, well
// under one level on average; a misread row, stride, channel or colour
// matrix moves the average by tens.
constexpr double kEncoderSpread = 1.0;
// Writes the same pictures once through pixel buffers and once from memory, then compares the
// decoded results. Decoded pictures are compared, not file bytes, because two encodes need not
// match exactly.
TEST(MediaWriterTest, BgraPicturesEncodeAsPixelBuffersDo) {
  struct Case {
    int width;
    int height;
    int padding;  // bytes after each row
  };
  // Rows of 64 and 320 pixels take 256 and 1280 bytes, both multiples of 16. Widths 66 and 130
  // give 264 and 520, each 8 bytes over. The padded cases give strides of 300 and 1288, so in the
  // last one the rows are a multiple of 16 bytes long but most do not start on one.
  const Case cases[] = {
      {64, 48, 0},  {66, 50, 0},   {130, 34, 0},
      {66, 50, 36}, {320, 180, 0}, {320, 180, 8},
  };
  constexpr int kFrames = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", "
                                    << c.padding << " bytes of padding");
    MediaTestFolder folder;
    const H264VideoSettings settings = VideoSettings(c.width, c.height);
    const auto frames = SyntheticFrames(c.width, c.height, kFrames);
    const std::string buffered = folder.File("buffered.mov");
    const std::string straight = folder.File("straight.mov");
    ASSERT_TRUE(WriteMovie(buffered, ContainerFormat::kQuickTimeMovie, settings,
                           frames));
    ASSERT_TRUE(WriteMovie(straight, ContainerFormat::kQuickTimeMovie, settings,
                           frames, "", c.padding));
    DecodedVideo expected, actual;
    std::string error;
    ASSERT_TRUE(test::DecodeVideo(buffered, &expected, &error)) << error;
    ASSERT_TRUE(test::DecodeVideo(straight, &actual, &error)) << error;
    ASSERT_EQ(static_cast<size_t>(kFrames), actual.frames.size());
    // Both paths compute times in the same way, so they must agree exactly, unlike the pixels.
    EXPECT_EQ(expected.times, actual.times);
    for (int n = 0; n < kFrames; ++n) {
      ASSERT_EQ(expected.frames[n].size(), actual.frames[n].size());
      int64_t total = 0;
      for (size_t k = 0; k < expected.frames[n].size(); ++k)
        total += std::abs(expected.frames[n][k] - actual.frames[n][k]);
      // The mean runs over all bytes of the picture. For 64 x 48 that is 12288 bytes, so the
      // differences may add up to 12288 at most.
      EXPECT_LE(static_cast<double>(total) / expected.frames[n].size(),
                kEncoderSpread)
          << "picture " << n;
    }
  }
}

// ---- Containers, metadata and sound -----------------------------------------

// The container is the one named, whatever the file's name suggests.
TEST(MediaWriterTest, ContainerIsChosenByNameNotByExtension) {
  struct Case {
    ContainerFormat format;
    const char* name;
    const char* brand;
  };
  // Three names carry an extension that does not fit the container asked for, and the last has
  // none, so a format guessed from the name would give the wrong brand.
  const Case cases[] = {
      {ContainerFormat::kQuickTimeMovie, "video.mp4", "qt  "},
      {ContainerFormat::kAppleM4A, "sound_audio.mp4", "M4A "},
      {ContainerFormat::kMpeg4, "copy.mov", "isom"},
      {ContainerFormat::kQuickTimeMovie, "no_extension", "qt  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaTestFolder folder;
    const std::string path = folder.File(c.name);
    std::string error;
    auto writer = CreateMediaWriter(path, c.format, &error);
    ASSERT_TRUE(writer) << error;
    // Sound alone is written because all three containers take it, which lets one body serve every
    // case.
    AacAudioSettings settings;
    settings.bit_rate = 128000;
    ASSERT_EQ(0, writer->AddAacAudioInput(settings)) << writer->error();
    ASSERT_TRUE(writer->StartWriting()) << writer->error();
    // 4800 frames are a tenth of a second at 48000 Hz.
    const std::vector<int16_t> tone = Tone(4800);
    ASSERT_TRUE(writer->AppendAudioSamples(0, tone.data(), 4800));
    ASSERT_TRUE(writer->FinishWriting()) << writer->error();
    ProbedFile file;
    ASSERT_TRUE(test::ProbeMediaFile(path, &file, &error)) << error;
    EXPECT_EQ(c.brand, file.major_brand);
  }
}

// The comment is set before the start and must come back byte for byte, whichever container holds
// it.
TEST(MediaWriterTest, CommentIsStoredInEveryContainer) {
  struct Case {
    ContainerFormat format;
    std::string comment;
  };
  // The first comment holds quotes, braces and a three-byte UTF-8 character, so escaping or a
  // change of encoding on the way would show. The last checks that an empty comment reads back as
  // empty.
  const Case cases[] = {
      {ContainerFormat::kQuickTimeMovie,
       "{\"document\":\"Intro \xE2\x9C\x93\"}"},
      {ContainerFormat::kAppleM4A, "mixed by the shell"},
      {ContainerFormat::kMpeg4, "plain"},
      {ContainerFormat::kQuickTimeMovie, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    MediaTestFolder folder;
    // The name has no extension, so the container can come only from the format passed in.
    const std::string path = folder.File("commented");
    std::string error;
    auto writer = CreateMediaWriter(path, c.format, &error);
    ASSERT_TRUE(writer) << error;
    AacAudioSettings settings;
    settings.bit_rate = 96000;
    ASSERT_EQ(0, writer->AddAacAudioInput(settings));
    writer->SetMetadataComment(c.comment);
    ASSERT_TRUE(writer->StartWriting()) << writer->error();
    const std::vector<int16_t> tone = Tone(2048);
    ASSERT_TRUE(writer->AppendAudioSamples(0, tone.data(), 2048));
    ASSERT_TRUE(writer->FinishWriting()) << writer->error();
    ProbedFile file;
    ASSERT_TRUE(test::ProbeMediaFile(path, &file, &error)) << error;
    EXPECT_EQ(c.comment, file.comment);
  }
}

// Sound arrives in blocks of any length and keeps its length, level and rate.
TEST(MediaWriterTest, SoundReadsBackAtItsRateLengthAndLevel) {
  struct Case {
    int sample_rate;
    int64_t bit_rate;
  };
  // The samples are appended at 48000 Hz in both cases, so the second also makes the writer
  // convert the rate.
  const Case cases[] = {{48000, 192000}, {44100, 128000}};
  // The lengths fall on both sides of the 1024 frames that an AAC-LC packet holds: 1 and 1023 fill
  // one together, 4410 is no multiple of it, and 96000 spans many in a single call.
  const int blocks[] = {1, 1023, 4410, 96000, 3000};
  int total = 0;
  for (int block : blocks)
    total += block;
  const std::vector<int16_t> tone = Tone(total);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sample_rate << " Hz");
    MediaTestFolder folder;
    const std::string path = folder.File("sound.m4a");
    std::string error;
    auto writer = CreateMediaWriter(path, ContainerFormat::kAppleM4A, &error);
    ASSERT_TRUE(writer) << error;
    AacAudioSettings settings;
    settings.sample_rate = c.sample_rate;
    settings.bit_rate = c.bit_rate;
    ASSERT_EQ(0, writer->AddAacAudioInput(settings)) << writer->error();
    ASSERT_TRUE(writer->StartWriting()) << writer->error();
    int offset = 0;
    for (int block : blocks) {
      // The offset counts frames and the samples are interleaved pairs, hence the doubling. The
      // blocks start at frames 0, 1, 1024, 5434 and 101434 of one continuous tone, so a lost or
      // repeated block changes the length.
      ASSERT_TRUE(writer->AppendAudioSamples(0, &tone[offset * 2], block))
          << writer->error();
      offset += block;
    }
    ASSERT_TRUE(writer->FinishWriting()) << writer->error();

    ProbedFile file;
    ASSERT_TRUE(test::ProbeMediaFile(path, &file, &error)) << error;
    ASSERT_EQ(1u, file.streams.size());
    EXPECT_EQ("aac", file.streams[0].codec_name);
    EXPECT_EQ("LC", file.streams[0].profile_name);
    EXPECT_EQ(c.sample_rate, file.streams[0].sample_rate);
    EXPECT_EQ(2, file.streams[0].channels);
    // The encoder only aims at the bit rate, so a quarter either way is allowed: 144000 to 240000
    // for a request of 192000.
    EXPECT_NEAR(c.bit_rate, file.streams[0].bit_rate, c.bit_rate * 0.25);

    DecodedAudio audio;
    ASSERT_TRUE(test::DecodeAudio(path, &audio, &error)) << error;
    EXPECT_EQ(2, audio.channels);
    // The blocks add up to 104434 frames at 48000 Hz. Encoded at 44100 Hz they should give about
    // 95949 frames, which last the same time.
    const double expected_frames =
        total * static_cast<double>(c.sample_rate) / 48000;
    const double frames = audio.samples.size() / 2.0;
    // The encoder's priming is trimmed by the file's edit list; what stays
    // is at most one encoder frame.
    EXPECT_NEAR(expected_frames, frames, 1024);
    // Away from the ends, both tones keep their level (8000 / sqrt 2).
    const size_t middle = static_cast<size_t>(frames / 2);
    // A tenth of a second holds 44 whole cycles of the left tone and 100 of the right at either
    // rate, so the level does not depend on where in a cycle the measurement starts.
    const size_t span = static_cast<size_t>(c.sample_rate / 10);
    // 8000 divided by the square root of 2 is about 5657, the level of a full sine wave.
    EXPECT_NEAR(5657, ChannelRms(audio.samples, 0, middle, middle + span), 300);
    EXPECT_NEAR(5657, ChannelRms(audio.samples, 1, middle, middle + span), 300);
  }
}

// Packets copied from one file into another come out unchanged.
TEST(MediaWriterTest, PassthroughCopiesPacketsUnchanged) {
  MediaTestFolder folder;
  const std::string source = folder.File("source.mov");
  const H264VideoSettings settings = VideoSettings(64, 48, 30000, 1001);
  ASSERT_TRUE(WriteMovie(source, ContainerFormat::kQuickTimeMovie, settings,
                         SyntheticFrames(64, 48, 12)));
  EncodedStreamFormat format;
  std::vector<EncodedPacket> packets;
  std::string error;
  ASSERT_TRUE(
      test::ReadEncodedStream(source, "video", &format, &packets, &error))
      << error;
  // Each of the 12 pictures must give one packet; the source is checked first so that a fault in
  // it is not blamed on the copy.
  ASSERT_EQ(12u, packets.size());

  const std::string copy = folder.File("copy.mp4");
  auto writer = CreateMediaWriter(copy, ContainerFormat::kMpeg4, &error);
  ASSERT_TRUE(writer) << error;
  // The stream's format comes from the source file and replaces the encoder settings that the
  // other kinds of input take.
  ASSERT_EQ(0, writer->AddPassthroughInput(format)) << writer->error();
  writer->SetMetadataComment("copied");
  ASSERT_TRUE(writer->StartWriting()) << writer->error();
  for (const EncodedPacket& packet : packets)
    ASSERT_TRUE(writer->AppendPacket(0, packet)) << writer->error();
  ASSERT_TRUE(writer->FinishWriting()) << writer->error();

  EncodedStreamFormat copied_format;
  std::vector<EncodedPacket> copied;
  ASSERT_TRUE(
      test::ReadEncodedStream(copy, "video", &copied_format, &copied, &error))
      << error;
  // Checked before the loop, which indexes both lists by the length of the first.
  ASSERT_EQ(packets.size(), copied.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].data, copied[i].data) << "packet " << i;
    EXPECT_EQ(packets[i].key_frame, copied[i].key_frame) << "packet " << i;
    // The same moment, whatever unit each file counts in.
    EXPECT_EQ(packets[i].presentation_time * packets[i].time_base_numerator *
                  copied[i].time_base_denominator,
              copied[i].presentation_time * copied[i].time_base_numerator *
                  packets[i].time_base_denominator)
        << "packet " << i;
  }
  ProbedFile file;
  ASSERT_TRUE(test::ProbeMediaFile(copy, &file, &error)) << error;
  EXPECT_EQ("isom", file.major_brand);
  EXPECT_EQ("copied", file.comment);
  ASSERT_EQ(1u, file.streams.size());
  // The width was never given to this writer directly, so it must have come through the copied
  // format.
  EXPECT_EQ(64, file.streams[0].width);
}

// A format left at its defaults describes no stream, so the input is refused when it is added
// rather than at the start.
TEST(MediaWriterTest, PassthroughRefusesAnEmptyFormat) {
  MediaTestFolder folder;
  std::string error;
  auto writer = CreateMediaWriter(folder.File("copy.mp4"),
                                  ContainerFormat::kMpeg4, &error);
  ASSERT_TRUE(writer) << error;
  EXPECT_EQ(-1, writer->AddPassthroughInput(EncodedStreamFormat()));
  EXPECT_FALSE(writer->error().empty());
}

// ---- Files, paths and ends --------------------------------------------------

// Whatever ends a writer early, neither the file nor its temporary stays.
TEST(MediaWriterTest, UnfinishedWritersLeaveNoFile) {
  struct Case {
    const char* name;
    bool start;
    int frames;
    // Ends the writer: cancel, or let it go.
    bool cancel;
  };
  // The cases pair each way of ending with different amounts of work done, from a writer that
  // never started to one holding encoded pictures.
  const Case cases[] = {
      {"cancelled before the start", false, 0, true},
      {"cancelled after the start", true, 0, true},
      {"cancelled after pictures", true, 5, true},
      {"destroyed after pictures", true, 5, false},
      {"destroyed before the start", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaTestFolder folder;
    std::string error;
    auto writer = CreateMediaWriter(folder.File("left.mov"),
                                    ContainerFormat::kQuickTimeMovie, &error);
    ASSERT_TRUE(writer) << error;
    const H264VideoSettings settings = VideoSettings(64, 48);
    ASSERT_EQ(0, writer->AddH264VideoInput(settings));
    if (c.start) {
      ASSERT_TRUE(writer->StartWriting());
      // While writing, only the hidden temporary file exists.
      ASSERT_EQ(1u, folder.Names().size());
      EXPECT_EQ('.', folder.Names()[0][0]);
    }
    for (int i = 0; i < c.frames; ++i) {
      ASSERT_TRUE(AppendFrame(writer.get(), 0,
                              test::MakeSyntheticFrame(64, 48, i), 64, 48, i,
                              settings));
    }
    if (c.cancel) {
      writer->CancelWriting();
      // Cancelling is a state of its own, distinct from failure, but it too closes the writer to
      // data and to finishing.
      EXPECT_EQ(kWriterStatusCancelled, writer->status());
      EXPECT_FALSE(writer->ReadyForData(0));
      EXPECT_FALSE(writer->FinishWriting());
    }
    // For the cases that do not cancel, this is what ends the writer. The folder is listed only
    // afterwards, so one check serves both endings.
    writer.reset();
    EXPECT_TRUE(folder.Names().empty());
  }
}

// A writer's hidden file is named after its process; the one a killed
// process left goes when the next writer starts in that folder, while the
// files of running writers (or touched a moment ago) stay.
TEST(MediaWriterTest, StartRemovesWhatAKilledWriterLeft) {
  MediaTestFolder folder;
  // The number of a process that is no longer running, so files named after it belong to no living
  // writer.
  const std::string ended = std::to_string(tsq_testing::EndedProcess());
  // The three names differ in what protects them: stale has neither a running process nor a recent
  // change, fresh was changed just now, and living belongs to a running process. Only the first
  // may be removed.
  const std::string stale = ".left.mov.tsq-" + ended + "-0-1.part";
  const std::string fresh = ".left.mov.tsq-" + ended + "-0-2.part";
  // The parent process is certainly another one and is normally running, which makes it a handy
  // owner for a file that must stay.
  const std::string living =
      ".left.mov.tsq-" + std::to_string(getppid()) + "-0-3.part";
  // Each temporary stream closes at the end of its statement, so the content is written before the
  // files are aged below; a later write would make them look recent again.
  for (const std::string& name : {stale, fresh, living})
    std::ofstream(folder.File(name)) << "part";
  for (const std::string& name : {stale, living})
    ASSERT_TRUE(tsq_testing::AgeItem(folder.File(name), 600));
  std::string error;
  auto writer = CreateMediaWriter(folder.File("left.mov"),
                                  ContainerFormat::kQuickTimeMovie, &error);
  ASSERT_TRUE(writer) << error;
  ASSERT_EQ(0, writer->AddH264VideoInput(VideoSettings(64, 48)));
  // Nothing before this call is expected to clean the folder; the hidden file of this writer is
  // also made here.
  ASSERT_TRUE(writer->StartWriting());
  const std::vector<std::string> names = folder.Names();
  // The two files that stay and the writer's own.
  ASSERT_EQ(3u, names.size());
  EXPECT_EQ(0u, std::count(names.begin(), names.end(), stale));
  EXPECT_EQ(1u, std::count(names.begin(), names.end(), fresh));
  EXPECT_EQ(1u, std::count(names.begin(), names.end(), living));
  // The dash after the number keeps a process such as 12 from matching a file of process 123.
  const std::string own = ".left.mov.tsq-" + std::to_string(getpid()) + "-";
  EXPECT_EQ(1, std::count_if(
                   names.begin(), names.end(), [&](const std::string& name) {
                     return name.starts_with(own) && name.ends_with(".part");
                   }));
  writer->CancelWriting();
}

TEST(MediaWriterTest, FailedStartsLeaveNoFile) {
  MediaTestFolder folder;
  std::string error;
  // No input.
  auto writer = CreateMediaWriter(folder.File("empty.mov"),
                                  ContainerFormat::kQuickTimeMovie, &error);
  ASSERT_TRUE(writer) << error;
  // A writer without inputs can be created, but its start fails and puts it in the failed state.
  EXPECT_FALSE(writer->StartWriting());
  EXPECT_EQ(kWriterStatusFailed, writer->status());
  EXPECT_FALSE(writer->error().empty());

  // A folder that does not exist.
  writer = CreateMediaWriter(folder.File("missing/movie.mov"),
                             ContainerFormat::kQuickTimeMovie, &error);
  ASSERT_TRUE(writer) << error;
  ASSERT_EQ(0, writer->AddH264VideoInput(VideoSettings(64, 48)));
  EXPECT_FALSE(writer->StartWriting());
  EXPECT_EQ(kWriterStatusFailed, writer->status());
  EXPECT_NE(std::string::npos, writer->error().find("could not create a file"))
      << writer->error();
  writer.reset();
  // The listing comes after both writers are gone, so it covers the two failed starts.
  EXPECT_TRUE(folder.Names().empty());
}

// Without the option to replace, anything at the path makes the creation itself fail, before any
// input is added.
TEST(MediaWriterTest, ExistingFilesFoldersAndLinksAreNeverReplaced) {
  MediaTestFolder folder;
  const std::string file = folder.File("old.mov");
  std::ofstream(file) << "the user's movie";
  const std::string sub_folder = folder.File("folder.mov");
  ASSERT_TRUE(std::filesystem::create_directory(sub_folder));
  const std::string link = folder.File("link.mov");
  // The link points at nothing, so a check that followed it would find the path free. The link
  // itself has to count as existing.
  ASSERT_EQ(0, symlink(folder.File("nowhere.mov").c_str(), link.c_str()));
  for (const std::string& path : {file, sub_folder, link}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_FALSE(
        CreateMediaWriter(path, ContainerFormat::kQuickTimeMovie, &error));
    EXPECT_NE(std::string::npos, error.find("already exists")) << error;
  }
  std::string error;
  // An empty path names no file and is refused with a reason as well.
  EXPECT_FALSE(CreateMediaWriter("", ContainerFormat::kQuickTimeMovie, &error));
  EXPECT_FALSE(error.empty());

  // Read after all the attempts, so none of them may have emptied or changed the file.
  EXPECT_EQ("the user's movie", tsq_testing::ReadFile(file));
}

// A writer asked to replace a file keeps it whole until the new one is
// complete, whatever ends the writer; it never replaces anything but a
// plain file.
TEST(MediaWriterTest, ReplacingWritersKeepTheOldFileUntilTheEnd) {
  enum End { kFinish, kCancel, kBadAppend, kDestroy };
  struct Case {
    const char* name;
    End end;
    bool replaced;
  };
  const Case cases[] = {
      {"finished", kFinish, true},
      {"cancelled", kCancel, false},
      {"failed", kBadAppend, false},
      {"destroyed unfinished", kDestroy, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaTestFolder folder;
    const std::string path = folder.File("movie.mov");
    std::ofstream(path) << "the old movie";
    std::string error;
    auto writer = CreateMediaWriter(path, ContainerFormat::kQuickTimeMovie,
                                    &error, ExistingFile::kReplaceWhenComplete);
    ASSERT_TRUE(writer) << error;
    const H264VideoSettings settings = VideoSettings(64, 48);
    ASSERT_EQ(0, writer->AddH264VideoInput(settings));
    // The new movie goes to a temporary file, so starting must leave the old one alone, as the
    // read after the first picture confirms.
    ASSERT_TRUE(writer->StartWriting()) << writer->error();
    ASSERT_TRUE(AppendFrame(writer.get(), 0,
                            test::MakeSyntheticFrame(64, 48, 0), 64, 48, 0,
                            settings));
    EXPECT_EQ("the old movie", tsq_testing::ReadFile(path));
    switch (c.end) {
      case kFinish:
        EXPECT_TRUE(writer->FinishWriting()) << writer->error();
        break;
      case kCancel:
        writer->CancelWriting();
        break;
      case kBadAppend:
        // Input 0 takes pictures, so appending sound to it is a fault that fails the writer.
        EXPECT_FALSE(writer->AppendAudioSamples(0, nullptr, 0));
        break;
      // Nothing to do here: the reset after the switch ends the writer while it is still writing.
      case kDestroy:
        break;
    }
    writer.reset();
    // Whichever way the writer ended, one file stands at the path and no temporary file is left
    // beside it.
    EXPECT_EQ(std::vector<std::string>{"movie.mov"}, folder.Names());
    ProbedFile file;
    // The old content is plain text that does not probe as a media file, so the probe's result
    // alone tells which of the two is at the path.
    EXPECT_EQ(c.replaced, test::ProbeMediaFile(path, &file, &error)) << error;
    if (!c.replaced) {
      EXPECT_EQ("the old movie", tsq_testing::ReadFile(path));
    }
  }
}

// The option to replace covers neither links nor folders. The path is checked twice: when the
// writer is created, and again when it finishes.
TEST(MediaWriterTest, ReplacingWritersReplaceOnlyPlainFiles) {
  MediaTestFolder folder;
  std::ofstream(folder.File("target.mov")) << "the user's movie";
  const std::string link = folder.File("link.mov");
  // This link leads to a plain file, so the refusal shows that the link itself is judged and not
  // what it points to.
  ASSERT_EQ(0, symlink(folder.File("target.mov").c_str(), link.c_str()));
  const std::string dangling = folder.File("dangling.mov");
  ASSERT_EQ(0, symlink(folder.File("nowhere.mov").c_str(), dangling.c_str()));
  const std::string sub_folder = folder.File("folder.mov");
  ASSERT_TRUE(std::filesystem::create_directory(sub_folder));
  for (const std::string& path : {link, dangling, sub_folder}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_FALSE(CreateMediaWriter(path, ContainerFormat::kQuickTimeMovie,
                                   &error, ExistingFile::kReplaceWhenComplete));
    EXPECT_NE(std::string::npos, error.find("other than a plain file"))
        << error;
  }

  // Nor what takes the path while the writer works.
  const std::string path = folder.File("raced.mov");
  std::string error;
  auto writer = CreateMediaWriter(path, ContainerFormat::kQuickTimeMovie,
                                  &error, ExistingFile::kReplaceWhenComplete);
  ASSERT_TRUE(writer) << error;
  const H264VideoSettings settings = VideoSettings(64, 48);
  ASSERT_EQ(0, writer->AddH264VideoInput(settings));
  ASSERT_TRUE(writer->StartWriting());
  // The path was free when the writer was created and is taken only after the start, so just the
  // check at the finish can notice it.
  ASSERT_EQ(0, symlink(folder.File("target.mov").c_str(), path.c_str()));
  EXPECT_FALSE(writer->FinishWriting());
  EXPECT_NE(std::string::npos, writer->error().find("appeared")) << error;
  writer.reset();
  // Neither the refused creation through link.mov nor the failed finish through raced.mov may have
  // written through a link to this file.
  EXPECT_EQ("the user's movie",
            tsq_testing::ReadFile(folder.File("target.mov")));
  // The comparison depends on order, so the names are listed alphabetically. The inner parentheses
  // keep the macro from splitting the list at its commas.
  EXPECT_EQ((std::vector<std::string>{"dangling.mov", "folder.mov", "link.mov",
                                      "raced.mov", "target.mov"}),
            folder.Names());
}

// A file that appears at the path while the writer works is kept, and the
// writer fails rather than replace it.
TEST(MediaWriterTest, FileThatAppearsWhileWritingIsKept) {
  MediaTestFolder folder;
  const std::string path = folder.File("raced.mov");
  std::string error;
  auto writer =
      CreateMediaWriter(path, ContainerFormat::kQuickTimeMovie, &error);
  ASSERT_TRUE(writer) << error;
  const H264VideoSettings settings = VideoSettings(64, 48);
  ASSERT_EQ(0, writer->AddH264VideoInput(settings));
  ASSERT_TRUE(writer->StartWriting());
  ASSERT_TRUE(AppendFrame(writer.get(), 0, test::MakeSyntheticFrame(64, 48, 0),
                          64, 48, 0, settings));
  // The stream is a temporary, so the content is complete and the file closed before the writer
  // tries to finish.
  std::ofstream(path) << "written by someone else";
  EXPECT_FALSE(writer->FinishWriting());
  EXPECT_EQ(kWriterStatusFailed, writer->status());
  EXPECT_NE(std::string::npos, writer->error().find("appeared"))
      << writer->error();
  // One name is left: the other file is kept and the writer's temporary is gone.
  EXPECT_EQ(std::vector<std::string>{"raced.mov"}, folder.Names());
  EXPECT_EQ("written by someone else", tsq_testing::ReadFile(path));
}

// Restores the working folder when it goes.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& path) {
    // With a null buffer getcwd allocates one of the right size with malloc, which is why it is
    // released with free. Passing null to free is harmless, so a failed call needs no branch of
    // its own.
    char* old = getcwd(nullptr, 0);
    if (old)
      old_ = old;
    free(old);
    EXPECT_EQ(0, chdir(path.c_str()));
  }
  ~WorkingFolder() { EXPECT_EQ(0, chdir(old_.c_str())); }

 private:
  std::string old_;
};

// A path that reads like an FFmpeg protocol names a file of that name; the
// relative forms are the ones FFmpeg would take as protocols.
TEST(MediaWriterTest, PathsThatLookLikeProtocolsAreFiles) {
  // Opened as given, such names could select FFmpeg's concat, pipe, http, subfile or file
  // protocols, and the movie would go elsewhere or nowhere.
  const char* names[] = {"concat:a.mov|b.mov", "pipe:1", "http:host.mov",
                         "subfile,,start,0,end,0,,:x.mov", "file:movie.mov"};
  MediaTestFolder folder;
  // Declared after the test folder and so destroyed before it: the process leaves the folder
  // before the folder object goes.
  WorkingFolder working(folder.path());
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const H264VideoSettings settings = VideoSettings(64, 48);
    // The bare name is passed as a relative path, so nothing stands in front of the part that
    // looks like a protocol.
    ASSERT_TRUE(WriteMovie(name, ContainerFormat::kQuickTimeMovie, settings,
                           SyntheticFrames(64, 48, 2)));
    ProbedFile file;
    std::string error;
    // Reading through the folder's path shows that the movie landed there under its literal name.
    ASSERT_TRUE(test::ProbeMediaFile(folder.File(name), &file, &error))
        << error;
    EXPECT_EQ("qt  ", file.major_brand);
  }
  // The files of all rounds stay in the folder, so the count also shows that no name was shortened
  // or split into several files.
  EXPECT_EQ(std::size(names), folder.Names().size());
}

TEST(MediaWriterTest, InputsAreAddedOnlyBeforeTheStart) {
  MediaTestFolder folder;
  std::string error;
  auto writer = CreateMediaWriter(folder.File("late.mov"),
                                  ContainerFormat::kQuickTimeMovie, &error);
  ASSERT_TRUE(writer) << error;
  ASSERT_EQ(0, writer->AddH264VideoInput(VideoSettings(64, 48)));
  AacAudioSettings sound;
  sound.bit_rate = 128000;
  // Pictures and sound share one numbering in the order they are added, so the second input is 1
  // although it is the first for sound.
  ASSERT_EQ(1, writer->AddAacAudioInput(sound));
  ASSERT_TRUE(writer->StartWriting());
  // A late input is refused, but the writer keeps working, unlike after the wrong append below.
  EXPECT_EQ(-1, writer->AddAacAudioInput(sound));
  EXPECT_EQ(kWriterStatusWriting, writer->status());
  // An append to an input of the other kind is a fault of the caller.
  const std::vector<int16_t> tone = Tone(100);
  // The samples and their count are valid, so the kind of the input is the only thing wrong with
  // this call.
  EXPECT_FALSE(writer->AppendAudioSamples(0, tone.data(), 100));
  EXPECT_EQ(kWriterStatusFailed, writer->status());
  writer.reset();
  EXPECT_TRUE(folder.Names().empty());
}

TEST(MediaWriterTest, MovieWithPicturesAndSound) {
  MediaTestFolder folder;
  const std::string path = folder.File("both.mov");
  std::string error;
  auto writer =
      CreateMediaWriter(path, ContainerFormat::kQuickTimeMovie, &error);
  ASSERT_TRUE(writer) << error;
  const H264VideoSettings settings = VideoSettings(64, 48);
  ASSERT_EQ(0, writer->AddH264VideoInput(settings));
  AacAudioSettings sound;
  sound.bit_rate = 128000;
  ASSERT_EQ(1, writer->AddAacAudioInput(sound));
  ASSERT_TRUE(writer->StartWriting());
  // 1600 frames at 48000 Hz last 1/30 second, exactly one picture, so the 30 rounds below give one
  // second of each.
  const std::vector<int16_t> tone = Tone(1600);
  // Pictures and sound are appended in turn, which keeps the two inputs level in time throughout
  // the movie.
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(AppendFrame(writer.get(), 0,
                            test::MakeSyntheticFrame(64, 48, i), 64, 48, i,
                            settings));
    ASSERT_TRUE(writer->AppendAudioSamples(1, tone.data(), 1600));
  }
  // Ends the picture input alone: it takes no more data, while the sound input stays ready. The
  // finish that follows works although the sound was never marked.
  ASSERT_TRUE(writer->MarkAsFinished(0));
  EXPECT_FALSE(writer->ReadyForData(0));
  EXPECT_TRUE(writer->ReadyForData(1));
  ASSERT_TRUE(writer->FinishWriting()) << writer->error();
  ProbedFile file;
  ASSERT_TRUE(test::ProbeMediaFile(path, &file, &error)) << error;
  // The streams are expected in the order their inputs were added, pictures first.
  ASSERT_EQ(2u, file.streams.size());
  EXPECT_EQ("h264", file.streams[0].codec_name);
  EXPECT_EQ(30u, file.streams[0].packet_times.size());
  EXPECT_EQ("aac", file.streams[1].codec_name);
}

}  // namespace
}  // namespace tsq_platform::media
