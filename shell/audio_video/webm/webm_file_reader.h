// The byte source of the WebM demuxer: one local file, read both as a stream
// (for libwebm's parser) and at absolute positions (for frame data).
#ifndef TSQ_SHELL_AUDIO_VIDEO_WEBM_WEBM_FILE_READER_H_
#define TSQ_SHELL_AUDIO_VIDEO_WEBM_WEBM_FILE_READER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include <webm/reader.h>
#include <webm/status.h>

namespace tsq_shell::audio_video {

// Reads a regular file through a buffer. The size is taken when the file is
// opened, and nothing past it is ever read, so a file that grows while it is
// read looks as it was; one that shrinks reads as ended. Owned by one
// demuxer and used on its thread only.
class WebMFileReader : public webm::Reader {
 public:
  WebMFileReader();
  WebMFileReader(const WebMFileReader&) = delete;
  WebMFileReader& operator=(const WebMFileReader&) = delete;
  ~WebMFileReader() override;

  // Opens path for reading and rewinds to its start. Only a regular file
  // opens: a pipe, a device or a folder would block or never end. False when
  // the file cannot be opened; a reader that was open is closed first.
  bool Open(const char* path);
  bool is_open() const { return fd_ >= 0; }
  // The file's size when it was opened.
  uint64_t size() const { return size_; }

  // Moves the stream position to position (at most the size).
  void Rewind(uint64_t position);

  // Copies size bytes from position into buffer. False when any of them lies
  // past the end or cannot be read; the buffer's content is then undefined.
  bool ReadAt(uint64_t position, uint64_t size, uint8_t* buffer);

  // webm::Reader: the stream the parser consumes.
  webm::Status Read(std::size_t num_to_read,
                    std::uint8_t* buffer,
                    std::uint64_t* num_actually_read) override;
  webm::Status Skip(std::uint64_t num_to_skip,
                    std::uint64_t* num_actually_skipped) override;
  std::uint64_t Position() const override { return position_; }

 private:
  void Close();
  // Fills the buffer from the stream position. False at the end of the file
  // or on a read error.
  bool Refill();

  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  // Bytes [buffer_start_, buffer_start_ + buffer_length_) of the file.
  std::vector<uint8_t> buffer_;
  uint64_t buffer_start_ = 0;
  size_t buffer_length_ = 0;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_WEBM_WEBM_FILE_READER_H_
