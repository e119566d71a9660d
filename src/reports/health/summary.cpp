// The summary: one row per input, written as the input ends, so that a shelf of tapes shows
// what each holds and in what state it is while the run goes on; the text table ends with a
// total row. An input that cannot be opened or read has its row as well.
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "reports/format_table.hpp"
#include "reports/health/health_counts.hpp"
#include "reports/recordings/recording_entry.hpp"
#include "reports/reports.hpp"
#include "reports/text_escape.hpp"
#include "reports/time_text.hpp"
#include "stream/frame/frame_facts.hpp"

namespace tapestamp {
namespace {

// What a row tells of one input.
struct summary_row {
  const char* kind = nullptr;  // null: the input was never read as anything
  bool pal = false;            // frames of either system were read
  bool ntsc = false;
  std::int64_t ticks = 0;  // the frames' duration
  std::uint64_t recordings = 0;
  bool dated = false;  // some frame has a recorded time
  std::tm first_recorded{};
  std::tm last_recorded{};
  health_counts counts;
  std::uint64_t skipped = 0;  // bytes skipped where no frame starts
  const char* status = "ok";
  std::string reason;  // empty when `ok`
};

struct summary_totals {
  std::uint64_t inputs = 0;
  std::uint64_t frames = 0;
  std::int64_t ticks = 0;
  std::uint64_t recordings = 0;
};

// What a format writes: its head at the handler's first call, a row as each input ends, and
// its tail with the totals once the run is over. `width` is the width of the text table's
// file column; `written` counts the rows written before.
struct summary_format {
  const char* name;
  void (*begin)(std::string& out, int width);
  void (*row)(std::string& out, const char* file, const summary_row& row, int width,
              std::uint64_t written);
  void (*end)(std::string& out, const summary_totals& totals, int width, std::uint64_t written);
};

struct summary_state : report_state {
  explicit summary_state(int file_width) : width(file_width) {}
  int width;
  bool head_written = false;
  std::uint64_t written = 0;
  summary_row current;
  summary_totals totals;
};

const char* kind_name(const stream_facts& input) {
  if (std::strcmp(input.name, "-") == 0) {
    return "stdin";
  }
  switch (input.kind) {
    case 1:
      return "avi";
    case 2:
      return "mov";
    case 3:
      return "mkv";
    default:
      return "dv";
  }
}

// The status of the input whose row holds its frames, from how its stream ended: the first of
// unreadable, cut and damaged that applies, with the reason.
void judge(summary_row& row, const stream_facts& input) {
  const auto set = [&row](const char* status, std::string reason) {
    row.status = status;
    row.reason = std::move(reason);
  };
  const health_counts& counts = row.counts;
  switch (input.failure) {
    case stream_failure::unopened:
      row.kind = nullptr;
      set("unreadable", input.error == ENOENT ? "missing" : std::strerror(input.error));
      return;
    case stream_failure::not_dv:
      if (counts.frames == 0) {
        row.kind = std::strcmp(input.name, "-") == 0 ? "stdin" : nullptr;
        set("unreadable", "not DV");
      } else {
        set("cut", "ends in data that is not DV");
      }
      return;
    case stream_failure::bad_head:
      set("unreadable", "unreadable container");
      return;
    case stream_failure::other_codec:
      set("unreadable", "another codec");
      return;
    case stream_failure::no_module:
      set("unreadable", "no container module");
      return;
    case stream_failure::read_error:
      set(counts.frames == 0 ? "unreadable" : "cut",
          input.error != 0 ? std::string("read error: ") + std::strerror(input.error)
                           : "read error");
      return;
    case stream_failure::cut:
      set("cut", "ends inside a frame");
      return;
    case stream_failure::none:
      // Raw data in which the reader found no frame at all, only bytes to skip.
      if (counts.frames == 0 && row.skipped > 0) {
        row.kind = std::strcmp(input.name, "-") == 0 ? "stdin" : nullptr;
        set("unreadable", "not DV");
        return;
      }
      break;
  }
  std::string causes;
  const auto add = [&causes](const std::string& cause) {
    causes += causes.empty() ? cause : ", " + cause;
  };
  if (row.skipped > 0) {
    add("skipped " + std::to_string(row.skipped) + " bytes");
  }
  if (counts.video_concealed > 0) {
    add("concealed video");
  }
  if (counts.audio_error_count() > 0) {
    add("audio errors");
  }
  if (counts.dropouts > 0) {
    add("dropouts");
  }
  if (!causes.empty()) {
    set("damaged", causes);
  }
}

std::string systems_text(const summary_row& row, const char* none) {
  if (row.pal && row.ntsc) {
    return "pal+ntsc";
  }
  return row.pal ? "pal" : row.ntsc ? "ntsc" : none;
}

// The duration for a person: "H:MM:SS.mmm".
std::string clock_text(std::int64_t ticks) {
  std::string out;
  append_clock_time(out, ticks, ticks_per_second / 1000, 3, '.', 1);
  return out;
}

// A share in per cent with two decimals, or `none` where there is nothing to share.
std::string share_or(std::uint64_t part, std::uint64_t whole, const char* none) {
  return whole == 0 ? none : share_text(part, whole);
}

// text: a table for the terminal. The file column is as wide as the run's longest name, so
// that every row lines up though each is written as its input ends; the reason comes last.
constexpr const char* text_row =
    "%-*s  %-5s  %-8s  %9s  %12s  %5s  %-19s  %-19s  %7s  %7s  %8s  %-10s  %s";

// Appends one line of the table, without blanks at its end.
[[gnu::format(printf, 2, 3)]] void table_line(std::string& out, const char* format, ...);

void table_line(std::string& out, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::string line;
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof text) {
    line.assign(text, static_cast<std::size_t>(length));
  }
  line.erase(line.find_last_not_of(' ') + 1);
  out += line;
  out += '\n';
}

void text_begin(std::string& out, int width) {
  table_line(out, text_row, width, "file", "kind", "system", "frames", "duration", "recs",
             "recorded first", "recorded last", "video %", "audio %", "dropouts", "status",
             "reason");
}

void text_row_of(std::string& out, const char* file, const summary_row& row, int width,
                 std::uint64_t /*written*/) {
  const health_counts& counts = row.counts;
  const std::string none = "-";
  // The name may be longer than the column only when it holds bytes a terminal shows
  // narrower; it is written as it is.
  std::string line;
  append_format(line, text_row, width, file, row.kind != nullptr ? row.kind : "-",
                systems_text(row, "-").c_str(), std::to_string(counts.frames).c_str(),
                clock_text(row.ticks).c_str(), std::to_string(row.recordings).c_str(),
                (row.dated ? recorded_text(row.first_recorded, ' ') : none).c_str(),
                (row.dated ? recorded_text(row.last_recorded, ' ') : none).c_str(),
                share_or(counts.video_concealed, counts.video_blocks, "-").c_str(),
                share_or(counts.audio_error_count(), counts.audio_block_count(), "-").c_str(),
                std::to_string(counts.dropouts).c_str(), row.status,
                row.reason.empty() ? "-" : row.reason.c_str());
  out += line;
  out += '\n';
}

void text_end(std::string& out, const summary_totals& totals, int width,
              std::uint64_t /*written*/) {
  const std::string inputs =
      std::to_string(totals.inputs) + (totals.inputs == 1 ? " input" : " inputs");
  table_line(out, text_row, width, inputs.c_str(), "", "", std::to_string(totals.frames).c_str(),
             clock_text(totals.ticks).c_str(), std::to_string(totals.recordings).c_str(), "", "",
             "", "", "", "", "");
}

// csv: RFC 4180, lines ending in CR LF; the names of the json keys as its header.
void csv_begin(std::string& out, int /*width*/) {
  out +=
      "file,kind,systems,frames,duration,recordings,recorded_first,recorded_last,"
      "video_concealed,audio_errors,dropouts,skipped_bytes,status,reason\r\n";
}

void csv_row(std::string& out, const char* file, const summary_row& row, int /*width*/,
             std::uint64_t /*written*/) {
  const health_counts& counts = row.counts;
  append_csv_field(out, file);
  append_format(out, ",%s,%s,%" PRIu64 ",%s,%" PRIu64 ",", row.kind != nullptr ? row.kind : "",
                systems_text(row, "").c_str(), counts.frames, seconds_text(row.ticks).c_str(),
                row.recordings);
  if (row.dated) {
    out += recorded_text(row.first_recorded, 'T') + ',' + recorded_text(row.last_recorded, 'T');
  } else {
    out += ',';
  }
  append_format(out, ",%s,%s,%" PRIu64 ",%" PRIu64 ",%s,",
                share_or(counts.video_concealed, counts.video_blocks, "").c_str(),
                share_or(counts.audio_error_count(), counts.audio_block_count(), "").c_str(),
                counts.dropouts, row.skipped, row.status);
  append_csv_field(out, row.reason);
  out += "\r\n";
}

void no_tail(std::string& /*out*/, const summary_totals& /*totals*/, int /*width*/,
             std::uint64_t /*written*/) {}

// json: one array, an object a line.
void json_begin(std::string& out, int /*width*/) { out += '['; }

void json_row(std::string& out, const char* file, const summary_row& row, int /*width*/,
              std::uint64_t written) {
  const health_counts& counts = row.counts;
  const auto text_or_null = [&out](const std::string& text, bool present) {
    if (present) {
      append_json_string(out, text);
    } else {
      out += "null";
    }
  };
  out += written == 0 ? "\n  {\"file\": " : ",\n  {\"file\": ";
  append_json_string(out, file);
  out += ", \"kind\": ";
  text_or_null(row.kind != nullptr ? row.kind : "", row.kind != nullptr);
  out += ", \"systems\": [";
  out += row.pal ? (row.ntsc ? "\"pal\", \"ntsc\"" : "\"pal\"") : (row.ntsc ? "\"ntsc\"" : "");
  append_format(out, "], \"frames\": %" PRIu64 ", \"duration\": %s, \"recordings\": %" PRIu64,
                counts.frames, seconds_text(row.ticks).c_str(), row.recordings);
  out += ", \"recorded_first\": ";
  text_or_null(row.dated ? recorded_text(row.first_recorded, 'T') : "", row.dated);
  out += ", \"recorded_last\": ";
  text_or_null(row.dated ? recorded_text(row.last_recorded, 'T') : "", row.dated);
  append_format(out,
                ", \"video_concealed\": %s, \"audio_errors\": %s, \"dropouts\": %" PRIu64
                ", \"skipped_bytes\": %" PRIu64 ", \"status\": \"%s\", \"reason\": ",
                share_or(counts.video_concealed, counts.video_blocks, "null").c_str(),
                share_or(counts.audio_error_count(), counts.audio_block_count(), "null").c_str(),
                counts.dropouts, row.skipped, row.status);
  text_or_null(row.reason, !row.reason.empty());
  out += '}';
}

void json_end(std::string& out, const summary_totals& /*totals*/, int /*width*/,
              std::uint64_t written) {
  out += written == 0 ? "]\n" : "\n]\n";
}

constexpr summary_format summary_formats[] = {
    {"text", text_begin, text_row_of, text_end},
    {"csv", csv_begin, csv_row, no_tail},
    {"json", json_begin, json_row, json_end},
};

summary_state& state_of(const handler_context& context) {
  return *static_cast<summary_state*>(context.state);
}

// Writes what a call produced and hands it on at once, so that a reader at the other end of
// a pipe sees each row when its input is over.
void flush(output_file& output, const std::string& text) {
  if (text.empty()) {
    return;
  }
  if (std::fwrite(text.data(), 1, text.size(), output.get()) != text.size() ||
      std::fflush(output.get()) != 0) {
    output.note_failure();
  }
}

void write_head(summary_state& state, const summary_format& format, std::string& out) {
  if (!state.head_written) {
    state.head_written = true;
    format.begin(out, state.width);
  }
}

// Writes the row of the input that has ended and starts afresh for the next one.
void write_row(const handler_context& context) {
  summary_state& state = state_of(context);
  const summary_format& format = summary_formats[context.format];
  summary_row& row = state.current;
  row.kind = kind_name(*context.input);
  judge(row, *context.input);
  std::string out;
  write_head(state, format, out);
  format.row(out, context.input->name, row, state.width, state.written);
  ++state.written;
  ++state.totals.inputs;
  state.totals.frames += row.counts.frames;
  state.totals.ticks += row.ticks;
  state.totals.recordings += row.recordings;
  row = summary_row{};
  flush(*context.output, out);
}

void summary_input_failed(const handler_context& context) { write_row(context); }

void summary_stream_skipped(const handler_context& context, const std::uint8_t* /*bytes*/,
                            std::size_t size, off_t /*offset*/) {
  state_of(context).current.skipped += size;
}

void summary_stream_closed(const handler_context& context) { write_row(context); }

void summary_run_finished(const handler_context& context) {
  summary_state& state = state_of(context);
  const summary_format& format = summary_formats[context.format];
  std::string out;
  write_head(state, format, out);
  format.end(out, state.totals, state.width, state.written);
  flush(*context.output, out);
}

}  // namespace

const report_events summary_events = {.stream_tail = nullptr,
                                      .stream_skipped = summary_stream_skipped,
                                      .stream_closed = summary_stream_closed,
                                      .run_finished = summary_run_finished,
                                      .input_failed = summary_input_failed};

std::unique_ptr<report_state> new_summary_state(int file_width) {
  return std::make_unique<summary_state>(file_width);
}

int summary_format_index(const char* name) {
  return format_index(summary_formats, std::size(summary_formats), name);
}

int summary_handler(int frame, dv_decoder_t* /*decoder*/, const std::uint8_t* /*bytes*/,
                    const handler_context* context) {
  if (frame < 0) {
    return 1;
  }
  summary_row& row = state_of(*context).current;
  const frame_facts& facts = *context->facts;
  (facts.pal ? row.pal : row.ntsc) = true;
  row.ticks += facts.duration_ticks;
  row.recordings += facts.starts != recording_reason::none ? 1u : 0u;
  if (facts.dated) {
    if (!row.dated) {
      row.dated = true;
      row.first_recorded = facts.recorded;
    }
    row.last_recorded = facts.recorded;
  }
  row.counts.add(facts);
  return 1;
}

}  // namespace tapestamp
