// Steps that every reader of the frame reader shares: decoder set-up, frame parsing,
// the handler walk and the end call. Internal to src/stream.
#ifndef TAPESTAMP_STREAM_READING_FRAME_STEPS_HPP_
#define TAPESTAMP_STREAM_READING_FRAME_STEPS_HPP_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "stream/frame_reader.hpp"
#include "stream/reading/dv_decoder.hpp"
#include "stream/reading/pass_through.hpp"
#include "stream/run_state.hpp"

namespace tapestamp {

// A new decoder, or null after reporting the failure.
dv_decoder_ptr new_decoder();

// The size of a memory page, for the readers that map files; -1 after reporting that it
// cannot be had.
off_t page_size();

// Reports that a stream ends with `remaining` bytes, too few for a frame: it is cut.
void report_premature_end(stream_facts& stream, std::size_t remaining);

// Has libdv parse the header and packs of the frame at bytes, of which `available` bytes
// (at least FRAME_SIZE_525_60) may be read. Returns the frame's size, or 0 after reporting
// the failure, which `stream` takes down: an unrecognised header (not DV), or a 625/50 frame cut
// short by the end of the data, which is a premature end with `available` bytes left. libdv
// reads no further than 77607 bytes into a frame, so parsing a cut 625/50 frame stays inside
// the data.
std::size_t parse_frame(stream_facts& stream, dv_decoder_t* decoder, const std::uint8_t* bytes,
                        std::size_t available);

// Has libdv parse the header (unless `header_parsed`: the test parsed it already) and packs
// of the frame that frame_start_test found at bytes. Returns false after reporting that libdv
// refused it (it can only have run out of memory).
bool parse_found_frame(dv_decoder_t* decoder, const std::uint8_t* bytes, bool header_parsed);

// Hands one frame to every handler of the chain in order. Returns 1 when all of them asked
// to go on; otherwise 0 (stop, success) or -1 (stop, failure).
int call_handlers(const handler_chain& chain, std::uint64_t frame, dv_decoder_t* decoder,
                  const std::uint8_t* bytes);

// Starts the run's stream facts for a new stream on fd. seekable: its frames are read at known
// offsets of a regular file.
void begin_stream(run_state& run, int fd, const char* name, bool seekable);

// Works out the run's facts of a parsed frame of `size` bytes (at file offset `offset` when the
// stream is seekable) and hands the frame to the run's chain. Returns as call_handlers does.
int hand_out(run_state& run, std::uint64_t frame, dv_decoder_t* decoder, const std::uint8_t* bytes,
             std::size_t size, off_t offset);

// The runs of bytes of a raw stream where no frame starts: each run is told once, when it
// ends, and its bytes go, in order and in pieces as the reader meets them, to every handler
// that asks for them and, in pass-through mode, to the copy on descriptor 1.
class skipped_bytes {
 public:
  explicit skipped_bytes(run_state& run) : run_(run) {}

  // The `size` bytes at `bytes`, `offset` bytes into the stream, are skipped.
  void pass(const std::uint8_t* bytes, std::size_t size, off_t offset);
  // Whether a run is under way: its bytes were passed on, its end is not yet known.
  bool open() const { return size_ > 0; }
  // The run ends where a frame starts or where the input ends: its message.
  void close();
  // Whether the stream skipped any bytes: it then fails, however it ends.
  bool any() const { return any_; }

 private:
  run_state& run_;
  off_t offset_ = 0;
  unsigned long long size_ = 0;
  bool any_ = false;
};

// Where the bytes of a failed stream that follow its last handled frame go: the stream tail
// event of every handler that asks for it and, in pass-through mode, the copy to descriptor 1
// (borrowed; null: no copy).
class tail_copy {
 public:
  tail_copy(run_state& run, pass_through* to_stdout) : run_(run), to_stdout_(to_stdout) {}
  void put(const std::uint8_t* bytes, std::size_t size);

 private:
  run_state& run_;
  pass_through* to_stdout_;
};

// Copies the next `size` bytes read through `copy`, which are at `bytes`, to its output.
// Returns false after reporting a write error; a reader that has gone is noted in the run.
bool copy_out(run_state& run, pass_through& copy, const std::uint8_t* bytes, std::size_t size);

// The stream closed event, to every handler that asks for it, once a stream is over however it
// ended.
void close_stream(run_state& run);

// The end call: every handler of the run's chain gets frame number -1 until one stops.
// Returns the stream's result, 0 or -1.
int end_call(const run_state& run);

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_READING_FRAME_STEPS_HPP_
