// The subtitle and recordings handlers as the in-memory fuzz target puts them in its run (see
// fuzz_stream.cpp for the option bits).
#ifndef TAPESTAMP_TESTS_FUZZ_FUZZ_CHAIN_HPP_
#define TAPESTAMP_TESTS_FUZZ_FUZZ_CHAIN_HPP_

#include <cstdint>
#include <cstdio>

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

}  // namespace fuzz_chain

#endif  // TAPESTAMP_TESTS_FUZZ_FUZZ_CHAIN_HPP_
