// Diagnostics: every message the tool writes to stderr goes through here, and so does the
// status line that shows a long run's progress on a terminal, which each message clears first.
#ifndef TAPESTAMP_STREAM_DIAG_HPP_
#define TAPESTAMP_STREAM_DIAG_HPP_

#include <cstddef>

namespace tapestamp {

// Writes one printf-style message to stderr. The wording is the caller's, complete with
// its line feed.
[[gnu::format(printf, 1, 2)]] void diag(const char* format, ...);

// Shows `text` (`size` bytes, one line without its line feed, narrower than the terminal) as
// the status line at the bottom of stderr, in place of the one shown before.
void show_status(const char* text, std::size_t size);

// Takes the status line away, if one is shown, so that what stderr gets next starts on a
// clean line.
void clear_status();

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_DIAG_HPP_
