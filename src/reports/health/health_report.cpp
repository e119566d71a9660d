// The tape's health: the damage each frame marks in its own blocks, summed per recording and
// for the run, and the frames that have any finding. The frames' lines go out as they come,
// so that the report holds nothing per frame however long the tape; the recordings' rows
// need only their counts and go out at the end.
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "reports/format_table.hpp"
#include "reports/health/health_counts.hpp"
#include "reports/recordings/recording_entry.hpp"
#include "reports/reports.hpp"
#include "reports/text_escape.hpp"
#include "stream/frame/frame_facts.hpp"

namespace tapestamp {
namespace {

// One recording's row: where it starts, as the recordings list says, and its counts.
struct health_row {
  unsigned number = 0;
  std::string file;
  std::uint64_t first_frame = 0;
  health_counts counts;
};

// What a format writes: its head at the handler's first call, a line for each frame with a
// finding (none for a format that lists no frames), and the recordings and the total once the
// run is over. `frames_written` counts the frames' lines written before.
struct health_format {
  const char* name;
  void (*begin)(std::string& out);
  void (*frame)(std::string& out, const char* file, const frame_facts& facts,
                std::uint64_t frames_written);
  void (*end)(std::string& out, const std::vector<health_row>& rows, const health_counts& total,
              std::uint64_t frames_written);
};

struct health_state : report_state {
  bool head_written = false;
  std::uint64_t frames_written = 0;
  bool open = false;  // `current` is the recording of the frames being read
  health_row current;
  std::vector<health_row> rows;  // the recordings that have ended
  std::string line;              // reused for every frame's line
};

std::string number(std::uint64_t value) { return std::to_string(value); }

// text: a table of the recordings and their total, and under it a note for every recording
// whose concealed video blocks all lie on one parity of DIF sequences.
constexpr const char* text_row = "%5s  %7s  %7s  %9s  %7s  %9s  %7s  %8s  %9s  %7s  %5s  %s";

void text_begin(std::string& /*out*/) {}

void text_frame(std::string& /*out*/, const char* /*file*/, const frame_facts& /*facts*/,
                std::uint64_t /*frames_written*/) {}

void text_counts(std::string& out, const std::string& rec, const std::string& first,
                 const health_counts& counts, const std::string& file) {
  append_format(out, text_row, rec.c_str(), first.c_str(), number(counts.frames).c_str(),
                number(counts.video_concealed_frames).c_str(),
                share_text(counts.video_concealed, counts.video_blocks).c_str(),
                number(counts.audio_error_frames_any).c_str(),
                share_text(counts.audio_error_count(), counts.audio_block_count()).c_str(),
                number(counts.dropouts).c_str(), number(counts.off_speed).c_str(),
                number(counts.timecode_repeats).c_str(), number(counts.timecode_jumps).c_str(),
                file.c_str());
  // The total row has no file: no blanks at the end of its line.
  out.erase(out.find_last_not_of(' ') + 1);
  out += '\n';
}

void text_end(std::string& out, const std::vector<health_row>& rows, const health_counts& total,
              std::uint64_t /*frames_written*/) {
  append_format(out, text_row, "rec", "first", "frames", "concealed", "video %", "audio err",
                "audio %", "dropouts", "off speed", "repeats", "jumps", "file");
  out += '\n';
  for (const health_row& row : rows) {
    text_counts(out, number(row.number), number(row.first_frame), row.counts, row.file);
  }
  text_counts(out, "total", "", total, "");
  for (const health_row& row : rows) {
    if (const char* parity = one_parity(row.counts)) {
      append_format(out,
                    "recording %u: video damage in %s DIF sequences only: one head of the deck\n",
                    row.number, parity);
    }
  }
}

// The STA values of the concealed blocks with their counts, in the order of the values: as
// json members ("10": 648, ...) or as csv pairs (10:648 ...).
template <typename counts>
void append_sta(std::string& out, const counts& sta, bool json) {
  bool any = false;
  for (std::size_t value = 1; value < sta.size(); ++value) {
    if (sta[value] != 0) {
      if (any) {
        out += json ? ", " : " ";
      }
      out += json ? '"' + number(value) + "\": " : number(value) + ':';
      out += number(sta[value]);
      any = true;
    }
  }
}

const char* truth(bool value) { return value ? "true" : "false"; }

void append_timecode(std::string& out, const time_code& code, const char* none) {
  if (!code.present) {
    out += none;
    return;
  }
  char text[time_code_text_size];
  format_time_code(code, text);
  out += text;
}

// csv: RFC 4180, lines ending in CR LF, one row per frame with a finding. The STA column
// holds "value:count" pairs separated by blanks.
void csv_begin(std::string& out) {
  out +=
      "file,frame,recording,video_concealed,sta,video_concealed_even,audio_errors_ch1,"
      "audio_errors_ch2,audio_ch1,audio_ch2,dropout,speed,speed_code,timecode,timecode_finding"
      "\r\n";
}

void csv_frame(std::string& out, const char* file, const frame_facts& facts,
               std::uint64_t /*frames_written*/) {
  const frame_health& health = facts.health;
  append_csv_field(out, file);
  append_format(out, ",%" PRIu64 ",%u,%u,", facts.frame, facts.recording,
                static_cast<unsigned>(health.video_concealed));
  append_sta(out, health.sta, false);
  append_format(
      out, ",%u,%u,%u,%s,%s,%s,%s,%u,", static_cast<unsigned>(health.video_concealed_even),
      static_cast<unsigned>(health.audio_errors[0]), static_cast<unsigned>(health.audio_errors[1]),
      truth(health.audio[0]), truth(health.audio[1]), truth(health.dropout),
      speed_name(health.speed), static_cast<unsigned>(health.speed_code));
  append_timecode(out, facts.timecode, "");
  out += ',';
  out += finding_name(facts.timecode_check);
  out += "\r\n";
}

void csv_end(std::string& /*out*/, const std::vector<health_row>& /*rows*/,
             const health_counts& /*total*/, std::uint64_t /*frames_written*/) {}

// json: one object. Its frames come first, as they are found; the recordings and the total
// follow once the run is over.
void json_begin(std::string& out) { out += "{\"frames\": ["; }

void json_frame(std::string& out, const char* file, const frame_facts& facts,
                std::uint64_t frames_written) {
  const frame_health& health = facts.health;
  out += frames_written == 0 ? "\n  {\"file\": " : ",\n  {\"file\": ";
  append_json_string(out, file);
  append_format(out, ", \"frame\": %" PRIu64 ", \"video_concealed\": %u, \"sta\": {", facts.frame,
                static_cast<unsigned>(health.video_concealed));
  append_sta(out, health.sta, true);
  out += '}';
  append_format(out,
                ", \"video_concealed_even\": %u, \"audio_errors\": [%u, %u], \"audio\": [%s, %s]"
                ", \"dropout\": %s, \"speed\": \"%s\", \"timecode\": ",
                static_cast<unsigned>(health.video_concealed_even),
                static_cast<unsigned>(health.audio_errors[0]),
                static_cast<unsigned>(health.audio_errors[1]), truth(health.audio[0]),
                truth(health.audio[1]), truth(health.dropout), speed_name(health.speed));
  if (facts.timecode.present) {
    out += '"';
    append_timecode(out, facts.timecode, "");
    out += '"';
  } else {
    out += "null";
  }
  append_format(out, ", \"timecode_finding\": \"%s\", \"recording\": %u, \"speed_code\": %u}",
                finding_name(facts.timecode_check), facts.recording,
                static_cast<unsigned>(health.speed_code));
}

void json_pair(std::string& out, const std::array<std::uint64_t, 2>& pair) {
  out += '[' + number(pair[0]) + ", " + number(pair[1]) + ']';
}

void json_counts(std::string& out, const health_counts& counts) {
  append_format(
      out,
      "\"frames\": %" PRIu64 ", \"video_blocks\": %" PRIu64 ", \"video_concealed\": %" PRIu64
      ", \"video_concealed_frames\": %" PRIu64 ", \"sta\": {",
      counts.frames, counts.video_blocks, counts.video_concealed, counts.video_concealed_frames);
  append_sta(out, counts.sta, true);
  out += '}';
  append_format(out, ", \"video_concealed_even\": %" PRIu64 ", \"audio_blocks\": ",
                counts.video_concealed_even);
  json_pair(out, counts.audio_blocks);
  out += ", \"audio_errors\": ";
  json_pair(out, counts.audio_errors);
  out += ", \"audio_error_frames\": ";
  json_pair(out, counts.audio_error_frames);
  append_format(out,
                ", \"dropouts\": %" PRIu64 ", \"off_speed\": %" PRIu64
                ", \"timecode_repeats\": %" PRIu64 ", \"timecode_jumps\": %" PRIu64
                ", \"audio_error_frames_any\": %" PRIu64,
                counts.dropouts, counts.off_speed, counts.timecode_repeats, counts.timecode_jumps,
                counts.audio_error_frames_any);
}

void json_end(std::string& out, const std::vector<health_row>& rows, const health_counts& total,
              std::uint64_t frames_written) {
  out += frames_written == 0 ? "],\n \"recordings\": [" : "\n ],\n \"recordings\": [";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out += i == 0 ? "\n  {\"recording\": " : ",\n  {\"recording\": ";
    out += number(rows[i].number);
    out += ", \"file\": ";
    append_json_string(out, rows[i].file);
    out += ", \"first_frame\": " + number(rows[i].first_frame) + ", ";
    json_counts(out, rows[i].counts);
    out += '}';
  }
  out += rows.empty() ? "],\n \"total\": {" : "\n ],\n \"total\": {";
  json_counts(out, total);
  out += "}}\n";
}

constexpr health_format health_formats[] = {
    {"text", text_begin, text_frame, text_end},
    {"csv", csv_begin, csv_frame, csv_end},
    {"json", json_begin, json_frame, json_end},
};

health_state& state_of(const handler_context& context) {
  return *static_cast<health_state*>(context.state);
}

// The head goes out at the handler's first call, which at the latest is the end of the run.
void write_head(health_state& state, const health_format& format, output_file& output) {
  if (!state.head_written) {
    state.head_written = true;
    std::string out;
    format.begin(out);
    if (!out.empty()) {
      output.put(out);
    }
  }
}

void close_recording(health_state& state) {
  if (state.open) {
    state.rows.push_back(std::move(state.current));
    state.open = false;
  }
}

void health_stream_closed(const handler_context& context) { close_recording(state_of(context)); }

void health_run_finished(const handler_context& context) {
  health_state& state = state_of(context);
  const health_format& format = health_formats[context.format];
  write_head(state, format, *context.output);
  close_recording(state);
  health_counts total;
  for (const health_row& row : state.rows) {
    total.add(row.counts);
  }
  std::string out;
  format.end(out, state.rows, total, state.frames_written);
  context.output->put(out);
  if (std::fflush(context.output->get()) != 0) {
    context.output->note_failure();
  }
}

}  // namespace

