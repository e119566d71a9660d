// Progress of a long run: on a terminal, a status line on standard error that the run rewrites
// in place, or lines for programs (--progress). The clock is read once every few frames, so
// that a frame costs a counter and a comparison.
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>

#include "reports/recordings/recording_entry.hpp"
#include "reports/reports.hpp"
#include "stream/diag.hpp"
#include "stream/frame/frame_facts.hpp"

namespace tapestamp {
namespace {

constexpr std::int64_t nanoseconds = 1000000000;
// A frame lasts 33 to 40 ms, and a run reads some thousands of them a second: every eighth
// frame gives a live capture's line on time and costs a mapped file nothing.
constexpr unsigned frames_per_look = 8;
// The status line appears once the run has lasted this long, and then changes this often.
constexpr std::int64_t status_delay = nanoseconds;
constexpr std::int64_t status_period = nanoseconds / 4;
// The lines for programs come this often.
constexpr std::int64_t line_period = nanoseconds / 2;

std::int64_t now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return std::int64_t{time.tv_sec} * nanoseconds + time.tv_nsec;
}

struct progress_state : report_state {
  progress_state(bool program_lines, int columns)
      : lines(program_lines), width(columns), start(now()) {
    next = start + (lines ? line_period : status_delay);
  }
  bool lines;  // lines for programs, else the status line
  int width;   // the terminal's columns
  std::int64_t start;
  std::int64_t next = 0;  // when the next line is due
  unsigned since_look = 0;
  // Of the stream at hand:
  std::int64_t stream_start = 0;
  std::uint64_t frames = 0;
  std::uint64_t recordings = 0;
};

progress_state& state_of(const handler_context& context) {
  return *static_cast<progress_state*>(context.state);
}

// The input's name in a line for programs: a space, a backslash and the bytes that are not
// printable ASCII but for those of UTF-8 as \xHH, so that the line splits at its blanks.
std::string escaped_name(const char* name) {
  std::string out;
  for (const char* c = name; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte <= 0x20 || byte == 0x7f || byte == '\\') {
      append_format(out, "\\x%02x", byte);
    } else {
      out += *c;
    }
  }
  return out;
}

void write_line(const progress_state& state, const stream_facts& input) {
  std::string line;
  append_format(line, "progress input=%u/%u file=%s bytes=%" PRId64, input.number, input.inputs,
                escaped_name(input.name).c_str(), input.bytes_read);
  if (input.size >= 0) {
    append_format(line, " size=%" PRId64, input.size);
  } else {
    line += " size=-";
  }
  append_format(line, " frames=%" PRIu64 " recordings=%" PRIu64 "\n", state.frames,
                state.recordings);
  std::fputs(line.c_str(), stderr);
}

// "812 B", "12.3 kB", "4.5 MB", "13.0 GB".
std::string amount(double bytes) {
  static constexpr const char* units[] = {"B", "kB", "MB", "GB", "TB"};
  std::size_t unit = 0;
  while (bytes >= 1000 && unit + 1 < std::size(units)) {
    bytes /= 1000;
    ++unit;
  }
  std::string out;
  append_format(out, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return out;
}

// "4:05" or "1:02:03".
std::string time_left(std::int64_t seconds) {
  std::string out;
  if (seconds >= 3600) {
    append_format(out, "%" PRId64 ":%02" PRId64 ":%02" PRId64, seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    append_format(out, "%" PRId64 ":%02" PRId64, seconds / 60, seconds % 60);
  }
  return out;
}

// "2/14 tape02.avi: 45% of 13.0 GB, 812.0 MB/s, 0:12 left", or with a size not known
// "1/1 stdin: 1.2 GB, 80.1 MB/s". A name too long for the terminal loses its start.
void show_line(const progress_state& state, const stream_facts& input, std::int64_t at) {
  const double seconds = static_cast<double>(at - state.stream_start) / nanoseconds;
  const double rate = seconds > 0 ? static_cast<double>(input.bytes_read) / seconds : 0;
  std::string tail = ": ";
  if (input.size > 0) {
    const double share = static_cast<double>(input.bytes_read) / static_cast<double>(input.size);
    append_format(tail, "%.0f%% of %s", share * 100,
                  amount(static_cast<double>(input.size)).c_str());
  } else {
    tail += amount(static_cast<double>(input.bytes_read));
  }
  if (rate > 0) {
    tail += ", " + amount(rate) + "/s";
    if (input.size > 0 && input.bytes_read <= input.size) {
      const auto left = static_cast<std::int64_t>(
          static_cast<double>(input.size - input.bytes_read) / rate + 0.5);
      tail += ", " + time_left(left) + " left";
    }
  }
  std::string head;
  append_format(head, "%u/%u ", input.number, input.inputs);
  std::string name = std::string(input.name) == "-" ? "stdin" : input.name;
  // A control character would move the cursor: it is shown as '?'.
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      c = '?';
    }
  }
  // The line stays narrower than the terminal, or it would wrap and the next one could not
  // take its place.
  const std::size_t room = state.width > 1 ? static_cast<std::size_t>(state.width - 1) : 0;
  const std::size_t rest = head.size() + tail.size();
  if (rest + name.size() > room) {
    const std::size_t keep = room > rest + 3 ? room - rest - 3 : 0;
    name = "..." + name.substr(name.size() - keep);
  }
  std::string line = head + name + tail;
  if (line.size() > room) {
    line.resize(room);
  }
  show_status(line.data(), line.size());
}

void progress_stream_closed(const handler_context& context) {
  progress_state& state = state_of(context);
  if (state.lines) {
    write_line(state, *context.input);
  } else {
    // What comes at the end of an input (a summary's row) starts on a clean line.
    clear_status();
  }
  state.frames = 0;
  state.recordings = 0;
}

void progress_input_failed(const handler_context& context) {
  progress_state& state = state_of(context);
  state.frames = 0;
  state.recordings = 0;
  if (state.lines) {
    write_line(state, *context.input);
  }
}

void progress_run_finished(const handler_context& /*context*/) { clear_status(); }

}  // namespace

const report_events progress_events = {.stream_tail = nullptr,
                                       .stream_skipped = nullptr,
                                       .stream_closed = progress_stream_closed,
                                       .run_finished = progress_run_finished,
                                       .input_failed = progress_input_failed};

std::unique_ptr<report_state> new_progress_state(bool program_lines, int columns) {
  return std::make_unique<progress_state>(program_lines, columns);
}

int progress_handler(int frame, dv_decoder_t* /*decoder*/, const std::uint8_t* /*bytes*/,
                     const handler_context* context) {
  if (frame < 0) {
    return 1;
  }
  progress_state& state = state_of(*context);
  ++state.frames;
  if (context->facts->starts != recording_reason::none) {
    ++state.recordings;
  }
  if (frame == 0) {
    state.stream_start = now();
    state.since_look = 0;
    return 1;
  }
  if (++state.since_look < frames_per_look) {
    return 1;
  }
  state.since_look = 0;
  const std::int64_t at = now();
  if (at < state.next) {
    return 1;
  }
  if (state.lines) {
    write_line(state, *context->input);
    state.next = at + line_period;
  } else {
    show_line(state, *context->input, at);
    state.next = at + status_period;
  }
  return 1;
}

}  // namespace tapestamp
