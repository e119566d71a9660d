// The picture of one DV frame, small and as a JPEG file: libdv decodes the frame here, the
// picture module (tapestamp-picture.so) scales and encodes it.
#ifndef TAPESTAMP_STREAM_FRAME_PICTURE_HPP_
#define TAPESTAMP_STREAM_FRAME_PICTURE_HPP_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream/dv_decoder.hpp"

namespace tapestamp {

struct picture_module;
struct picture_encoder;

// libdv reads the bits of a video segment a 32-bit word ahead, and on a damaged segment it
// reads up to two words past the segment's end. On a damaged last block it also decodes on
// past the block's end until a code there ends it: past the frame's end for the frame's last
// block. Over zero bytes that stops within a few hundred bits (35 bytes past the frame's end
// seen, with its three-byte reads). A frame given to frame_picture_maker::make is followed by
// this many bytes it may read, zero in the contact sheet's copies.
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
  // picture not made.
  frame_picture make(std::uint8_t* bytes, std::size_t size, int width);

 private:
  frame_picture_maker(const picture_module* module, picture_encoder* encoder, dv_decoder_ptr dv);

  const picture_module* module_;
  picture_encoder* encoder_;
  dv_decoder_ptr decoder_;
  std::vector<std::uint8_t> pixels_;  // the decoded picture, 2 bytes a pixel
};

// Whether at least half of the video blocks of the frame in `bytes` are marked as video
// blocks: libdv would decode whatever the others hold as picture data.
bool video_blocks_present(const std::uint8_t* bytes, std::size_t size);

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_FRAME_PICTURE_HPP_
