// The frame handlers that turn each frame's decoded information into text.
#ifndef TAPESTAMP_REPORTS_REPORTS_HPP_
#define TAPESTAMP_REPORTS_REPORTS_HPP_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "reports/time_text.hpp"
#include "stream/frame/frame_facts.hpp"
#include "stream/frame_reader.hpp"
#include "stream/run_state.hpp"

namespace tapestamp {

// Per frame, a four-line block on context->stream describing the frame, followed by the
// ssyb and vaux pack listings the context asks for. Writes nothing on the end call.
// Always returns 1.
int info_handler(int frame, dv_decoder_t* decoder, const std::uint8_t* bytes,
                 const handler_context* context);

// Subtitles with the recording time on context->stream, in the format context->format of the
// subtitle format table: runs of frames with the same text become one cue. In MicroDVD the
// pending subtitle carries across streams; in the timed formats it ends with its stream.
// Always returns 1. Its events and its state, which the run keeps:
int subtitle_handler(int frame, dv_decoder_t* decoder, const std::uint8_t* bytes,
                     const handler_context* context);
extern const report_events subtitle_events;
std::unique_ptr<report_state> new_subtitle_state();

// Index of the subtitle format called `name` in the subtitle handler's table, or -1.
int subtitle_format_index(const char* name);

// The recordings of the run, one entry per recording as it ends, on context->stream in the
// format context->format. Always returns 1. Its events and its state:
int recordings_handler(int frame, dv_decoder_t* decoder, const std::uint8_t* bytes,
                       const handler_context* context);
extern const report_events recordings_events;
std::unique_ptr<report_state> new_recordings_state();

// Index of the recordings format called `name` in the recordings handler's table, or -1.
int recordings_format_index(const char* name);

// The damage the frames mark in their own blocks, per recording and for the run, with the
// frames that have a finding, on context->stream in the format context->format. Needs the
// run's `wants_health`. Always returns 1. Its events and its state:
int health_handler(int frame, dv_decoder_t* decoder, const std::uint8_t* bytes,
                   const handler_context* context);
extern const report_events health_events;
std::unique_ptr<report_state> new_health_state();

// Index of the health format called `name` in the health handler's table, or -1.
int health_format_index(const char* name);

// Writes every recording to a new file named after context->path, its number in the run and
// its first recorded time. A file that cannot be created or written is reported once and
// nothing more is written for its stream; the stream goes on and the run fails (the failure
// is taken down in context->output). Returns 1. Its events and its state:
int split_handler(int frame, dv_decoder_t* decoder, const std::uint8_t* bytes,
                  const handler_context* context);
extern const report_events split_events;
std::unique_ptr<report_state> new_split_state();

// The summary: one row per input on context->stream in the format context->format, written as
// the input ends (also for an input that never became a stream), and the text table's total
// row at the end of the run. Reads the frames' damage: the run must want it. Always returns 1.
// Its events and its state, whose text table's file column is `file_width` wide:
int summary_handler(int frame, dv_decoder_t* decoder, const std::uint8_t* bytes,
                    const handler_context* context);
extern const report_events summary_events;
std::unique_ptr<report_state> new_summary_state(int file_width);

// Index of the summary format called `name` in the summary handler's table, or -1.
int summary_format_index(const char* name);

// The progress of the run on stderr: with `program_lines`, a line for programs about twice a
// second and at the end of each input; else the status line of a terminal `columns` wide, from
// the run's first second on, taken away at the end of each input and of the run. Always
// returns 1. Its events and its state:
int progress_handler(int frame, dv_decoder_t* decoder, const std::uint8_t* bytes,
                     const handler_context* context);
extern const report_events progress_events;
std::unique_ptr<report_state> new_progress_state(bool program_lines, int columns);

// Writes the recording time of the stream's third frame on context->stream, then returns 0
// to stop the stream. Returns 1 before that and on the end call.
int date1_handler(int frame, dv_decoder_t* decoder, const std::uint8_t* bytes,
                  const handler_context* context);

// "YYYY-MM-DD HH:MM:SS": the frame's recorded time, with the clock offset added when
// `with_offset` is set, or "0000-00-00 00:00:00" when the frame has none.
void format_recorded(const frame_facts& facts, bool with_offset, char (&text)[recorded_text_size]);

}  // namespace tapestamp

#endif  // TAPESTAMP_REPORTS_REPORTS_HPP_
