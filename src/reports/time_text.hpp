// Times within a stream or a run, written for the text formats the outputs use.
#ifndef TAPESTAMP_REPORTS_TIME_TEXT_HPP_
#define TAPESTAMP_REPORTS_TIME_TEXT_HPP_

#include <cstdint>
#include <string>

namespace tapestamp {

// Appends `ticks` (1/30000 s, not negative) as "H:MM:SS", hours at least `hour_digits` wide,
// then `separator` and the fraction of the second in steps of `unit_ticks` (rounded down),
// `digits` wide: 30, 3 for milliseconds, 300, 2 for centiseconds.
void append_clock_time(std::string& out, std::int64_t ticks, std::int64_t unit_ticks, int digits,
                       char separator, int hour_digits);

// The millisecond at which a Matroska muxer stores a frame that starts at `ticks` (not
// negative): the nearest one, a half rounded up, as libavformat rescales times. Chapters are
// timed the same way, so that a chapter starts exactly on its first frame and a player that
// seeks to it does not show the frame before.
inline std::int64_t stored_milliseconds(std::int64_t ticks) { return (ticks + 15) / 30; }

}  // namespace tapestamp

#endif  // TAPESTAMP_REPORTS_TIME_TEXT_HPP_
