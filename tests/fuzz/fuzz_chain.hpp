// The handlers the fuzz targets put in their chains as the run's options pick them (see
// fuzz_stream.cpp for the option bits), and the count of the report's blocks.
#ifndef TAPESTAMP_TESTS_FUZZ_FUZZ_CHAIN_HPP_
#define TAPESTAMP_TESTS_FUZZ_FUZZ_CHAIN_HPP_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "reports/reports.hpp"
#include "stream/frame_reader.hpp"
#include "stream/run_state.hpp"

namespace fuzz_chain {

// Appends the subtitle handler (format: bits 4..5; a long text format: bit 14; a boundary:
// bit 15) and the recordings handler (format: bits 6..8) to the run's chain, both writing to
// `sink`.
inline void add_subtitles_and_recordings(tapestamp::run_state& run, std::uint32_t options,
                                         std::FILE* sink) {
  tapestamp::handler_context* subtitles =
      run.add_slot(tapestamp::subtitle_handler, &tapestamp::subtitle_events,
                   tapestamp::new_subtitle_state(), run.borrow_output(sink));
  subtitles->format = static_cast<int>(options >> 4 & 3);
  // A format near the 128-byte limit of the subtitle text, with the characters the text
  // formats escape; or the default one.
  subtitles->subs_format =
      (options >> 14 & 1) != 0
          ? "%A %d %B %Y, %H:%M:%S %j %U %W %a %b %x %X %p %%|%F|%T|&<>{\\N}|%e|%s|%n"
          : "%F|%T";
  if ((options >> 15 & 1) != 0) {
    // 2008-05-17 12:30:00, the time the synthesised frames carry.
    subtitles->boundary.tm_year = 108;
    subtitles->boundary.tm_mon = 4;
    subtitles->boundary.tm_mday = 17;
    subtitles->boundary.tm_hour = 12;
    subtitles->boundary.tm_min = 30;
  }

  tapestamp::handler_context* recordings =
      run.add_slot(tapestamp::recordings_handler, &tapestamp::recordings_events,
                   tapestamp::new_recordings_state(), run.borrow_output(sink));
  recordings->format = static_cast<int>((options >> 6 & 7) % 6);
}

// Appends the health report in the format `format` (modulo the table's size), writing to
// `sink`, and has the run read every frame's damage for it.
inline void add_health(tapestamp::run_state& run, std::uint32_t format, std::FILE* sink) {
  tapestamp::handler_context* health =
      run.add_slot(tapestamp::health_handler, &tapestamp::health_events,
                   tapestamp::new_health_state(), run.borrow_output(sink));
  health->format = static_cast<int>(format % 3);
  run.wants_health = true;
}

// Whether a frame's damage counts hold together: no more concealed blocks than the frame
// has, the STA counts and the even sequences' share within them, no more error blocks than
// a half carries.
inline bool health_holds_together(const tapestamp::frame_health& health, bool pal) {
  unsigned by_sta = 0;
  for (const std::uint16_t count : health.sta) {
    by_sta += count;
  }
  const unsigned audio_per_half = pal ? 54 : 45;
  return health.video_blocks == (pal ? 1620 : 1350) &&
         health.video_concealed <= health.video_blocks && by_sta == health.video_concealed &&
         health.sta[0] == 0 && health.video_concealed_even <= health.video_concealed &&
         health.audio_blocks[0] == (health.audio[0] ? audio_per_half : 0) &&
         health.audio_blocks[1] == (health.audio[1] ? audio_per_half : 0) &&
         health.audio_errors[0] <= health.audio_blocks[0] &&
         health.audio_errors[1] <= health.audio_blocks[1];
}

// Adds the information report to the run, writing to `report`, with both pack dumps
// when `dumps` is set.
inline void add_report(tapestamp::run_state& run, std::FILE* report, bool dumps) {
  tapestamp::handler_context* info =
      run.add_slot(tapestamp::info_handler, nullptr, nullptr, run.borrow_output(report));
  info->dump_ssyb = dumps ? 1 : 0;
  info->dump_vaux = dumps ? 1 : 0;
}

// The blocks of an information report's text, one per frame.
inline std::size_t count_report_blocks(const char* text, std::size_t size) {
  std::size_t count = 0;
  for (const char* at = text; (at = static_cast<const char*>(std::memchr(
                                   at, 'F', size - static_cast<std::size_t>(at - text))));
       ++at) {
    if (static_cast<std::size_t>(text + size - at) >= 8 && std::memcmp(at, "Frame # ", 8) == 0) {
      ++count;
    }
  }
  return count;
}

}  // namespace fuzz_chain

#endif  // TAPESTAMP_TESTS_FUZZ_FUZZ_CHAIN_HPP_
