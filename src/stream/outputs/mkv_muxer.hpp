// tapestamp's side of the FFmpeg module's Matroska writer: loads the module and owns one file
// being written through it.
#ifndef TAPESTAMP_STREAM_OUTPUTS_MKV_MUXER_HPP_
#define TAPESTAMP_STREAM_OUTPUTS_MKV_MUXER_HPP_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "modules/media_mkv.hpp"

namespace tapestamp {

// A Matroska file being written. Every call after a failure fails at once with the same
// reason; the file's end is written by close() (or, without a report, by the destructor).
class mkv_muxer {
 public:
  // Loads the module and starts the file on `fd` (borrowed, open for writing, seekable).
  // Null with *err set (the module cannot be loaded, the head cannot be written).
  static std::unique_ptr<mkv_muxer> open(int fd, const media_mkv_setup& setup, std::string* err);

  ~mkv_muxer();
  mkv_muxer(const mkv_muxer&) = delete;
  mkv_muxer& operator=(const mkv_muxer&) = delete;

  // Each returns false with the reason in error() once something could not be written.
  bool video(std::int64_t start, std::int64_t duration, const std::uint8_t* data, std::size_t size);
  bool audio(int track, std::int64_t start, std::int64_t duration, const std::int16_t* samples,
             std::size_t frames);
  bool subtitle(std::int64_t start, std::int64_t duration, const char* text);
  bool chapter(std::int64_t start, std::int64_t end, const char* title);
  // Writes the file's end. False with the reason in error().
  bool close();

  const std::string& error() const { return error_; }

 private:
  mkv_muxer(const media_mkv_calls* calls, media_mkv* mkv) : calls_(calls), mkv_(mkv) {}
  bool check(int result);

  const media_mkv_calls* calls_;
  media_mkv* mkv_;  // null once closed
  char message_[256] = "";
  std::string error_;
};

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_OUTPUTS_MKV_MUXER_HPP_
