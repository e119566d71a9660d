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

// Records that one of the run's own outputs (a split file) failed and stopped writing, while
// the streams and the other outputs went on: the run's status becomes a failure.
void note_failed_output();

// Whether note_failed_output() has been called in this run.
bool an_output_failed();

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_OUTPUT_ERROR_HPP_
