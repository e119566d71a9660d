// One recording as the outputs that describe recordings see it (the recordings list and the
// contact sheet): where it starts and ends, when it was recorded, and the texts they share, so
// that every output gives the same answers.
#ifndef TAPESTAMP_REPORTS_RECORDINGS_RECORDING_ENTRY_HPP_
#define TAPESTAMP_REPORTS_RECORDINGS_RECORDING_ENTRY_HPP_

#include <cstdint>
#include <ctime>
#include <string>

#include "stream/frame/frame_facts.hpp"
#include "stream/frame/frame_health.hpp"

namespace tapestamp {

// Times are ticks of 1/30000 s.
struct recording_entry {
  unsigned number = 0;  // in the run, from 1
  std::uint64_t first_frame = 0;
  std::uint64_t last_frame = 0;
  std::int64_t start_ticks = 0;  // start of the first frame within its stream
  std::int64_t end_ticks = 0;    // time after the last frame within its stream
  std::int64_t run_start_ticks = 0;
  std::int64_t run_end_ticks = 0;
  bool dated = false;  // some frame of it has a recorded time
  std::tm first_recorded{};
  std::tm last_recorded{};
  // The time codes of the first and last frames of it that carry one (`present` false when
  // none does): where to find the recording on the tape.
  time_code first_timecode;
  time_code last_timecode;
  recording_reason reason = recording_reason::none;
  bool pal = true;
};

// Adds the frame `facts` describes to `entry`; a frame that starts a recording (or the first
// one, with `open` false) starts it afresh. Sets `open`.
void add_frame(recording_entry& entry, bool& open, const frame_facts& facts);

// printf into the end of `out`, however long the result.
[[gnu::format(printf, 2, 3)]] void append_format(std::string& out, const char* format, ...);

// Seconds with three decimals, rounded down to the millisecond: "12.000".
std::string seconds_text(std::int64_t ticks);

// The recorded time as "YYYY-MM-DD<separator>HH:MM:SS".
std::string recorded_text(const std::tm& time, char separator);

// The time code as "hh:mm:ss:ff" ("hh:mm:ss;ff" when it drops frames), or "" when absent.
std::string timecode_text(const time_code& code);

// The title of the recording's chapter: its first recorded time, or "no recording date".
std::string chapter_title(const recording_entry& entry);

}  // namespace tapestamp

#endif  // TAPESTAMP_REPORTS_RECORDINGS_RECORDING_ENTRY_HPP_
