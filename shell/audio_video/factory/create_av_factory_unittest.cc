/*
 * Tests which concrete factory a path selects and which concrete products each factory makes,
 * using dynamic_cast because the factories return base pointers. Products come back raw, so each
 * is put in a unique_ptr at once unless null is expected. Where a call takes the file manager,
 * HasOneRef shows whether the reference was kept or given back. The paths only serve to choose a
 * factory, so they need not exist.
 */
#include "shell/audio_video/factory/create_av_factory.h"

#include <string>

#include <gtest/gtest.h>

#include "shell/audio_video/common/audio_properties_interface.h"
#include "shell/audio_video/common/pcm_audio_loader_interface.h"
#include "shell/audio_video/common/video_properties_interface.h"
#include "shell/audio_video/encoding/encoding_frame_queue.h"
#include "shell/audio_video/encoding/video_encoder.h"
#include "shell/audio_video/factory/av_factory_ffmpeg.h"
#include "shell/audio_video/factory/av_factory_webm.h"
#include "shell/audio_video/media_io/aac_audio_exporter.h"
#include "shell/audio_video/media_io/audio_properties.h"
#include "shell/audio_video/media_io/pcm_audio_loader.h"
#include "shell/audio_video/media_io/video_exporter.h"
#include "shell/audio_video/media_io/video_transcoder.h"
#include "shell/audio_video/media_io/video_properties.h"
#include "shell/audio_video/webm/audio_properties_webm.h"
#include "shell/audio_video/webm/pcm_audio_loader_webm.h"
#include "shell/audio_video/webm/video_properties_webm.h"
#include "shell/core/test/fake_file_io_manager.h"