const report_events health_events = {.stream_tail = nullptr,
                                     .stream_skipped = nullptr,
                                     .stream_closed = health_stream_closed,
                                     .run_finished = health_run_finished,
                                     .input_failed = nullptr};

std::unique_ptr<report_state> new_health_state() { return std::make_unique<health_state>(); }

int health_format_index(const char* name) {
  return format_index(health_formats, std::size(health_formats), name);
}

int health_handler(int frame, dv_decoder_t* /*decoder*/, const std::uint8_t* /*bytes*/,
                   const handler_context* context) {
  health_state& state = state_of(*context);
  const health_format& format = health_formats[context->format];
  write_head(state, format, *context->output);
  if (frame < 0) {
    return 1;
  }
  const frame_facts& facts = *context->facts;
  if (!state.open || facts.starts != recording_reason::none) {
    close_recording(state);
    state.open = true;
    state.current = health_row{};
    state.current.number = facts.recording;
    state.current.file = context->input->name;
    state.current.first_frame = facts.frame;
  }
  state.current.counts.add(facts);
  if (frame_has_finding(facts)) {
    state.line.clear();
    format.frame(state.line, context->input->name, facts, state.frames_written);
    if (!state.line.empty()) {
      context->output->put(state.line);
      ++state.frames_written;
    }
  }
  return 1;
}

}  // namespace tapestamp
