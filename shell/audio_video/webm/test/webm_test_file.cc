/*
 * Builds small WebM files in memory for tests and encodes PCM into Opus or Vorbis packets to put
 * in them. Byte helpers turn ids, sizes and values into EBML elements, and BuildWebM nests those
 * from the inside out, because an element's size is written ahead of its body. The two encoders
 * return codec setup data, timed blocks and a duration, which AudioOnlyWebM places in a one-track
 * spec for BuildWebM. A finished file can then be altered by locating an element with FindElement
 * and passing that offset to SetElementSize.
 */
#include "shell/audio_video/webm/test/webm_test_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opus/opus.h>
#include <opus/opus_multistream.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

namespace tsq_shell::audio_video::test {

namespace {

// Fills the string from its last byte backwards, so 0x1234 in two bytes gives 12 34. Bits that do
// not fit in the given width are dropped.
std::string BigEndian(uint64_t value, int bytes) {
  std::string out(static_cast<size_t>(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return out;
}

std::string LittleEndian(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return out;
}

// Writes one FF for each whole 255 and then the remainder. The remainder byte is written even when
// it is zero, because a byte below 255 ends the number: 600 gives FF FF 5A and 510 gives FF FF 00.
std::string XiphLacedSize(uint64_t size) {
  std::string out(static_cast<size_t>(size / 255), '\xFF');
  out += static_cast<char>(size % 255);
  return out;
}

// A signed lace size difference: the value plus half the range of its width.
std::string EbmlSignedSize(int64_t value) {
  for (int width = 1; width <= 8; ++width) {
    // The bias is 63 for one byte and 8191 for two. A difference of +10 is stored as 73, which
    // becomes C9 with the width marker. The largest stored value at one byte is 126, so the
    // all-ones pattern reserved for an unknown size is not produced.
    int64_t bias = (int64_t{1} << (7 * width - 1)) - 1;
    if (value >= -bias && value <= bias)
      return EbmlSize(static_cast<uint64_t>(value + bias), width);
  }
  // A difference too large for eight bytes yields no bytes at all.
  return std::string();
}

// Lays out a block as track number, two-byte relative time, flags, optional lacing table and then
// the frame data. The flags passed in carry only the key bit; the lacing bits are added here when
// there is more than one frame.
std::string EncodeBlockBody(const TestBlock& block,
                            int16_t relative,
                            uint8_t flags,
                            bool xiph) {
  std::string body = EbmlSize(block.track);
  body += BigEndian(static_cast<uint16_t>(relative), 2);
  if (block.frames.size() > 1) {
    flags |= xiph ? 0x02 : 0x06;
    body += static_cast<char>(flags);
    // The count is stored minus one in a single byte, so a block can hold at most 256 frames.
    body += static_cast<char>(block.frames.size() - 1);
    // The last frame's size is left out, since a reader gets it from what remains of the block.
    // With EBML lacing the first size is absolute and later ones are differences: frames of 100,
    // 110 and 105 bytes store E4 for 100 and C9 for +10, and nothing for 105.
    for (size_t i = 0; i + 1 < block.frames.size(); ++i) {
      if (xiph) {
        body += XiphLacedSize(block.frames[i].size());
      } else if (i == 0) {
        body += EbmlSize(block.frames[0].size());
      } else {
        body +=
            EbmlSignedSize(static_cast<int64_t>(block.frames[i].size()) -
                           static_cast<int64_t>(block.frames[i - 1].size()));
      }
    }
  } else {
    body += static_cast<char>(flags);
  }
  for (const std::string& frame : block.frames)
    body += frame;
  return body;
}

// Optional fields that are zero or empty are left out rather than written as zero, so a test can
// produce a track that lacks them. Number, UID and type are written regardless.
std::string TrackEntry(const TestTrack& track) {
  std::string body = EbmlUnsigned(0xD7, track.number);
  // The UID is derived from the track number, so track 1 gets 1007 and tracks with different
  // numbers get different UIDs.
  body += EbmlUnsigned(0x73C5, track.number * 1000 + 7);
  body += EbmlUnsigned(0x83, track.type);
  if (!track.codec_id.empty())
    body += EbmlString(0x86, track.codec_id);
  if (!track.codec_private.empty())
    body += EbmlElement(kEbmlIdCodecPrivate, track.codec_private);
  std::string audio;
  if (track.sampling_rate > 0)
    audio += EbmlFloat(0xB5, track.sampling_rate);
  if (track.channels > 0)
    audio += EbmlUnsigned(0x9F, track.channels);
  if (track.bit_depth > 0)
    audio += EbmlUnsigned(0x6264, track.bit_depth);
  // The audio and video parents are written only if they have at least one child.
  if (!audio.empty())
    body += EbmlElement(0xE1, audio);
  std::string video;
  if (track.pixel_width > 0)
    video += EbmlUnsigned(0xB0, track.pixel_width);
  if (track.pixel_height > 0)
    video += EbmlUnsigned(0xBA, track.pixel_height);
  if (track.display_width > 0)
    video += EbmlUnsigned(0x54B0, track.display_width);
  if (track.display_height > 0)
    video += EbmlUnsigned(0x54BA, track.display_height);
  if (track.frame_rate != 0)
    video += EbmlFloat(0x2383E3, track.frame_rate);
  if (!video.empty())
    body += EbmlElement(0xE0, video);
  return EbmlElement(kEbmlIdTrackEntry, body);
}

}  // namespace

std::string EbmlId(uint32_t id) {
  // Ids are given with their width marker already included, so the value alone decides the byte
  // count: 0xD7 takes one byte, 0x73C5 two and 0x2AD7B1 three.
  int bytes = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
  return BigEndian(id, bytes);
}

// A width of 0 picks the shortest encoding; otherwise the caller must pass 1 to 8 and a value that
// fits, as the marker is simply merged into the first byte.
std::string EbmlSize(uint64_t value, int width) {
  if (width == 0) {
    width = 1;
    // The minus one keeps all-ones free for "unknown": 126 fits in one byte as FE, but 127 moves
    // to two bytes as 40 7F.
    while (width < 8 && value >= (uint64_t{1} << (7 * width)) - 1)
      ++width;
  }
  std::string out = BigEndian(value, width);
  out[0] =
      static_cast<char>(static_cast<uint8_t>(out[0]) | (0x80 >> (width - 1)));
  return out;
}

std::string EbmlUnknownSize() {
  return std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
}

std::string EbmlElement(uint32_t id, const std::string& body) {
  return EbmlId(id) + EbmlSize(body.size()) + body;
}

std::string EbmlUnsigned(uint32_t id, uint64_t value) {
  // Starting at one byte means zero is still written as a single 00 rather than as an empty body.
  int bytes = 1;
  while (bytes < 8 && (value >> (8 * bytes)) != 0)
    ++bytes;
  return EbmlElement(id, BigEndian(value, bytes));
}

std::string EbmlFloat(uint32_t id, double value) {
  uint64_t bits;
  // Copies the bit pattern, as EBML stores floats as big-endian IEEE values; the eight-byte form
  // is used throughout.
  memcpy(&bits, &value, sizeof(bits));
  return EbmlElement(id, BigEndian(bits, 8));
}

std::string EbmlString(uint32_t id, const std::string& value) {
  return EbmlElement(id, value);
}

std::string BuildWebM(const TestFileSpec& spec) {
  std::string header = EbmlUnsigned(0x4286, 1) + EbmlUnsigned(0x42F7, 1) +
                       EbmlUnsigned(0x42F2, 4) + EbmlUnsigned(0x42F3, 8) +
                       EbmlString(0x4282, spec.doc_type) +
                       EbmlUnsigned(0x4287, 4) + EbmlUnsigned(0x4285, 2);
  std::string file = EbmlElement(kEbmlIdEbml, header);

  std::string info = EbmlUnsigned(0x2AD7B1, spec.timecode_scale);
  // A negative duration leaves the element out, while zero is written.
  if (spec.duration >= 0)
    info += EbmlFloat(0x4489, spec.duration);
  info += EbmlString(0x4D80, "tsq-test") + EbmlString(0x5741, "tsq-test");
  std::string segment = EbmlElement(kEbmlIdInfo, info);
  std::string tracks;
  for (const TestTrack& track : spec.tracks)
    tracks += TrackEntry(track);
  segment += EbmlElement(kEbmlIdTracks, tracks);

  std::string cluster;
  int64_t cluster_time = 0;
  // Clusters are buffered because their size is known only once the last block is in. An open
  // cluster holds at least its timecode, so an empty buffer means none is open and the call does
  // nothing.
  auto close_cluster = [&] {
    if (cluster.empty())
      return;
    segment += EbmlId(kEbmlIdCluster) +
               (spec.live ? EbmlUnknownSize() : EbmlSize(cluster.size())) +
               cluster;
    cluster.clear();
  };
  for (const TestBlock& block : spec.blocks) {
    // A new cluster starts at the first block, when the span is reached, or when time runs
    // backwards. With a span of 1000, blocks at 0 and 500 share a cluster and one at 1000 opens
    // the next.
    if (cluster.empty() || block.time - cluster_time >= spec.cluster_span ||
        block.time < cluster_time) {
      close_cluster();
      cluster_time = block.time;
      cluster = EbmlUnsigned(0xE7, static_cast<uint64_t>(cluster_time));
    }
    // The offset is signed 16-bit, so a span above 32768 could let it wrap.
    int16_t relative = static_cast<int16_t>(block.time - cluster_time);
    if (spec.block_groups) {
      std::string group = EbmlElement(
          0xA1, EncodeBlockBody(block, relative, 0, spec.xiph_lacing));
      // A block inside a group has no key flag; the presence of a reference is what marks it as
      // not a key frame.
      if (!block.key)
        group += EbmlUnsigned(0xFB, 0x7F);  // refers to an earlier block
      cluster += EbmlElement(0xA0, group);
    } else {
      cluster += EbmlElement(
          0xA3, EncodeBlockBody(block, relative, block.key ? 0x80 : 0,
                                spec.xiph_lacing));
    }
  }
  // The loop closes a cluster only when the next one begins, so the last must be closed here or
  // its blocks would be lost.
  close_cluster();

  file += EbmlId(kEbmlIdSegment) +
          (spec.live ? EbmlUnknownSize() : EbmlSize(segment.size())) + segment;
  return file;
}

// Compares raw bytes instead of parsing, so the result is the first place the id's bytes occur, in
// a payload too, or npos if there is none.
size_t FindElement(const std::string& file, uint32_t id) {
  return file.find(EbmlId(id));
}

// The offset must be that of the id's first byte. Only the size field changes; the body stays as
// it was, so the declared and real sizes can be made to disagree.
void SetElementSize(std::string& file, size_t offset, uint64_t size) {
  // The id's width comes from its first byte's leading zeros.
  uint8_t first = static_cast<uint8_t>(file[offset]);
  int id_width = 1;
  while (id_width < 4 && !(first & (0x80 >> (id_width - 1))))
    ++id_width;
  size_t position = offset + static_cast<size_t>(id_width);
  uint8_t size_first = static_cast<uint8_t>(file[position]);
  int width = 1;
  while (width < 8 && !(size_first & (0x80 >> (width - 1))))
    ++width;
  // All ones would mean "unknown": the largest known size is one less.
  uint64_t largest = (uint64_t{1} << (7 * width)) - 2;
  // Keeping the field's width leaves every later offset valid. A one-byte field asked to hold 1000
  // is capped at 126.
  file.replace(position, static_cast<size_t>(width),
               EbmlSize(std::min(size, largest), width));
}

// Takes interleaved 48 kHz samples and a frame size counted per channel, which must be a length
// Opus accepts, such as 960 for 20 ms. If the encoder cannot be created, the result is returned
// without blocks or setup data.
EncodedAudio EncodeOpus(const std::vector<int16_t>& pcm,
                        int channels,
                        int frame_size) {
  EncodedAudio out;
  int error = 0;
  OpusEncoder* encoder = nullptr;
  OpusMSEncoder* surround = nullptr;
  int streams = 1;
  int coupled = channels > 1 ? 1 : 0;
  unsigned char mapping[8] = {};
  int lookahead = 0;
  // The plain encoder handles only mono and stereo. For more channels the surround encoder fills
  // in the stream counts and channel mapping that the header below needs; the mapping array has
  // room for eight channels.
  if (channels > 2) {
    surround = opus_multistream_surround_encoder_create(
        48000, channels, 1, &streams, &coupled, mapping, OPUS_APPLICATION_AUDIO,
        &error);
    if (!surround)
      return out;
    opus_multistream_encoder_ctl(surround, OPUS_SET_BITRATE(64000 * channels));
    opus_multistream_encoder_ctl(surround, OPUS_GET_LOOKAHEAD(&lookahead));
  } else {
    encoder =
        opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, &error);
    if (!encoder)
      return out;
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(64000 * channels));
    opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead));
  }
  out.delay = lookahead;
  // The OpusHead fields are little-endian, unlike the EBML around them. The look-ahead goes in as
  // the pre-skip, telling the decoder how many samples to drop at the start. This part is 19
  // bytes, and the surround form adds two counts and one mapping byte per channel.
  out.codec_private = std::string("OpusHead") + '\x01' +
                      static_cast<char>(channels) +
                      LittleEndian(static_cast<uint64_t>(lookahead), 2) +
                      LittleEndian(48000, 4) + LittleEndian(0, 2) +
                      static_cast<char>(surround ? 1 : 0);
  if (surround) {
    out.codec_private += static_cast<char>(streams);
    out.codec_private += static_cast<char>(coupled);
    out.codec_private.append(reinterpret_cast<const char*>(mapping),
                             static_cast<size_t>(channels));
  }

  const size_t frame_values = static_cast<size_t>(frame_size * channels);
  const size_t total_frames = pcm.size() / static_cast<size_t>(channels);
  // The decoder gives the look-ahead first, so the encoder is fed that much
  // silence after the sound to bring out its end.
  const size_t fed_frames = total_frames + static_cast<size_t>(lookahead);
  std::vector<int16_t> block(frame_values);
  unsigned char packet[4000];
  // With 48000 frames of sound, a look-ahead of 312 and a frame size of 960, 48312 frames are fed,
  // which takes 51 packets; the last holds only silence.
  for (size_t start = 0, index = 0; start < fed_frames;
       start += static_cast<size_t>(frame_size), ++index) {
    // Clearing first pads a short final chunk with silence instead of leftovers from the previous
    // one.
    std::fill(block.begin(), block.end(), 0);
    const size_t first = start * static_cast<size_t>(channels);
    const size_t values =
        first < pcm.size() ? std::min(frame_values, pcm.size() - first) : 0;
    std::copy(pcm.begin() + static_cast<ptrdiff_t>(first),
              pcm.begin() + static_cast<ptrdiff_t>(first + values),
              block.begin());
    const int bytes =
        surround ? opus_multistream_encode(surround, block.data(), frame_size,
                                           packet, sizeof(packet))
                 : opus_encode(encoder, block.data(), frame_size, packet,
                               sizeof(packet));
    if (bytes <= 0)
      break;
    TestBlock entry;
    // There are 48 samples per millisecond, so a start of 960 becomes 20.
    entry.time = std::llround(static_cast<double>(start) / 48.0);
    entry.frames.emplace_back(reinterpret_cast<char*>(packet),
                              static_cast<size_t>(bytes));
    out.blocks.push_back(std::move(entry));
  }
  if (surround)
    opus_multistream_encoder_destroy(surround);
  else
    opus_encoder_destroy(encoder);
  // Counts only the real sound, not the silence fed after it.
  out.duration_ms = std::llround(static_cast<double>(total_frames) / 48.0);
  return out;
}

