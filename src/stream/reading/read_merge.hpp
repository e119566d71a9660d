// The merge reader: several captures of one tape read as one stream, each frame of the tape
// made from the best the captures have of it. Internal to src/stream.
#ifndef TAPESTAMP_STREAM_READING_READ_MERGE_HPP_
#define TAPESTAMP_STREAM_READING_READ_MERGE_HPP_

#include "stream/outputs/output_file.hpp"
#include "stream/run_state.hpp"

namespace tapestamp {

struct merge_request {
  const char* name = "-";               // the merged stream's name: its file, "-" for stdout
  output_file* merged = nullptr;        // where the merged frames are written
  output_file* copy = nullptr;          // a second place they go to (pass-through), or null
  output_file* report = nullptr;        // the CSV report of every frame made, or null
  const char* const* inputs = nullptr;  // the captures' names, "-" for standard input
  int input_count = 0;
};

// Reads every input's frames, lines them up on the tape's content, writes the merged frames
// and hands each of them to the run's chain as the frames of one stream named request.name.
// Standard input is kept in an unlinked temporary file between the two passes. Reports on
// stderr what was done and every input that could not be read whole. Returns 0 when every
// input was read whole and taken into the merge, else -1.
int read_merge(run_state& run, const merge_request& request);

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_READING_READ_MERGE_HPP_
