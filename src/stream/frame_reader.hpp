// The frame reader: walks one DV stream frame by frame and hands every frame, parsed by
// libdv, to a fixed chain of handlers.
#ifndef TAPESTAMP_STREAM_FRAME_READER_HPP_
#define TAPESTAMP_STREAM_FRAME_READER_HPP_

#include <libdv/dv.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "stream/frame/frame_facts.hpp"

namespace tapestamp {

class output_file;

inline constexpr std::size_t FRAME_SIZE_625_50 = 144000;
inline constexpr std::size_t FRAME_SIZE_525_60 = 120000;

// The one context record every slot carries. The run points the last four fields at what it
// keeps for the handler; the run control fills only the other fields of the handler it
// installs; each handler reads only its own fields.
struct handler_context {
  std::FILE* stream;          // where the handler writes; borrowed, owned by the run
  const char* subs_format;    // strftime format of the subtitle text
  std::tm boundary;           // subtitles: no text after this time; year 0 means no boundary
  int dump_ssyb;              // info report: list ssyb packs
  int dump_vaux;              // info report: list vaux packs
  int format;                 // index of the output format in the handler's own table
  const char* path;           // a path the handler writes to (the split files' prefix)
  void* state;                // the handler's own state, owned by the run; null: it keeps none
  const frame_facts* facts;   // the run's facts of the frame at hand (during a frame call)
  const stream_facts* input;  // the run's facts of the stream at hand
  output_file* output;        // the run's record of `stream`, where a failed write is noted
};

// Called once per frame with the frame number (from 0 in each stream), the decoder that has
// parsed the frame and the frame's bytes, and once more at the end of the stream with frame
// number -1 and null decoder and bytes. Returns 1 to go on, -1 to stop the stream as failed,
// anything else to stop it as succeeded.
using frame_handler = int (*)(int frame, dv_decoder_t* decoder, const std::uint8_t* bytes,
                              const handler_context* context);

// What happens to a run besides frames and end calls, for the handlers that want to know:
// one table per kind of handler, each entry null when that handler ignores the event. None of
// them can stop a stream.
struct report_events {
  // Bytes of a failed stream that follow its last handled frame (the failing frame and the
  // rest of the input), in pieces, in order. Asking for them makes the reader read them.
  void (*stream_tail)(const handler_context& context, const std::uint8_t* bytes, std::size_t size);
  // Bytes of a raw stream where no frame starts, which the reader skips (the frames before
  // and after them are handed out as if they were not there), in pieces, in order with the
  // frames and the tail; `offset` is where they are in the stream (in the file when the
  // stream is seekable). The reader has them anyway.
  void (*stream_skipped)(const handler_context& context, const std::uint8_t* bytes,
                         std::size_t size, off_t offset);
  // Once a stream is over, however it ended, after its end call if it had one.
  void (*stream_closed)(const handler_context& context);
  // Once the run's last stream is over.
  void (*run_finished)(const handler_context& context);
  // Once for an input that never became a stream: it could not be opened or looked at. The
  // stream facts name it and say why (`failure` and `error`); no other event comes for it.
  void (*input_failed)(const handler_context& context);
};

struct handler_slot {
  frame_handler handler;  // null marks an empty slot, which ends the chain
  handler_context context;
  const report_events* events;  // null: the handler takes frames and end calls only
};

inline constexpr std::size_t handler_chain_slots = 12;

// Filled from the first slot on without gaps; a value-initialised chain is empty.
struct handler_chain {
  handler_slot slots[handler_chain_slots];
};

class run_state;

// Reads the stream on descriptor fd (left open) and hands its frames to the run's chain. name is
// the file's name for messages, or null for standard input. With stream_copy set every frame handed
// out is then written unchanged to descriptor 1. Regular files are read through a mapping unless
// use_mmap is off or stream_copy is set. Reports its failures on stderr. Returns 0 on success
// (including a stop asked by a handler), -1 on failure.
int process_stream(run_state& run, int fd, const char* name, int stream_copy);

// Tells every handler that asks for it that the input `name` (null for standard input) never
// became a stream, for `failure` and the errno `error`. The message is the caller's.
void input_failed(run_state& run, const char* name, stream_failure failure, int error);

// Tells every handler that asks for it that the run's last stream is over.
void finish_run(run_state& run);

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_FRAME_READER_HPP_
