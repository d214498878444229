// Decodes the audio track of a WebM file into the shell's working format.
#ifndef TSQ_SHELL_AUDIO_VIDEO_WEBM_PCM_AUDIO_LOADER_WEBM_H_
#define TSQ_SHELL_AUDIO_VIDEO_WEBM_PCM_AUDIO_LOADER_WEBM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ogg/ogg.h>
#include <opus/opus.h>
#include <opus/opus_multistream.h>
#include <speex/speex_resampler.h>
#include <vorbis/codec.h>

#include "shell/audio_video/common/pcm_audio_loader_interface.h"
#include "shell/audio_video/webm/webm_demuxer.h"

namespace tsq_shell::audio_video {

// Loads Opus or Vorbis audio from a WebM file through the WebM demuxer,
// libopus or libvorbis, and speexdsp where a Vorbis track's rate must become
// 48000 Hz. Opus is always decoded as stereo: libopus mixes a mono track to
// both sides at full level, and a multichannel track (channel mapping family
// 1, up to 7.1) is decoded whole and mixed down with the matrix FFmpeg's
// loader uses, so both loaders give the same loudness. Opus's pre-skip (the
// track's CodecDelay, else the identification header's pre-skip) is dropped,
// so the sound starts at time zero. Vorbis gives the left side from its
// first channel and the right from its second, or from the first for mono.
// Other Opus channel mappings are refused. Every load hands its samples to
// the receiver as each packet is decoded, a Vorbis track at another rate too
// (resampled piece by piece), so a load of any length holds about a
// packet's worth of sound.
//
// Made by the WebM media factory for one load and deleted after it; the
// whole load runs on the calling thread. Each codec seam wraps one library
// call so that a test can make it fail. Codec state lives only for one load.
class PCMAudioLoaderWebM : public PCMAudioLoaderInterface {
 public:
  // Largest Opus frame, in samples per channel: 120 ms at 48 kHz.
  static constexpr int kMaxOpusFrameSize = 5760;

  PCMAudioLoaderWebM();
  PCMAudioLoaderWebM(const PCMAudioLoaderWebM&) = delete;
  PCMAudioLoaderWebM& operator=(const PCMAudioLoaderWebM&) = delete;
  ~PCMAudioLoaderWebM() override;

  bool LoadAudioFile(const char* path,
                     const RationalNumber& start,
                     const RationalNumber& end,
                     PCMAudioSampleReceiverInterface& receiver) override;

  // Splits Vorbis codec private data (three header packets in Xiph lacing)
  // into the identification, comment and setup packets, which point into
  // headers and live as long as it. False when the data is malformed.
  static bool PackageVorbisHeaders(const std::string& headers,
                                   ogg_packet packets[3]);

 protected:
  // A new demuxer, owned by the caller.
  virtual WebMDemuxer* CreateWebMDemuxer();
  // Creates the 48 kHz decoder of the track's channel mapping:
  // opus_decoder_create for stereo output (family 0) or
  // opus_multistream_decoder_create (family 1). Returns libopus's error code.
  virtual int CreateOpusDecoder();
  // Decodes one packet into pcm (room for kMaxOpusFrameSize stereo frames),
  // mixed down to stereo; a null data asks for concealment. Returns the
  // frames decoded or a negative error.
  virtual int OpusDecode(const uint8_t* data, int32_t length, int16_t* pcm);
  virtual int UploadVorbisHeader(vorbis_comment* comment, ogg_packet* packet);
  virtual int InitializeVorbisDSPState();
  virtual int InitializeVorbisBlock();
  // vorbis_synthesis of the feeding packet.
  virtual int SynthesizeVorbisBlock();
  virtual int UploadVorbisBlock();
  virtual int DecodeVorbisPCM(float*** pcm);
  virtual int NotifyVorbisDecoder(int samples);
  // speex_resampler_init from the track's rate to 48 kHz; returns its error.
  virtual int InitializeResampler();
  // speex_resampler_process_interleaved_int; counts are stereo frames.
  virtual int ResamplePCM(const int16_t* in,
                          uint32_t* in_frames,
                          int16_t* out,
                          uint32_t* out_frames);

