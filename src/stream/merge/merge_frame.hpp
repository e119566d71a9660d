// What the merge keeps of every frame of every input between its two passes: where the frame
// is, what the tape wrote into it (system, recorded time, time code, absolute track number),
// how damaged it is, and a small print of its picture for telling frames apart where the
// packs are not enough. Small on purpose: a 13 GiB tape in three captures is 300 000 of them.
#ifndef TAPESTAMP_STREAM_MERGE_MERGE_FRAME_HPP_
#define TAPESTAMP_STREAM_MERGE_MERGE_FRAME_HPP_

#include <array>
#include <cstddef>
#include <cstdint>

namespace tapestamp {

// Video blocks sampled for a frame's print, spread over every DIF sequence.
inline constexpr std::size_t print_samples = 12;

struct merge_frame {
  static constexpr std::int64_t no_time = INT64_MIN;

  std::uint64_t offset = 0;         // the frame's first byte in its input
  std::int64_t recorded = no_time;  // recorded date and time, seconds since 1970 (wall time)
  std::int32_t timecode = -1;       // time code position at the tape's rate; -1: none
  std::int32_t abst = -1;           // absolute track number of the first track; -1: none
  std::array<std::uint16_t, print_samples> print{};  // a hash of each sampled video block
  std::uint16_t print_damaged = 0;                   // bit i: sample i is a concealed block
  std::uint16_t video_damaged = 0;                   // concealed video blocks (STA not 0)
  std::uint8_t audio_damaged = 0;  // audio blocks holding an error code, in halves with audio
  std::uint8_t flags = 0;

  static constexpr std::uint8_t pal = 1;          // 625/50, else 525/60
  static constexpr std::uint8_t dropout = 2;      // no data came from the tape
  static constexpr std::uint8_t off_speed = 4;    // not played at normal speed
  static constexpr std::uint8_t repeat = 8;       // the same tape frame as the one before
  static constexpr std::uint8_t drop_frame = 16;  // its time code counts 29.97 frames a second

  bool is(std::uint8_t flag) const { return (flags & flag) != 0; }
  unsigned damaged() const { return unsigned{video_damaged} + audio_damaged; }
  // The frame's tape position is known from its own subcode.
  bool anchored() const { return abst >= 0 || timecode >= 0; }
};

static_assert(sizeof(merge_frame) <= 64, "the merge keeps at most 64 bytes a frame");

// Reads the facts of the frame of `size` bytes (120000 or 144000) at `bytes`, found at
// `offset` in its input.
merge_frame read_merge_frame(const std::uint8_t* bytes, std::size_t size, std::uint64_t offset);

// The absolute track number of the frame's first track, from the IDs of its subcode sync
// blocks: in every track the sync blocks 0, 3, 6, 9 carry the number's low seven bits (and
// the blank flag), 1, 4, 7, 10 the next eight, 2, 5, 8, 11 the high eight. The value most
// tracks agree on (each less its track's place in the frame); -1 when no track holds a
// consistent number.
std::int32_t read_abst(const std::uint8_t* bytes, std::size_t size);

// Where the video block sampled as print i of a frame of `sequences` DIF sequences lies in
// the frame.
std::size_t print_block_offset(std::size_t i, std::size_t sequences);

// Whether two frames, which may come from different captures, are the same frame of the
// tape. What both frames' packs hold must agree; a time code or a track number that agrees
// decides; otherwise the prints decide: they must agree on every sample undamaged in both,
// and on one at least.
bool same_tape_frame(const merge_frame& a, const merge_frame& b);

// Whether the prints of two frames agree on every sample undamaged in both, and on one at
// least.
bool prints_agree(const merge_frame& a, const merge_frame& b);

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_MERGE_MERGE_FRAME_HPP_
