#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>

#include "reports/reports.hpp"
#include "reports/subtitle_formats.hpp"
#include "reports/subtitle_runs.hpp"
#include "stream/frame_facts.hpp"
#include "stream/output_error.hpp"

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

// The subtitle text of a frame into `text`, empty when the frame has no date, lies after the
// boundary, or its text does not fit.
void frame_text(const frame_facts& facts, const char* time_format, const std::tm& boundary,
                char (&text)[sizeof subtitle_run::caption]) {
  text[0] = '\0';
  if (!facts.dated) {
    return;
  }
  const std::tm& recorded = facts.recorded;
  if (boundary.tm_year != 0 && is_after(recorded, boundary)) {
    return;
  }
  // Frames come some 25 to a second, and the text depends on the recorded time alone (every
  // field of which follows from the six calendar fields): the text of the frame before is
  // taken again while that time stays.
  static struct {
    std::string format;
    int fields[6] = {};
    char text[sizeof subtitle_run::caption] = {};
  } last;
  const int fields[6] = {recorded.tm_year, recorded.tm_mon, recorded.tm_mday,
                         recorded.tm_hour, recorded.tm_min, recorded.tm_sec};
  if (last.format == time_format && std::memcmp(last.fields, fields, sizeof fields) == 0) {
    std::memcpy(text, last.text, sizeof text);
    return;
  }
  // The format is the user's own: strftime's result is bounded by the buffer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (std::strftime(text, sizeof text, time_format, &recorded) == 0) {
    text[0] = '\0';
  }
#pragma GCC diagnostic pop
  last.format = time_format;
  std::memcpy(last.fields, fields, sizeof fields);
  std::memcpy(last.text, text, sizeof text);
}

// The subtitle handler's runs. One for the whole process: in the frame-numbered format a
// stream that ends without its end call (a failure, or a stop asked by another handler)
// leaves its pending run to the next stream.
std::optional<subtitle_runs> handler_runs;

// What the run has written so far.
bool header_written = false;
unsigned cues_written = 0;

// Writes `run` as the run's next cue.
void write_subtitle(const subtitle_format& format, std::FILE* stream, const subtitle_run& run) {
  const subtitle_cue cue = {.text = run.caption,
                            .first_frame = run.first_frame,
                            .last_frame = run.last_frame,
                            .start_ticks = run.start_ticks,
                            .end_ticks = run.end_ticks,
                            .number = cues_written + 1};
  if (format.write_cue(stream, cue)) {
    ++cues_written;
  }
}

}  // namespace

bool subtitle_runs::take(int frame, const frame_facts& facts, subtitle_run& ended) {
  char text[sizeof pending_.caption];
  frame_text(facts, time_format_, boundary_, text);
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

int subtitle_format_index(const char* name) {
  for (std::size_t i = 0; i < subtitle_format_count; ++i) {
    if (std::strcmp(name, subtitle_formats[i].name) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int subtitle_handler(int frame, dv_decoder_t* /*decoder*/, const std::uint8_t* /*bytes*/,
                     const handler_context* context) {
  const subtitle_format& format = subtitle_formats[context->format];
  if (!handler_runs) {
    handler_runs.emplace(context->subs_format, context->boundary);
  }
  // The header goes out at the handler's first call, which at the latest is the end of the
  // run: a run without a readable input still leaves a valid file.
  if (!header_written) {
    header_written = true;
    if (format.write_header != nullptr) {
      format.write_header(context->stream);
    }
  }
  subtitle_run ended;
  // In the frame-numbered format a subtitle still pending when its stream failed is carried
  // into the next stream, and written at the end of the run if none takes it on. The timed
  // formats end every cue with its stream, however the stream ended.
  if (frame == run_finished_call ||
      (frame == end_of_stream_call && format.carried_across_streams) ||
      (frame == stream_closed_call && !format.carried_across_streams)) {
    if (handler_runs->end(ended)) {
      write_subtitle(format, context->stream, ended);
    }
    return 1;
  }
  if (frame < 0) {
    return 1;
  }
  if (handler_runs->take(frame, current_frame(), ended)) {
    write_subtitle(format, context->stream, ended);
  }
  return 1;
}

}  // namespace tapestamp
