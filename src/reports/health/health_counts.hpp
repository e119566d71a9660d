// The damage of a run of frames (a recording, a tape) summed from each frame's own marks, as
// the health report, the contact sheet and the summary show it, so that they give the same
// numbers.
#ifndef TAPESTAMP_REPORTS_HEALTH_HEALTH_COUNTS_HPP_
#define TAPESTAMP_REPORTS_HEALTH_HEALTH_COUNTS_HPP_

#include <array>
#include <cstdint>
#include <string>

#include "stream/frame/frame_facts.hpp"

namespace tapestamp {

struct health_counts {
  std::uint64_t frames = 0;
  std::uint64_t video_blocks = 0;
  std::uint64_t video_concealed = 0;
  std::uint64_t video_concealed_frames = 0;  // frames with a concealed video block
  std::array<std::uint64_t, 16> sta{};       // concealed video blocks by STA value
  std::uint64_t video_concealed_even = 0;    // concealed video blocks in even DIF sequences
  // By half of the DIF sequences (channel pairs CH1 and CH2); only halves that carry audio.
  std::array<std::uint64_t, 2> audio_blocks{};
  std::array<std::uint64_t, 2> audio_errors{};
  std::array<std::uint64_t, 2> audio_error_frames{};
  std::uint64_t audio_error_frames_any = 0;  // frames with an error block in either half
  std::uint64_t dropouts = 0;
  std::uint64_t off_speed = 0;  // frames not at normal play
  std::uint64_t timecode_repeats = 0;
  std::uint64_t timecode_jumps = 0;

  // Adds the frame `facts` describes (its damage read: the run's `wants_health`).
  void add(const frame_facts& facts);
  // Adds the counts of another run of frames.
  void add(const health_counts& other);

  std::uint64_t audio_block_count() const { return audio_blocks[0] + audio_blocks[1]; }
  std::uint64_t audio_error_count() const { return audio_errors[0] + audio_errors[1]; }
  // Any damage or playback finding at all.
  bool any_finding() const {
    return video_concealed > 0 || audio_error_count() > 0 || dropouts > 0 || off_speed > 0 ||
           timecode_repeats > 0 || timecode_jumps > 0;
  }
};

// Whether the frame `facts` describes has anything to report: damage, a playback speed
// other than normal, or a time code repeat or jump.
bool frame_has_finding(const frame_facts& facts);

// `part` in hundredths of `whole` as a percentage with two decimals, rounded half up:
// "2.31"; "-" when `whole` is 0, so that nothing divides by zero.
std::string share_text(std::uint64_t part, std::uint64_t whole);

// "normal", "unknown" or "other".
const char* speed_name(play_speed speed);

// The counts in words, as the contact sheet shows them: "clean", or the findings, such as
// "video 2.31 % concealed in 6 frames, audio errors in 2 frames, 1 dropout"; "no frames"
// when there are none.
std::string health_words(const health_counts& counts);

// Where the concealed video blocks of `counts` lie when all of them are on one parity of DIF
// sequences, which points at one head of the deck: "even", "odd"; null otherwise.
const char* one_parity(const health_counts& counts);

}  // namespace tapestamp

#endif  // TAPESTAMP_REPORTS_HEALTH_HEALTH_COUNTS_HPP_