 private:
  class DecoderAutoDeallocator;

  // Results of decoding one frame.
  enum DecodeResult {
    kDecodeSamples = 0,
    kDecodeError = 1,
    kDecodeNoSamplesYet = 2,
  };

  bool ValidateInputParameters(const char* path,
                               const RationalNumber& start,
                               const RationalNumber& end);
  std::unique_ptr<WebMDemuxer> InitializeDemuxerAndValidateProperties();
  // Positions the demuxer for decoding from seek_ns: current is the first
  // frame to decode, next the one after it, previous the one before it when
  // Vorbis needs it to prime its decoder (else empty). False, logged, when a
  // frame cannot be read.
  bool FindFirstFrame(WebMDemuxer* demuxer,
                      int64_t seek_ns,
                      WebMFrame& previous,
                      WebMFrame& current,
                      WebMFrame& next);
  // current = next, next = the frame after it. False, logged, on a failed
  // read.
  bool MoveToNextFrame(WebMDemuxer* demuxer,
                       WebMFrame& current,
                       WebMFrame& next);
  bool InitializeDecoder(WebMDemuxer* demuxer);
  bool InitializeOpusDecoder(WebMDemuxer* demuxer);
  bool InitializeVorbisDecoder(WebMDemuxer* demuxer);
  // Interleaved stereo samples of one frame into samples (emptied first).
  int DecodeFrame(const WebMFrame& frame, std::vector<int16_t>& samples);
  int DecodeOpusFrame(const WebMFrame& frame, std::vector<int16_t>& samples);
  int DecodeVorbisFrame(const WebMFrame& frame, std::vector<int16_t>& samples);
  bool NeedsResampling() const;
  // Resamples frame_count interleaved stereo frames of the track's rate to
  // 48 kHz in pieces of bounded size, drops the output's lead-in and hands
  // the range's output to the receiver as it comes. False, logged, when the
  // resampler or the receiver fails.
  bool ResampleAndAddSamples(const int16_t* samples,
                             int64_t frame_count,
                             PCMAudioSampleReceiverInterface& receiver);
  void DeallocateDecoder();
  bool IsOpus() const;
  // Where the frame's decoded samples begin on the sound's time line: its
  // block time less the codec delay.
  int64_t SampleStart(const WebMFrame& frame) const;

  // The load in progress.
  std::string path_;
  WebMAudioProperties properties_;
  int64_t duration_ns_ = 0;
  std::string codec_headers_;  // the packets of Vorbis point into it

  OpusDecoder* opus_decoder_ = nullptr;
  OpusMSDecoder* opus_multistream_decoder_ = nullptr;
  int max_opus_frame_size_ = 0;
  std::vector<int16_t> opus_scratch_;
  // The identification header's layout: mapping family, channels, streams,
  // coupled streams and the channel mapping (family 1).
  int opus_family_ = 0;
  int opus_channels_ = 2;
  int opus_streams_ = 1;
  int opus_coupled_streams_ = 1;
  std::vector<unsigned char> opus_mapping_;
  // Family 1: the decoded channels, and each channel's share of the left
  // and the right side.
  std::vector<float> opus_multichannel_;
  std::vector<float> opus_left_gains_;
  std::vector<float> opus_right_gains_;
  // Opus: decoded audio before the first block's time, in nanoseconds.
  int64_t codec_delay_ns_ = 0;

  vorbis_info vorbis_info_ = {};
  vorbis_dsp_state vorbis_dsp_state_ = {};
  vorbis_block vorbis_block_ = {};
  bool vorbis_info_initialized_ = false;
  bool vorbis_dsp_state_initialized_ = false;
  bool vorbis_block_initialized_ = false;
  ogg_packet vorbis_packet_ = {};
  int vorbis_right_channel_ = 0;

  SpeexResamplerState* resampler_ = nullptr;
  // One piece of resampled output.
  std::vector<int16_t> resampled_;
  // Resampled frames still to drop (the lead-in before the range's start),
  // then still to deliver (the rest of the range).
  int64_t resampled_to_skip_ = 0;
  int64_t resampled_to_deliver_ = 0;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_WEBM_PCM_AUDIO_LOADER_WEBM_H_
