// Write failures on the report streams. stdio drops buffered text whose write failed and
// keeps only an error flag, so the reason is taken down when a write fails and read back
// when the stream is closed.
#ifndef TAPESTAMP_STREAM_OUTPUT_ERROR_HPP_
#define TAPESTAMP_STREAM_OUTPUT_ERROR_HPP_

#include <cstdio>

namespace tapestamp {

// Records errno as the reason writes to `stream` fail, unless one is recorded already.
void note_output_error(std::FILE* stream);

// The reason recorded for `stream`, or `fallback` when there is none.
int output_error(std::FILE* stream, int fallback);

// Whether a write to standard output has failed because its reader has gone (EPIPE), as
// noted by note_output_error() or by the pass-through copy.
bool standard_output_gone();
void note_standard_output_gone();

// The run writes to standard output only (no output file, no split files): once its reader has
// gone there is nothing left to do, and the streams stop.
void set_standard_output_only(bool only);
bool nothing_left_to_write();

// Records that one of the run's own outputs (a split file, the MKV file) failed and stopped
// writing, while the streams and the other outputs went on: the run's status becomes a failure.
void note_failed_output();

// Whether note_failed_output() has been called in this run.
bool an_output_failed();

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_OUTPUT_ERROR_HPP_
