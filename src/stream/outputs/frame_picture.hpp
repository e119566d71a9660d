// The picture of one DV frame, small and as a JPEG file: libdv decodes the frame here, the
// picture module (tapestamp-picture.so) scales and encodes it.
#ifndef TAPESTAMP_STREAM_OUTPUTS_FRAME_PICTURE_HPP_
#define TAPESTAMP_STREAM_OUTPUTS_FRAME_PICTURE_HPP_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream/reading/dv_decoder.hpp"
#include "stream/reading/unique_fd.hpp"

namespace tapestamp {

struct picture_module;
struct picture_encoder;

// Anonymous memory shared with the child processes forked while it exists: what a child
// writes there, this process reads.
class shared_pages {
 public:
  // Maps `size` bytes; mapped() tells whether that worked.
  static shared_pages map(std::size_t size);

  shared_pages() = default;
  shared_pages(shared_pages&& other) noexcept;
  shared_pages& operator=(shared_pages&& other) noexcept;
  shared_pages(const shared_pages&) = delete;
  shared_pages& operator=(const shared_pages&) = delete;
  ~shared_pages();

  bool mapped() const { return base_ != nullptr; }
  std::uint8_t* data() const { return base_; }
  std::size_t size() const { return size_; }

 private:
  shared_pages(std::uint8_t* base, std::size_t size) : base_(base), size_(size) {}

  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
};

// libdv reads the bits of a video segment a 32-bit word ahead, and on a damaged segment it
// reads past the segment's end: on a damaged last block it decodes on until a code ends it,
// mostly within 35 bytes past the frame's end when zero bytes follow. A frame given to
// frame_picture_maker::make is followed by this many bytes it may read, zero in the contact
// sheet's copies. (Some damage leads libdv much further, and to write past its own blocks:
// that is why the decode runs in a process of its own, see make.)
inline constexpr std::size_t picture_frame_padding = 256;

struct frame_picture {
  bool made = false;               // false: the frame does not decode
  int width = 0;                   // of the JPEG
  int height = 0;                  // width at the frame's display aspect
  bool wide = false;               // the frame is 16:9, else 4:3
  std::vector<std::uint8_t> jpeg;  // the file
};

// One decoder and one encoder; a maker is used by one thread at a time.
class frame_picture_maker {
 public:
  // Loads the picture module the first time. Returns null with *err set to the reason.
  static std::unique_ptr<frame_picture_maker> open(std::string* err);

  ~frame_picture_maker();
  frame_picture_maker(const frame_picture_maker&) = delete;
  frame_picture_maker& operator=(const frame_picture_maker&) = delete;

  // The picture of the frame at the start of `bytes`, `width` pixels wide and as high as its
  // display aspect (4:3 or 16:9) asks. `bytes` is a copy of the whole frame, whose audio packs
  // the maker may change, followed by picture_frame_padding more bytes; `size` counts both.
  // A frame whose video blocks are mostly not marked as video, or that libdv refuses, gives a
  // picture not made. libdv decodes the picture in a process of its own (forked for the
  // first picture, and again after one that failed), into memory shared with it, so that a
  // frame whose damage makes libdv fault, or decode for longer than any frame takes, costs
  // that picture only: it is not made.
  frame_picture make(std::uint8_t* bytes, std::size_t size, int width);

 private:
  frame_picture_maker(const picture_module* module, picture_encoder* encoder, dv_decoder_ptr dv,
                      shared_pages shared);

  // libdv's decode of the frame of `size` bytes (its padding counted) at `bytes` by the
  // decoding process, into the picture in shared_; false when it failed.
  bool decode_apart(const std::uint8_t* bytes, std::size_t size);
  // Starts the decoding process; false when it cannot be had (reported once).
  bool start_decoding_process();
  // The decoding process: decodes the frame in shared_ into the picture there for each
  // request on `socket`, until the socket closes.
  [[noreturn]] void serve(int socket);
  // Ends the decoding process: it ends itself when its socket closes; `kill` ends it first
  // when it may not be listening.
  void stop_decoding_process(bool kill);

  const picture_module* module_;
  picture_encoder* encoder_;
  dv_decoder_ptr decoder_;
  shared_pages shared_;        // the frame with its padding, then the decoded picture
  unique_fd socket_;           // to the decoding process
  pid_t child_ = -1;           // the decoding process, or -1 when there is none
  bool start_failed_ = false;  // reported once
};

// Whether at least half of the video blocks of the frame in `bytes` are marked as video
// blocks: libdv would decode whatever the others hold as picture data.
bool video_blocks_present(const std::uint8_t* bytes, std::size_t size);

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_OUTPUTS_FRAME_PICTURE_HPP_
