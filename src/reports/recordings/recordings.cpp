#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <string_view>

#include "reports/format_table.hpp"
#include "reports/recordings/recording_entry.hpp"
#include "reports/reports.hpp"
#include "reports/subtitles/subtitle_formats.hpp"
#include "reports/text_escape.hpp"
#include "reports/time_text.hpp"
#include "stream/frame/frame_facts.hpp"

namespace tapestamp {
namespace {

// What a format writes: its head once before anything else, one entry per recording as it
// ends, and its tail once the run is over. `written` counts the recordings written before.
struct recordings_format {
  const char* name;
  void (*begin)(std::string& out);
  void (*recording)(std::string& out, const char* file, const recording_entry& entry,
                    std::uint64_t written);
  void (*end)(std::string& out, std::uint64_t written);
};

// One for the whole run: a recording is open from its first frame to its stream's closed
// event or the next recording's first frame.
struct recordings_state : report_state {
  bool head_written = false;
  std::uint64_t written = 0;
  bool open = false;
  recording_entry current;
};

// The time at which the frame starting at `ticks` is stored in a Matroska file (to the
// millisecond, see stored_milliseconds), in ticks: chapters start exactly on their first frame.
std::int64_t chapter_ticks(std::int64_t ticks) { return stored_milliseconds(ticks) * 30; }

// "HH:MM:SS.mmm000000", the form of Matroska chapter times.
std::string clock_text(std::int64_t ticks) {
  std::string out;
  append_clock_time(out, chapter_ticks(ticks), ticks_per_second / 1000, 3, '.', 2);
  out += "000000";
  return out;
}

const char* system_name(const recording_entry& entry) { return entry.pal ? "pal" : "ntsc"; }

void no_tail(std::string& /*out*/, std::uint64_t /*written*/) {}

// text: a table for the terminal. The columns have fixed widths so that each line can be
// written as its recording ends; a longer value pushes the rest of its line to the right.
// The name comes last, where its length disturbs nothing.
constexpr const char* text_row =
    "%4s  %7s  %7s  %7s  %9s  %9s  %-19s  %-19s  %-14s  %-12s  %-13s  %-6s  %s";

void text_begin(std::string& out) {
  std::string line;
  append_format(line, text_row, "rec", "first", "last", "frames", "start", "end", "recorded start",
                "recorded end", "timecode start", "timecode end", "reason", "system", "file");
  out += line;
  out += '\n';
}

void text_recording(std::string& out, const char* file, const recording_entry& entry,
                    std::uint64_t /*written*/) {
  const auto number = [](std::uint64_t value) { return std::to_string(value); };
  const std::string none = "-";
  const auto timecode = [&none](const time_code& code) {
    return code.present ? timecode_text(code) : none;
  };
  append_format(out, text_row, number(entry.number).c_str(), number(entry.first_frame).c_str(),
                number(entry.last_frame).c_str(),
                number(entry.last_frame - entry.first_frame + 1).c_str(),
                seconds_text(entry.start_ticks).c_str(), seconds_text(entry.end_ticks).c_str(),
                (entry.dated ? recorded_text(entry.first_recorded, ' ') : none).c_str(),
                (entry.dated ? recorded_text(entry.last_recorded, ' ') : none).c_str(),
                timecode(entry.first_timecode).c_str(), timecode(entry.last_timecode).c_str(),
                reason_name(entry.reason), system_name(entry), "");
  out += file;
  out += '\n';
}

// csv: RFC 4180, lines ending in CR LF.
void csv_begin(std::string& out) {
  out +=
      "file,recording,first_frame,last_frame,frames,start,end,recorded_start,recorded_end,"
      "reason,system,timecode_start,timecode_end\r\n";
}

void csv_recording(std::string& out, const char* file, const recording_entry& entry,
                   std::uint64_t /*written*/) {
  append_csv_field(out, file);
  append_format(out, ",%u,%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%s,%s,", entry.number,
                entry.first_frame, entry.last_frame, entry.last_frame - entry.first_frame + 1,
                seconds_text(entry.start_ticks).c_str(), seconds_text(entry.end_ticks).c_str());
  if (entry.dated) {
    out += recorded_text(entry.first_recorded, 'T');
    out += ',';
    out += recorded_text(entry.last_recorded, 'T');
  } else {
    out += ',';
  }
  append_format(out, ",%s,%s,%s,%s\r\n", reason_name(entry.reason), system_name(entry),
                timecode_text(entry.first_timecode).c_str(),
                timecode_text(entry.last_timecode).c_str());
}

// json: one array, an object a line.
void json_begin(std::string& out) { out += '['; }

void json_recording(std::string& out, const char* file, const recording_entry& entry,
                    std::uint64_t written) {
  out += written == 0 ? "\n  {\"file\": " : ",\n  {\"file\": ";
  append_json_string(out, file);
  append_format(out,
                ", \"recording\": %u, \"first_frame\": %" PRIu64 ", \"last_frame\": %" PRIu64
                ", \"frames\": %" PRIu64 ", \"start\": %s, \"end\": %s",
                entry.number, entry.first_frame, entry.last_frame,
                entry.last_frame - entry.first_frame + 1, seconds_text(entry.start_ticks).c_str(),
                seconds_text(entry.end_ticks).c_str());
  if (entry.dated) {
    out += ", \"recorded_start\": \"" + recorded_text(entry.first_recorded, 'T') +
           "\", \"recorded_end\": \"" + recorded_text(entry.last_recorded, 'T') + "\"";
  } else {
    out += ", \"recorded_start\": null, \"recorded_end\": null";
  }
  append_format(out, ", \"reason\": \"%s\", \"system\": \"%s\"", reason_name(entry.reason),
                system_name(entry));
  const auto timecode = [&out](const char* key, const time_code& code) {
    out += key;
    out += code.present ? '"' + timecode_text(code) + '"' : "null";
  };
  timecode(", \"timecode_start\": ", entry.first_timecode);
  timecode(", \"timecode_end\": ", entry.last_timecode);
  out += '}';
}

void json_end(std::string& out, std::uint64_t written) { out += written == 0 ? "]\n" : "\n]\n"; }

// ffmetadata: the chapters of an ffmpeg metadata file, in milliseconds of the run, each the
// millisecond its first frame is stored at.
void ffmetadata_begin(std::string& out) { out += ";FFMETADATA1\n"; }

void ffmetadata_recording(std::string& out, const char* /*file*/, const recording_entry& entry,
                          std::uint64_t /*written*/) {
  append_format(out, "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=%" PRId64 "\nEND=%" PRId64 "\ntitle=",
                stored_milliseconds(entry.run_start_ticks),
                stored_milliseconds(entry.run_end_ticks));
  append_ffmetadata_value(out, chapter_title(entry));
  out += '\n';
}

// matroska: the XML chapter file, one edition. Its opening tags come with the first chapter,
// since a file without chapters is an empty <Chapters/>.
void matroska_begin(std::string& out) {
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE Chapters SYSTEM \"matroskachapters.dtd\">\n";
}

void matroska_recording(std::string& out, const char* /*file*/, const recording_entry& entry,
                        std::uint64_t written) {
  if (written == 0) {
    out += "<Chapters>\n  <EditionEntry>\n";
  }
  out += "    <ChapterAtom>\n      <ChapterTimeStart>" + clock_text(entry.run_start_ticks) +
         "</ChapterTimeStart>\n      <ChapterTimeEnd>" + clock_text(entry.run_end_ticks) +
         "</ChapterTimeEnd>\n      <ChapterDisplay>\n        <ChapterString>";
  append_xml_text(out, chapter_title(entry));
  out +=
      "</ChapterString>\n        <ChapterLanguage>und</ChapterLanguage>\n"
      "      </ChapterDisplay>\n    </ChapterAtom>\n";
}

void matroska_end(std::string& out, std::uint64_t written) {
  out += written == 0 ? "<Chapters/>\n" : "  </EditionEntry>\n</Chapters>\n";
}

// vtt: WebVTT chapter cues, numbered by recording.
void vtt_begin(std::string& out) { out += vtt_head; }

void vtt_recording(std::string& out, const char* /*file*/, const recording_entry& entry,
                   std::uint64_t /*written*/) {
  append_vtt_cue(out, std::to_string(entry.number) + '\n', chapter_ticks(entry.run_start_ticks),
                 chapter_ticks(entry.run_end_ticks), chapter_title(entry).c_str());
}

constexpr recordings_format recordings_formats[] = {
    {"text", text_begin, text_recording, no_tail},
    {"csv", csv_begin, csv_recording, no_tail},
    {"json", json_begin, json_recording, json_end},
    {"ffmetadata", ffmetadata_begin, ffmetadata_recording, no_tail},
    {"matroska", matroska_begin, matroska_recording, matroska_end},
    {"vtt", vtt_begin, vtt_recording, no_tail},
};

// Writes what a call produced and hands it on at once, so that a reader at the other end of
// a pipe sees each recording when it is over rather than when a buffer fills.
void flush(output_file& output, const std::string& text) {
  if (text.empty()) {
    return;
  }
  if (std::fwrite(text.data(), 1, text.size(), output.get()) != text.size() ||
      std::fflush(output.get()) != 0) {
    output.note_failure();
  }
}

// Writes the open recording of the stream `file`, if any, and closes it.
void write_open(recordings_state& state, const recordings_format& format, const char* file,
                std::string& out) {
  if (!state.open) {
    return;
  }
  format.recording(out, file, state.current, state.written);
  ++state.written;
  state.open = false;
}

recordings_state& state_of(const handler_context& context) {
  return *static_cast<recordings_state*>(context.state);
}

// The head goes out at the handler's first call, which at the latest is the end of the run.
void write_head(recordings_state& state, const recordings_format& format, std::string& out) {
  if (!state.head_written) {
    state.head_written = true;
    format.begin(out);
  }
}

void recordings_stream_closed(const handler_context& context) {
  recordings_state& state = state_of(context);
  const recordings_format& format = recordings_formats[context.format];
  std::string out;
  write_head(state, format, out);
  write_open(state, format, context.input->name, out);
  flush(*context.output, out);
}

void recordings_run_finished(const handler_context& context) {
  recordings_state& state = state_of(context);
  const recordings_format& format = recordings_formats[context.format];
  std::string out;
  write_head(state, format, out);
  format.end(out, state.written);
  flush(*context.output, out);
}

}  // namespace

const report_events recordings_events = {.stream_tail = nullptr,
                                         .stream_skipped = nullptr,
                                         .stream_closed = recordings_stream_closed,
                                         .run_finished = recordings_run_finished,
                                         .input_failed = nullptr};

std::unique_ptr<report_state> new_recordings_state() {
  return std::make_unique<recordings_state>();
}

int recordings_format_index(const char* name) {
  return format_index(recordings_formats, std::size(recordings_formats), name);
}

int recordings_handler(int frame, dv_decoder_t* /*decoder*/, const std::uint8_t* /*bytes*/,
                       const handler_context* context) {
  recordings_state& state = state_of(*context);
  const recordings_format& format = recordings_formats[context->format];
  std::string out;
  write_head(state, format, out);
  if (frame >= 0) {
    const frame_facts& facts = *context->facts;
    if (facts.starts != recording_reason::none) {
      write_open(state, format, context->input->name, out);
    }
    add_frame(state.current, state.open, facts);
  }
  flush(*context->output, out);
  return 1;
}

}  // namespace tapestamp
