// One run of the tool: its outputs, its chain of handlers with each handler's state, the facts
// of the frame and the stream at hand, and what the reader carries from one stream to the
// next. Nothing of a run outlives it, so that one process may make any number of runs.
#ifndef TAPESTAMP_STREAM_RUN_STATE_HPP_
#define TAPESTAMP_STREAM_RUN_STATE_HPP_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "stream/frame/frame_facts.hpp"
#include "stream/frame/recording_mark.hpp"
#include "stream/frame_reader.hpp"
#include "stream/outputs/output_file.hpp"

namespace tapestamp {

// The state a handler keeps for the whole run. The run owns it; the handler finds it through
// its context's `state`.
struct report_state {
  report_state() = default;
  report_state(const report_state&) = delete;
  report_state& operator=(const report_state&) = delete;
  virtual ~report_state() = default;
};

// What the recording-start rules remember of the frames before the current one.
struct recording_memory {
  bool pal = false;
  bool new_recording_mark = false;
  bool dated = false;              // some frame of the current recording has a recorded time
  std::int64_t dated_ticks = 0;    // the last such frame's start within the stream
  std::int64_t dated_seconds = 0;  // and its recorded time
  recording_mark mark;             // reads the camcorder's mark of each frame
  // The last frame of the current recording that had a time code: its frame number, its
  // time code and that code's position.
  bool timecoded = false;
  std::uint64_t timecode_frame = 0;
  time_code timecode;
  std::int64_t timecode_position = 0;
};

class run_state {
 public:
  run_state() = default;
  run_state(const run_state&) = delete;
  run_state& operator=(const run_state&) = delete;

  // Takes standard output when `name` is none or "-", else opens the file with `mode`; the run
  // owns it from then on. Returns null after reporting a failed open.
  output_file* open_output(const char* name, const char* mode);

  // The record of an output that writes files of its own; the run owns it.
  output_file* own_output();

  // The record of `borrowed`, a stream the caller lends the run.
  output_file* borrow_output(std::FILE* borrowed);

  // Appends a slot for `handler` whose context points at this run's facts, at `state` (which
  // the run keeps) and at `output` (when it writes one). Returns the context for the caller
  // to fill in, or null when the chain is full.
  handler_context* add_slot(frame_handler handler, const report_events* events,
                            std::unique_ptr<report_state> state, output_file* output);

  // Whether any slot was filled.
  bool has_handlers() const { return filled_ > 0; }

  // Closes every file opened for the run. Returns false when one of them failed, after
  // reporting it.
  bool close_outputs();

  // The reason writes to standard output failed, or `fallback`.
  int stdout_error(int fallback) const { return standard_output_.error(fallback); }

  // The run's record of standard output, which every output there shares.
  output_file& standard_output() { return standard_output_; }

  // The run writes to standard output only (no output file, no split files) and the reader
  // of standard output has gone: there is nothing left to do, and the streams stop.
  bool nothing_left_to_write() const { return stdout_only && standard_output_.reader_gone(); }

  const handler_chain& chain() const { return chain_; }

  frame_facts frame;    // the frame being handed to the chain
  stream_facts stream;  // the stream being read
  // A handler asks for the bytes of a failed stream after its last handled frame.
  bool keep_tail = false;
  // A handler reads the frames' damage (the frame facts' `health`).
  bool wants_health = false;
  // Every output of the run is on standard output.
  bool stdout_only = false;
  // The run's inputs: how many, and the number (from 1) of the one about to be read, which
  // each stream's facts take on.
  unsigned input_count = 1;
  unsigned input_number = 1;
  // Across the streams of the run: the run's time at which the next stream starts, the
  // recordings found so far, and what the recording-start rules remember.
  std::int64_t run_ticks_next = 0;
  unsigned recordings = 0;
  recording_memory recording;

 private:
  handler_chain chain_{};
  std::size_t filled_ = 0;
  output_file standard_output_;
  std::vector<std::unique_ptr<output_file>> files_;
  std::vector<std::unique_ptr<report_state>> states_;
};

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_RUN_STATE_HPP_
