// What a frame says of its own damage and of how it was played back: the deck's error status
// (STA) of every video block, the audio blocks that hold an error code, a frame that brought
// no data from the tape, the playback speed, and the frame's time code. Read straight from
// the DIF blocks; the damage counts touch every block once and make no call per block.
#ifndef TAPESTAMP_STREAM_FRAME_FRAME_HEALTH_HPP_
#define TAPESTAMP_STREAM_FRAME_FRAME_HEALTH_HPP_

#include <array>
#include <cstddef>
#include <cstdint>

namespace tapestamp {

inline constexpr std::size_t dif_block_size = 80;
inline constexpr std::size_t dif_sequence_size = 12000;
inline constexpr unsigned video_blocks_per_sequence = 135;
inline constexpr unsigned audio_blocks_per_sequence = 9;

// Offset within its DIF sequence of video block k (0..134) and of audio block j (0..8): after
// the header, two subcode and three VAUX blocks come nine times an audio block and fifteen
// video blocks.
constexpr std::size_t video_block_offset(unsigned k) {
  return (7 + 16 * (k / 15) + k % 15) * dif_block_size;
}
constexpr std::size_t audio_block_offset(unsigned j) { return (6 + 16 * j) * dif_block_size; }

// The deck's error status of a video block: 0 when undamaged, else how it was concealed.
inline unsigned video_block_sta(const std::uint8_t* block) { return block[3] >> 4; }

// Whether an audio block holds the error code of lost samples: its 72 sample bytes repeat one
// 16-bit word or one 3-byte group of two 12-bit samples, other than silence (all bytes 0x00
// or all 0xFF). Both widths are tried, because a damaged frame may have lost the pack that
// says which one it holds.
bool audio_block_in_error(const std::uint8_t* block);

// The time code of the subcode packs (0x13), as decks and camcorders show it.
struct time_code {
  bool present = false;     // no valid copy of the pack: none
  bool drop_frame = false;  // 29.97 frames a second counted with dropped frame numbers
  std::uint8_t hours = 0;
  std::uint8_t minutes = 0;
  std::uint8_t seconds = 0;
  std::uint8_t frames = 0;
};

inline bool operator==(const time_code& a, const time_code& b) {
  return a.present == b.present && a.drop_frame == b.drop_frame && a.hours == b.hours &&
         a.minutes == b.minutes && a.seconds == b.seconds && a.frames == b.frames;
}

// Characters of a time code's text: "hh:mm:ss:ff", or "hh:mm:ss;ff" when it drops frames.
inline constexpr std::size_t time_code_text_size = 12;

// Writes the text of a present time code, with its terminating NUL.
void format_time_code(const time_code& code, char (&text)[time_code_text_size]);

// The frame's position counted from 00:00:00:00 at the tape's own rate: 25 frames a second
// for 625/50, 30 for 525/60, less the numbers a drop-frame count skips (two at the start of
// every minute but each tenth). Consecutive frames of a recording differ by one.
std::int64_t time_code_position(const time_code& code, bool pal);

// The time code of the frame of `size` bytes at `bytes`: the value most valid copies of the
// pack hold (the first seen among equals), so that one damaged subcode block does not change
// it. Reads the subcode blocks only.
time_code read_time_code(const std::uint8_t* bytes, std::size_t size, bool pal);

enum class play_speed : std::uint8_t {
  normal,   // forward at the recording's own speed
  unknown,  // no AAUX source control pack, or one that says nothing of the speed
  other,    // shuttle, slow motion, pause or reverse: not part of a recording as it was made
};

struct frame_health {
  std::uint16_t video_blocks = 0;          // 1350 (525/60) or 1620 (625/50)
  std::uint16_t video_concealed = 0;       // video blocks whose STA is not 0
  std::uint16_t video_concealed_even = 0;  // of them, those in even DIF sequences
  std::array<std::uint16_t, 16> sta{};     // concealed video blocks by STA value; sta[0] is 0
  // By half of the DIF sequences (the first carries channel pair CH1, the second CH2):
  std::array<bool, 2> audio{};  // the half carries audio (not every source pack says mode 0xF)
  std::array<std::uint8_t, 2> audio_blocks{};  // its audio blocks, 0 when it carries none
  std::array<std::uint8_t, 2> audio_errors{};  // of them, those holding an error code
  bool dropout = false;                        // no data came from the tape for this frame
  play_speed speed = play_speed::unknown;
  std::uint8_t speed_code = 0xff;  // the AAUX source control pack's PC3 as found, 0xff if none

  bool damaged() const {
    return video_concealed > 0 || audio_errors[0] > 0 || audio_errors[1] > 0 || dropout;
  }
};

// Reads the damage and the playback speed of the frame of `size` bytes (120000 or 144000)
// at `bytes` into `health`.
void read_frame_health(const std::uint8_t* bytes, std::size_t size, frame_health& health);

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_FRAME_FRAME_HEALTH_HPP_