// Takes interleaved samples at the given rate. If the library rejects the channel and rate
// combination, the result comes back without blocks.
EncodedAudio EncodeVorbis(const std::vector<int16_t>& pcm,
                          int channels,
                          int rate) {
  EncodedAudio out;
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, channels, rate, 0.4f) != 0) {
    vorbis_info_clear(&info);
    return out;
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_comment_add_tag(&comment, "ENCODER", "tsq-test");
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_packet headers[3];
  vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1],
                            &headers[2]);
  // The first byte is the number of header packets minus one. Only the first two lengths are
  // stored, as the third packet fills the rest.
  out.codec_private = std::string(1, '\x02') +
                      XiphLacedSize(static_cast<uint64_t>(headers[0].bytes)) +
                      XiphLacedSize(static_cast<uint64_t>(headers[1].bytes));
  for (const ogg_packet& header : headers) {
    out.codec_private.append(reinterpret_cast<const char*>(header.packet),
                             static_cast<size_t>(header.bytes));
  }

  const size_t total_frames = pcm.size() / static_cast<size_t>(channels);
  int64_t previous_granule = 0;
  // Collects every packet the library has ready; called after each write. A granule position marks
  // where a packet ends, so each block is timed by the end of the packet before it: at 44100 Hz a
  // previous position of 44100 gives 1000 ms. A negative position means none is known, and the
  // last one is kept.
  auto drain = [&] {
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
        TestBlock entry;
        entry.time =
            std::llround(static_cast<double>(previous_granule) * 1000.0 / rate);
        entry.frames.emplace_back(reinterpret_cast<char*>(packet.packet),
                                  static_cast<size_t>(packet.bytes));
        out.blocks.push_back(std::move(entry));
        if (packet.granulepos >= 0)
          previous_granule = packet.granulepos;
      }
    }
  };
  constexpr size_t kChunk = 4096;
  for (size_t start = 0; start < total_frames; start += kChunk) {
    size_t count = std::min(kChunk, total_frames - start);
    // The library wants one float array per channel, so the interleaved samples are split and
    // scaled to between -1 and just under 1.
    float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(count));
    for (size_t i = 0; i < count; ++i) {
      for (int c = 0; c < channels; ++c) {
        buffer[c][i] = pcm[(start + i) * static_cast<size_t>(channels) +
                           static_cast<size_t>(c)] /
                       32768.0f;
      }
    }
    vorbis_analysis_wrote(&dsp, static_cast<int>(count));
    drain();
  }
  // Writing zero samples signals the end of the stream; without it the last sound would stay
  // inside the encoder.
  vorbis_analysis_wrote(&dsp, 0);
  drain();

  // Cleared in the reverse order of setup, with info last because the analysis state refers to it.
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  out.duration_ms =
      std::llround(static_cast<double>(total_frames) * 1000.0 / rate);
  return out;
}

// Neither this function nor the encoders set a track number, so the track and its blocks both rely
// on their default values agreeing.
std::string AudioOnlyWebM(const EncodedAudio& audio,
                          const std::string& codec_id,
                          double rate,
                          int channels) {
  TestFileSpec spec;
  TestTrack track;
  track.codec_id = codec_id;
  track.codec_private = audio.codec_private;
  track.sampling_rate = rate;
  track.channels = static_cast<uint64_t>(channels);
  spec.tracks.push_back(track);
  spec.blocks = audio.blocks;
  spec.duration = static_cast<double>(audio.duration_ms);
  return BuildWebM(spec);
}

}  // namespace tsq_shell::audio_video::test
