/*
 * Builds each recording's entry frame by frame and makes the texts every recordings output shares.
 * add_frame is called once per frame: a starting frame replaces the whole entry, and each later
 * frame moves its end, recorded times and time codes forward. The text helpers write into fixed
 * buffers or grow the string as needed.
 */
#include "reports/recordings/recording_entry.hpp"

#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "reports/time_text.hpp"

namespace tapestamp {

void add_frame(recording_entry& entry, bool& open, const frame_facts& facts) {
  // Replacing the whole entry keeps the previous recording's dates and time codes from leaking
  // into this one.
  if (!open || facts.starts != recording_reason::none) {
    open = true;
    entry = recording_entry{};
    entry.number = facts.recording;
    entry.first_frame = facts.frame;
    entry.start_ticks = facts.stream_ticks;
    entry.run_start_ticks = facts.run_ticks;
    entry.reason = facts.starts;
    entry.pal = facts.pal;
  }
  const std::int64_t duration = facts.duration_ticks;
  entry.last_frame = facts.frame;
  // End times are the last frame's start plus its duration, so they point just past that frame.
  entry.end_ticks = facts.stream_ticks + duration;
  entry.run_end_ticks = facts.run_ticks + duration;
  if (facts.dated) {
    if (!entry.dated) {
      entry.dated = true;
      entry.first_recorded = facts.recorded;
    }
    entry.last_recorded = facts.recorded;
  }
  if (facts.timecode.present) {
    if (!entry.first_timecode.present) {
      entry.first_timecode = facts.timecode;
    }
    entry.last_timecode = facts.timecode;
  }
}

void append_format(std::string& out, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  // vsnprintf returns the full length even when it truncates; a result too long for 256 bytes is
  // formatted again straight into `out`, using the copied va_list because `args` is spent. A
  // length of 0 or below appends nothing.
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof text) {
    out.append(text, static_cast<std::size_t>(length));
  } else if (length > 0) {
    const std::size_t at = out.size();
    // One extra byte leaves room for the terminating NUL that vsnprintf writes; the second resize
    // trims it off.
    out.resize(at + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(out.data() + at, static_cast<std::size_t>(length) + 1, format, again);
    out.resize(at + static_cast<std::size_t>(length));
  }
  va_end(again);
}

std::string seconds_text(std::int64_t ticks) {
  // Integer division rounds down: 45045 ticks make 45045 * 1000 / 30000 = 1501 ms, written
  // "1.501".
  const std::int64_t ms = ticks * 1000 / ticks_per_second;
  std::string out;
  append_format(out, "%" PRId64 ".%03" PRId64, ms / 1000, ms % 1000);
  return out;
}

std::string recorded_text(const std::tm& time, char separator) {
  char text[recorded_text_size];
  format_recorded_time(time, separator, ':', text);
  return text;
}

std::string timecode_text(const time_code& code) {
  if (!code.present) {
    return {};
  }
  char text[time_code_text_size];
  format_time_code(code, text);
  return text;
}

std::string chapter_title(const recording_entry& entry) {
  return entry.dated ? recorded_text(entry.first_recorded, ' ') : "no recording date";
}

}  // namespace tapestamp
