// Where frames start in a raw DV stream: the one test both raw readers ask whether a whole frame
// starts at a position, and the search for the next position where one may start. Internal to
// src/stream.
#ifndef TAPESTAMP_STREAM_READING_FRAME_START_HPP_
#define TAPESTAMP_STREAM_READING_FRAME_START_HPP_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "stream/reading/dv_decoder.hpp"

namespace tapestamp {

// The bytes of the first six DIF blocks of a frame (header, two subcode, three VAUX blocks),
// whose IDs mark where a frame starts.
inline constexpr std::size_t frame_start_size = 480;

// What lies at a position of a raw stream, judged on the bytes held from there.
enum class frame_start_kind {
  none,   // no frame starts there
  frame,  // a whole frame starts there
  cut,    // a frame starts there, and the input ends before its last byte
  more,   // the input goes on past the bytes held, and more of them are needed to tell
};

struct frame_start_answer {
  frame_start_kind kind = frame_start_kind::none;
  std::size_t size = 0;  // frame, cut: the frame's size
  bool parsed = false;   // frame: the stream's decoder given to at() holds its parsed header
};

class frame_start_test {
 public:
  // libdv's verdict is asked of a decoder of the test's own, on a copy of the first blocks
  // followed by zeros: a position that is no frame start never reaches the stream's decoder,
  // and the zeros hold no audio pack that could make libdv warn.
  frame_start_test();

  // False after reporting that the decoder or the copy's memory could not be had.
  bool ready() const { return decoder_ != nullptr && copy_ != nullptr; }

  // What lies at `bytes`, of which `held` bytes may be read; `at_end`: the input ends after
  // them. A frame starts where at least frame_start_size bytes are left, the first six blocks
  // carry the IDs of a frame start and libdv accepts the header; it is whole when every DIF
  // sequence's header block holds that sequence's header ID, or is blank (all 0x00 or all
  // 0xFF: bytes the capture did not get). A frame that is not whole was cut short by the
  // bytes that follow it: no frame starts there.
  //
  // With `stream_decoder`, the decoder of the stream being read: where every sequence of a
  // 625/50 frame is there and its header block holds its ID, the frame is whole whatever
  // system libdv reads from the header, and libdv's verdict is asked of that decoder on the
  // frame itself (a refusal leaves a decoder as it was, and a frame it accepts is handed out
  // anyway), so that a clean stream's header is parsed once.
  frame_start_answer at(const std::uint8_t* bytes, std::size_t held, bool at_end,
                        dv_decoder_t* stream_decoder = nullptr);

  // Asks the memory system for the bytes at() reads of a frame at `bytes`, of which `held`
  // bytes may be read, without waiting for them: a reader that knows where the next frame is
  // to be looked for asks while it hands out the frame before, so that the far-apart header
  // blocks of its sequences are not fetched one after another.
  static void prefetch(const std::uint8_t* bytes, std::size_t held);

  // The first position after bytes[0] where at() does not answer none: a frame start, or the
  // first position that more bytes are needed to judge; `held` when at_end and there is none.
  // Linear in the bytes passed over.
  std::size_t next(const std::uint8_t* bytes, std::size_t held, bool at_end);

 private:
  dv_decoder_ptr decoder_;
  std::unique_ptr<std::uint8_t[]> copy_;
};

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_READING_FRAME_START_HPP_