namespace tsq_shell::audio_video {
namespace {

TEST(CreateAvFactoryTest, ReadersOfWebMFilesComeFromTheWebMFactory) {
  struct Case {
    const char* path;
    bool webm;
  };
  // The ending must close the whole path. ".webm" matches with no stem before it, while
  // "/movies/webm" lacks the dot, "/movies.webm/clip.m4a" has the ending on a folder, and a
  // trailing space pushes it away from the end.
  const Case cases[] = {
      {"/movies/clip.webm", true},
      {"/movies/CLIP.WEBM", true},
      {"/movies/clip.WebM", true},
      {".webm", true},
      {"/movies/clip.webm.mov", false},
      {"/movies/clip.mov", false},
      {"/movies/webm", false},
      {"/movies.webm/clip.m4a", false},
      {"/movies/clip.webm ", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    std::unique_ptr<AvFactory> factory = CreateAvFactoryForReading(c.path);
    ASSERT_TRUE(factory);
    // Checking both casts pins the exact choice: a third kind of factory would fail the second
    // check even where the first one passes.
    EXPECT_EQ(c.webm, dynamic_cast<AvFactoryWebM*>(factory.get()) != nullptr);
    EXPECT_EQ(!c.webm,
              dynamic_cast<AvFactoryFFmpeg*>(factory.get()) != nullptr);
  }
  // The temporary factory lives until the end of the full expression, so the cast sees a live
  // object.
  EXPECT_TRUE(dynamic_cast<AvFactoryFFmpeg*>(CreateAvFactory().get()));
}

TEST(CreateAvFactoryTest, ThePlatformFactoryMakesTheWriters) {
  scoped_refptr<file_io::FileIOManagerBase> files =
      new file_io::test::StatOnlyFileIOManager();
  // Declared before the encoders that borrow it, so it is destroyed after them even if an ASSERT
  // leaves the test early.
  EncodingFrameQueue queue(20);
  std::unique_ptr<AvFactory> factory = CreateAvFactory();

  std::unique_ptr<VideoEncoderBase> first(
      factory->CreateVideoEncoder(files, &queue, 500000));
  std::unique_ptr<VideoEncoderBase> second(
      factory->CreateVideoEncoder(files, &queue, 500001));
  // ASSERT rather than EXPECT, because video_id() is called through both pointers below and a null
  // would crash the test.
  ASSERT_TRUE(dynamic_cast<VideoEncoder*>(first.get()));
  ASSERT_TRUE(dynamic_cast<VideoEncoder*>(second.get()));
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(500000, first->video_id());
  EXPECT_EQ(500001, second->video_id());
  // The encoders hold the file manager until they go.
  EXPECT_FALSE(files->HasOneRef());
  // Both encoders have to go before the count can fall back to one, the reference held by files
  // itself.
  first.reset();
  second.reset();
  EXPECT_TRUE(files->HasOneRef());

  std::unique_ptr<AACAudioExporterBase> exporter(
      factory->CreateAACAudioExporter());
  std::unique_ptr<AACAudioExporterBase> other(
      factory->CreateAACAudioExporter());
  EXPECT_TRUE(dynamic_cast<AACAudioExporter*>(exporter.get()));
  EXPECT_TRUE(dynamic_cast<AACAudioExporter*>(other.get()));
  EXPECT_NE(exporter.get(), other.get());

  std::unique_ptr<VideoExporterInterface> movie_exporter(
      factory->CreateVideoExporter());
  EXPECT_TRUE(dynamic_cast<VideoExporter*>(movie_exporter.get()));

  // Transcoders hold the file manager until they go.
  std::unique_ptr<VideoTranscoderBase> transcoder(
      factory->CreateVideoTranscoder(files));
  EXPECT_TRUE(dynamic_cast<VideoTranscoder*>(transcoder.get()));
  // The encoders were released above, so the extra reference seen here can only be the
  // transcoder's.
  EXPECT_FALSE(files->HasOneRef());
  transcoder.reset();
  EXPECT_TRUE(files->HasOneRef());
}

TEST(CreateAvFactoryTest, ThePlatformFactoryMakesTheOtherReaders) {
  std::unique_ptr<AvFactory> factory =
      CreateAvFactoryForReading("/clips/a.m4a");
  // The second round shows that the factory still works after its first products were destroyed.
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<AudioPropertiesInterface> audio(
        factory->CreateAudioProperties());
    std::unique_ptr<VideoPropertiesInterface> video(
        factory->CreateVideoProperties());
    std::unique_ptr<PCMAudioLoaderInterface> loader(
        factory->CreatePCMAudioLoader());
    EXPECT_TRUE(dynamic_cast<AudioProperties*>(audio.get()));
    EXPECT_TRUE(dynamic_cast<VideoProperties*>(video.get()));
    EXPECT_TRUE(dynamic_cast<PCMAudioLoader*>(loader.get()));
    // Each call makes a new object.
    std::unique_ptr<PCMAudioLoaderInterface> second_loader(
        factory->CreatePCMAudioLoader());
    // Both loaders are alive at this point, so different addresses prove two objects; a freed
    // loader's address could have been reused.
    EXPECT_NE(loader.get(), second_loader.get());
  }
}

TEST(CreateAvFactoryTest, TheWebMFactoryMakesReadersOnly) {
  scoped_refptr<file_io::FileIOManagerBase> files =
      new file_io::test::StatOnlyFileIOManager();
  EncodingFrameQueue queue(20);
  std::unique_ptr<AvFactory> factory =
      CreateAvFactoryForReading("/clips/a.webm");

  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<AudioPropertiesInterface> audio(
        factory->CreateAudioProperties());
    std::unique_ptr<VideoPropertiesInterface> video(
        factory->CreateVideoProperties());
    std::unique_ptr<PCMAudioLoaderInterface> loader(
        factory->CreatePCMAudioLoader());
    EXPECT_TRUE(dynamic_cast<AudioPropertiesWebM*>(audio.get()));
    EXPECT_TRUE(dynamic_cast<VideoPropertiesWebM*>(video.get()));
    EXPECT_TRUE(dynamic_cast<PCMAudioLoaderWebM*>(loader.get()));
    // Each call makes a new object.
    std::unique_ptr<PCMAudioLoaderInterface> second_loader(
        factory->CreatePCMAudioLoader());
    EXPECT_NE(loader.get(), second_loader.get());
  }

  // The arguments are as valid as those the platform factory accepts, so null comes from the
  // factory and not from bad input.
  EXPECT_EQ(nullptr, factory->CreateVideoEncoder(files, &queue, 500000));
  EXPECT_EQ(nullptr, factory->CreateVideoTranscoder(files));
  // The references it was handed are dropped again.
  EXPECT_TRUE(files->HasOneRef());
  EXPECT_EQ(nullptr, factory->CreateAACAudioExporter());
  EXPECT_EQ(nullptr, factory->CreateVideoExporter());
}

}  // namespace
}  // namespace tsq_shell::audio_video
