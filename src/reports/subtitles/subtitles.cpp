#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>

#include "reports/format_table.hpp"
#include "reports/reports.hpp"
#include "reports/subtitles/subtitle_formats.hpp"
#include "reports/subtitles/subtitle_runs.hpp"
#include "stream/frame/frame_facts.hpp"

namespace tapestamp {
namespace {

// True when `time` lies after `boundary`, comparing the six calendar fields in order.
bool is_after(const std::tm& time, const std::tm& boundary) {
  const int time_fields[] = {time.tm_year, time.tm_mon, time.tm_mday,
                             time.tm_hour, time.tm_min, time.tm_sec};
  const int boundary_fields[] = {boundary.tm_year, boundary.tm_mon, boundary.tm_mday,
                                 boundary.tm_hour, boundary.tm_min, boundary.tm_sec};
  for (std::size_t i = 0; i < std::size(time_fields); ++i) {
    if (time_fields[i] != boundary_fields[i]) {
      return time_fields[i] > boundary_fields[i];
    }
  }
  return false;
}

// The subtitle handler's state. Its runs are one for the whole run: in the frame-numbered
// format a stream that ends without its end call (a failure, or a stop asked by another
// handler) leaves its pending run to the next stream.
struct subtitle_state : report_state {
  std::optional<subtitle_runs> runs;  // made at the first call, from the context's format
  // What the run has written so far.
  bool header_written = false;
  unsigned cues_written = 0;
};

subtitle_state& state_of(const handler_context& context) {
  subtitle_state& state = *static_cast<subtitle_state*>(context.state);
  if (!state.runs) {
    state.runs.emplace(context.subs_format, context.boundary);
  }
  return state;
}

// Writes `run` as the run's next cue.
void write_subtitle(subtitle_state& state, const subtitle_format& format, output_file& output,
                    const subtitle_run& run) {
  const subtitle_cue cue = {.text = run.caption,
                            .first_frame = run.first_frame,
                            .last_frame = run.last_frame,
                            .start_ticks = run.start_ticks,
                            .end_ticks = run.end_ticks,
                            .number = state.cues_written + 1};
  if (format.write_cue(output, cue)) {
    ++state.cues_written;
  }
}

// Writes the pending run, if any, and ends it.
void write_pending(subtitle_state& state, const subtitle_format& format, output_file& output) {
  subtitle_run ended;
  if (state.runs->end(ended)) {
    write_subtitle(state, format, output, ended);
  }
}

// The header goes out at the handler's first call, which at the latest is the end of the
// run: a run without a readable input still leaves a valid file.
void write_header(subtitle_state& state, const subtitle_format& format, output_file& output) {
  if (!state.header_written) {
    state.header_written = true;
    if (format.write_header != nullptr) {
      format.write_header(output);
    }
  }
}

// In the frame-numbered format a subtitle still pending when its stream failed is carried
// into the next stream, and written at the end of the run if none takes it on. The timed
// formats end every cue with its stream, however the stream ended.
void subtitle_stream_closed(const handler_context& context) {
  subtitle_state& state = state_of(context);
  const subtitle_format& format = subtitle_formats[context.format];
  write_header(state, format, *context.output);
  if (!format.carried_across_streams) {
    write_pending(state, format, *context.output);
  }
}

void subtitle_run_finished(const handler_context& context) {
  subtitle_state& state = state_of(context);
  const subtitle_format& format = subtitle_formats[context.format];
  write_header(state, format, *context.output);
  write_pending(state, format, *context.output);
}

}  // namespace

void subtitle_runs::frame_text(const frame_facts& facts,
                               char (&text)[sizeof subtitle_run::caption]) {
  text[0] = '\0';
  if (!facts.dated) {
    return;
  }
  const std::tm& recorded = facts.recorded;
  if (boundary_.tm_year != 0 && is_after(recorded, boundary_)) {
    return;
  }
  // Frames come some 25 to a second, and the text depends on the recorded time alone (every
  // field of which follows from the six calendar fields): the text of the frame before is
  // taken again while that time stays.
  const int fields[6] = {recorded.tm_year, recorded.tm_mon, recorded.tm_mday,
                         recorded.tm_hour, recorded.tm_min, recorded.tm_sec};
  if (last_.valid && std::memcmp(last_.fields, fields, sizeof fields) == 0) {
    std::memcpy(text, last_.text, sizeof text);
    return;
  }
  // The format is the user's own: strftime's result is bounded by the buffer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (std::strftime(text, sizeof text, time_format_, &recorded) == 0) {
    text[0] = '\0';
  }
#pragma GCC diagnostic pop
  last_.valid = true;
  std::memcpy(last_.fields, fields, sizeof fields);
  std::memcpy(last_.text, text, sizeof text);
}

bool subtitle_runs::take(int frame, const frame_facts& facts, subtitle_run& ended) {
  char text[sizeof pending_.caption];
  frame_text(facts, text);
  bool any = false;
  if (pending_.caption[0] == '\0') {
    std::strcpy(pending_.caption, text);
    pending_.first_frame = frame;
    pending_.start_ticks = facts.run_ticks;
  } else if (std::strcmp(text, pending_.caption) != 0) {
    ended = pending_;
    any = true;
    std::strcpy(pending_.caption, text);
    pending_.first_frame = frame;
    pending_.start_ticks = facts.run_ticks;
  }
  pending_.last_frame = frame;
  pending_.end_ticks = facts.run_ticks + facts.duration_ticks;
  return any;
}

bool subtitle_runs::end(subtitle_run& ended) {
  if (pending_.caption[0] == '\0') {
    return false;
  }
  ended = pending_;
  pending_.caption[0] = '\0';
  return true;
}

const report_events subtitle_events = {.stream_tail = nullptr,
                                       .stream_skipped = nullptr,
                                       .stream_closed = subtitle_stream_closed,
                                       .run_finished = subtitle_run_finished,
                                       .input_failed = nullptr};

std::unique_ptr<report_state> new_subtitle_state() { return std::make_unique<subtitle_state>(); }

int subtitle_format_index(const char* name) {
  return format_index(subtitle_formats, subtitle_format_count, name);
}

int subtitle_handler(int frame, dv_decoder_t* /*decoder*/, const std::uint8_t* /*bytes*/,
                     const handler_context* context) {
  subtitle_state& state = state_of(*context);
  const subtitle_format& format = subtitle_formats[context->format];
  output_file& output = *context->output;
  write_header(state, format, output);
  if (frame < 0) {
    if (format.carried_across_streams) {
      write_pending(state, format, output);
    }
    return 1;
  }
  subtitle_run ended;
  if (state.runs->take(frame, *context->facts, ended)) {
    write_subtitle(state, format, output, ended);
  }
  return 1;
}

}  // namespace tapestamp
