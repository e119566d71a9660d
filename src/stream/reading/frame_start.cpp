#include "stream/reading/frame_start.hpp"

#include <cerrno>
#include <cstring>
#include <new>

#include "stream/diag.hpp"
#include "stream/frame_reader.hpp"

namespace tapestamp {
namespace {

constexpr std::size_t block_size = 80;
constexpr std::size_t sequence_size = 12000;

// Section type (byte 0, bits 7..5) and block number (byte 2) of the first six blocks of a
// frame. Byte 1 holds the DIF sequence (bits 7..4) and FSC (bit 3), which are 0 for them;
// the other bits are the deck's.
constexpr std::uint8_t start_types[6] = {0, 1, 1, 2, 2, 2};
constexpr std::uint8_t start_numbers[6] = {0, 0, 1, 0, 1, 2};

// The offset, from a frame start, of the one byte the search looks for first: the last block
// number, 2, which a run of zeros, of 0xFF or of any other value but 2 never holds.
constexpr std::size_t search_anchor = 5 * block_size + 2;

bool block_is(const std::uint8_t* block, unsigned type, unsigned sequence, unsigned number) {
  return block[0] >> 5 == type && (block[1] & 0xf8) == sequence << 4 && block[2] == number;
}

bool start_ids(const std::uint8_t* bytes) {
  for (std::size_t k = 0; k < 6; ++k) {
    if (!block_is(bytes + k * block_size, start_types[k], 0, start_numbers[k])) {
      return false;
    }
  }
  return true;
}

// Sequence s's header block holds its ID, or is blank: all 0x00 or all 0xFF, as a capture
// fills a sequence it did not get. The whole block is asked to be blank, not only its ID bytes:
// where a cut frame runs into the next, every sequence's header falls at the same place of
// the next frame's sequences, and three zero bytes there (silent audio samples, flat video)
// would pass a cut frame as whole.
bool sequence_header(const std::uint8_t* block, unsigned sequence) {
  if (block_is(block, 0, sequence, 0)) {
    return true;
  }
  if (block[0] != 0x00 && block[0] != 0xff) {
    return false;
  }
  for (std::size_t i = 1; i < block_size; ++i) {
    if (block[i] != block[0]) {
      return false;
    }
  }
  return true;
}

// The header blocks of the sequences after the first of a frame of `sequences` hold their IDs
// or are blank.
bool whole(const std::uint8_t* bytes, std::size_t sequences) {
  for (std::size_t s = 1; s < sequences; ++s) {
    if (!sequence_header(bytes + s * sequence_size, static_cast<unsigned>(s))) {
      return false;
    }
  }
  return true;
}

}  // namespace

frame_start_test::frame_start_test()
    : decoder_(dv_decoder_new(0, 0, 0)),
      copy_(new (std::nothrow) std::uint8_t[FRAME_SIZE_625_50]()) {
  if (!decoder_) {
    diag("dv_decoder_new() returns NULL\n");
  } else if (!copy_) {
    diag("malloc() failed: %s\n", std::strerror(ENOMEM));
  }
}

frame_start_answer frame_start_test::at(const std::uint8_t* bytes, std::size_t held, bool at_end,
                                        dv_decoder_t* stream_decoder) {
  if (held < frame_start_size) {
    return {at_end ? frame_start_kind::none : frame_start_kind::more, 0};
  }
  if (!start_ids(bytes)) {
    return {};
  }
  // libdv's verdict and the system it reads depend on the first blocks alone, so the frame
  // itself gets the same answer as the copy below.
  if (stream_decoder != nullptr && held >= FRAME_SIZE_625_50 &&
      whole(bytes, FRAME_SIZE_625_50 / sequence_size)) {
    if (dv_parse_header(stream_decoder, bytes) < 0) {
      return {};
    }
    return {frame_start_kind::frame,
            dv_is_PAL(stream_decoder) ? FRAME_SIZE_625_50 : FRAME_SIZE_525_60, true};
  }
  // libdv reads no further than the first blocks and the audio packs of a frame; in the copy
  // those packs are zeros, which it passes over without a word.
  std::memcpy(copy_.get(), bytes, frame_start_size);
  if (dv_parse_header(decoder_.get(), copy_.get()) < 0) {
    return {};
  }
  const std::size_t size = dv_is_PAL(decoder_.get()) ? FRAME_SIZE_625_50 : FRAME_SIZE_525_60;
  if (held < size) {
    return {at_end ? frame_start_kind::cut : frame_start_kind::more, size};
  }
  if (!whole(bytes, size / sequence_size)) {
    return {};
  }
  return {frame_start_kind::frame, size};
}

void frame_start_test::prefetch(const std::uint8_t* bytes, std::size_t held) {
  for (std::size_t at = 0; at < frame_start_size && at < held; at += 64) {
    __builtin_prefetch(bytes + at);
  }
  for (std::size_t at = sequence_size; at < FRAME_SIZE_625_50 && at < held; at += sequence_size) {
    __builtin_prefetch(bytes + at);
  }
}

std::size_t frame_start_test::next(const std::uint8_t* bytes, std::size_t held, bool at_end) {
  // Positions from which fewer than frame_start_size bytes are held hold no frame start at
  // the end of the input, and need more bytes before it.
  const std::size_t last = held >= frame_start_size ? held - frame_start_size : 0;
  std::size_t from = 1;
  while (from <= last) {
    const void* const hit = std::memchr(bytes + from + search_anchor, 2, last - from + 1);
    if (hit == nullptr) {
      break;
    }
    const auto position =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes) - search_anchor;
    if (start_ids(bytes + position) &&
        at(bytes + position, held - position, at_end).kind != frame_start_kind::none) {
      return position;
    }
    from = position + 1;
  }
  if (at_end) {
    return held;
  }
  return last + 1 > 1 ? last + 1 : 1;
}

}  // namespace tapestamp
