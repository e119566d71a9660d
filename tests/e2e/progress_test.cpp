// Progress on long runs: the status line on a terminal's stderr (through a pseudo-terminal),
// which a message in between and the end of the run take away, and which nothing of stays
// when stderr is not a terminal; and the lines for programs of --progress. The runs are made
// to last a few seconds by a slow writer or a slow reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "run_tool.hpp"

namespace test_support {
namespace {

constexpr char erase[] = "\033[K";

// The parts of what a terminal got: the status lines drawn (the text between a carriage
// return and an erase to the end of the line), and everything else, which is what stays on
// the screen once each status line has been taken away.
struct terminal_text {
  std::vector<std::string> status;
  std::string rest;
  // Something other than the next status line or its taking away came straight after a
  // status line: it would have been written onto the line.
  bool written_onto = false;
};

terminal_text read_terminal(const std::string& err) {
  terminal_text text;
  std::size_t at = 0;
  bool shown = false;
  while (at < err.size()) {
    if (err[at] == '\r') {
      const std::size_t end = err.find(erase, at);
      if (end == std::string::npos) {
        text.rest += err.substr(at);
        break;
      }
      const std::string line = err.substr(at + 1, end - at - 1);
      if (!line.empty()) {
        text.status.push_back(line);
      }
      shown = !line.empty();
      at = end + sizeof erase - 1;
      continue;
    }
    if (shown) {
      text.written_onto = true;
      shown = false;
    }
    text.rest += err[at++];
  }
  return text;
}

// A stream that arrives through a pipe a frame every 20 ms, with stderr a terminal.
run_input slow_pipe(const bytes& stream, int columns = 80) {
  run_input input;
  input.stdin_pipe = as_string(stream);
  input.pipe_chunk = 144000;
  input.pipe_chunk_pause_us = 20000;
  input.terminal_columns = columns;
  return input;
}

TEST(Progress, StatusLineForAPipe) {
  temp_dir dir;
  const run_result r = run_tool({"--summary-out", dir.file("rows.txt")}, slow_pipe(frames(100)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const terminal_text shown = read_terminal(r.err);
  // Shown from the first second on, a few times a second; the size of a pipe is not known,
  // so the line gives the bytes read and the rate.
  ASSERT_GE(shown.status.size(), 2U) << r.err;
  const std::regex line("1/1 stdin: [0-9.]+ MB, [0-9.]+ [kM]B/s");
  for (const std::string& status : shown.status) {
    EXPECT_TRUE(std::regex_match(status, line)) << status;
  }
  // Taken away at the end: nothing of it stays.
  EXPECT_EQ(r.err.substr(r.err.size() - 4), std::string("\r") + erase);
  EXPECT_EQ(shown.rest, "");
  EXPECT_FALSE(shown.written_onto);
  EXPECT_NE(read_file(dir.file("rows.txt")).find(" stdin  pal "), std::string::npos);
}

// A regular file read through pass-through whose copy is taken slowly: the line gives the share
// read of the file's size and the time left, the name loses its start on a narrow terminal,
// and a message about the next input comes on a clean line.
TEST(Progress, StatusLineForAFileAndAMessageInBetween) {
  temp_dir dir;
  const std::string name = dir.file("a rather long name for a tape of the shelf.dv");
  write_file(name, frames(100));
  run_input input;
  write_file(dir.file("empty.dv"), bytes{});
  input.terminal_columns = 70;
  input.stdout_read_size = 144000;
  input.stdout_read_pause_us = 20000;
  const run_result r = run_tool({"-p", "--summary-out", dir.file("rows.txt"), name,
                                 dir.file("missing.dv"), dir.file("empty.dv")},
                                input);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.size(), 100U * 144000U);
  const terminal_text shown = read_terminal(r.err);
  ASSERT_GE(shown.status.size(), 2U) << r.err;
  const std::regex line(
      "1/3 \\.\\.\\..*shelf\\.dv: [0-9]+% of 14\\.4 MB, [0-9.]+ [kM]B/s, [0-9]+:[0-9]{2} left");
  for (const std::string& status : shown.status) {
    EXPECT_TRUE(std::regex_match(status, line)) << status;
    EXPECT_EQ(status.size(), 69U);
  }
  EXPECT_EQ(shown.rest,
            "open(\"" + dir.file("missing.dv") + "\"...) failed: No such file or directory\n");
  EXPECT_FALSE(shown.written_onto);
}

// A message while the line is shown (here: bytes skipped mid-stream) takes it away first.
TEST(Progress, MessageWhileTheLineIsShown) {
  temp_dir dir;
  dv_synth::frame_spec bad;
  bad.bad_header = true;
  const run_result r = run_tool({"--summary-out", dir.file("rows.txt")},
                                slow_pipe(frames(80) + frames(1, bad) + frames(5)));
  EXPECT_EQ(r.status, 1);
  const terminal_text shown = read_terminal(r.err);
  ASSERT_GE(shown.status.size(), 1U) << r.err;
  const std::string message = "stdin: skipped 144000 bytes at offset 11520000\n";
  EXPECT_EQ(shown.rest, message);
  EXPECT_FALSE(shown.written_onto);
  // The message's own text comes right after the line is taken away.
  EXPECT_NE(r.err.find(std::string("\r") + erase + message), std::string::npos);
}

struct quiet_case {
  const char* name;
  std::vector<std::string> args;
  bool stdout_terminal;
  bool status_line;
};

// No status line when stderr is not a terminal, nor when an output other than the summary
// shares the terminal (its lines would run into the status line); --summary alone on the
// terminal keeps it, since its rows come between inputs.
TEST(Progress, WhenTheLineIsShown) {
  temp_dir dir;
  const std::vector<quiet_case> cases = {
      {"stderr a pipe", {"--summary"}, false, false},
      {"summary and stderr on one terminal", {"--summary"}, true, true},
      {"subtitles on the terminal", {"-s"}, true, false},
      {"subtitles into a file", {"--subtitles-out", dir.file("s.sub")}, true, true},
      {"recordings on the terminal", {"--recordings"}, true, false},
      {"lines for programs instead", {"--progress", "--summary-out", dir.file("r")}, false, false},
  };
  for (const quiet_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_input input = slow_pipe(frames(75));
    if (std::string(c.name) == "stderr a pipe") {
      input.terminal_columns = 0;
    }
    input.stdout_terminal = c.stdout_terminal;
    const run_result r = run_tool(c.args, input);
    EXPECT_EQ(r.status, 0);
    const terminal_text shown = read_terminal(r.err);
    EXPECT_EQ(!shown.status.empty(), c.status_line) << r.err;
    if (!c.status_line) {
      EXPECT_EQ(r.err.find(erase), std::string::npos);
    }
    EXPECT_FALSE(shown.written_onto);
  }
  // Without a terminal, stderr is as it always was.
  run_input piped = slow_pipe(frames(75) + filler(100));
  piped.terminal_columns = 0;
  const run_result r = run_tool({"--summary-out", dir.file("r")}, piped);
  EXPECT_EQ(r.err, "stdin: skipped 100 bytes at offset 10800000\n");
}

// One line of --progress, its fields by name.
struct progress_line {
  unsigned input = 0;
  unsigned inputs = 0;
  std::string file;
  std::int64_t bytes = 0;
  std::int64_t size = -1;
  std::uint64_t frames = 0;
  std::uint64_t recordings = 0;
};

std::vector<progress_line> parse_progress(const std::string& err, std::string& other) {
  static const std::regex line(
      "progress input=([0-9]+)/([0-9]+) file=([^ ]+) bytes=([0-9]+) size=([0-9]+|-) "
      "frames=([0-9]+) recordings=([0-9]+)");
  std::vector<progress_line> lines;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string text = err.substr(at, end - at);
    std::smatch m;
    const std::string bare = text.substr(0, text.size() - 1);
    if (text.back() == '\n' && std::regex_match(bare, m, line)) {
      progress_line p;
      p.input = static_cast<unsigned>(std::stoul(m[1]));
      p.inputs = static_cast<unsigned>(std::stoul(m[2]));
      p.file = m[3];
      p.bytes = std::stoll(m[4]);
      p.size = m[5] == "-" ? -1 : std::stoll(m[5]);
      p.frames = std::stoull(m[6]);
      p.recordings = std::stoull(m[7]);
      lines.push_back(p);
    } else {
      other += text;
    }
    at = end;
  }
  return lines;
}

TEST(Progress, LinesForPrograms) {
  temp_dir dir;
  write_file(dir.file("two recordings.dv"),
             frames(25) + frames(20, dated({2008, 5, 17, 18, 0, 0})));
  write_file(dir.file("ntsc.dv"), frames(30, ntsc()));
  // Every input's last line, with the messages in between untouched, and the name escaped.
  const run_result r = run_tool({"--progress", "-s", dir.file("two recordings.dv"),
                                 dir.file("missing.dv"), dir.file("ntsc.dv")});
  EXPECT_EQ(r.status, 1);
  std::string other;
  const std::vector<progress_line> lines = parse_progress(r.err, other);
  EXPECT_EQ(other,
            "open(\"" + dir.file("missing.dv") + "\"...) failed: No such file or directory\n");
  ASSERT_EQ(lines.size(), 3U) << r.err;
  std::string escaped = dir.file("two recordings.dv");
  escaped.replace(escaped.find(' '), 1, "\\x20");
  EXPECT_EQ(lines[0].file, escaped);
  EXPECT_EQ(lines[0].input, 1U);
  EXPECT_EQ(lines[0].inputs, 3U);
  EXPECT_EQ(lines[0].bytes, 45 * 144000);
  EXPECT_EQ(lines[0].size, 45 * 144000);
  EXPECT_EQ(lines[0].frames, 45U);
  EXPECT_EQ(lines[0].recordings, 2U);
  EXPECT_EQ(lines[1].file, dir.file("missing.dv"));
  EXPECT_EQ(lines[1].input, 2U);
  EXPECT_EQ(lines[1].bytes, 0);
  EXPECT_EQ(lines[1].size, -1);
  EXPECT_EQ(lines[1].frames, 0U);
  EXPECT_EQ(lines[2].input, 3U);
  EXPECT_EQ(lines[2].bytes, 30 * 120000);
  EXPECT_EQ(lines[2].size, 30 * 120000);
  EXPECT_EQ(lines[2].frames, 30U);
  EXPECT_EQ(lines[2].recordings, 1U);

  // Through a slow pipe: about twice a second while frames come, and at its end; the size is
  // not known; the counts only grow.
  run_input input = slow_pipe(frames(100));
  input.terminal_columns = 0;
  const run_result piped = run_tool({"--progress", "--summary-out", dir.file("r")}, input);
  EXPECT_EQ(piped.status, 0);
  other.clear();
  const std::vector<progress_line> slow = parse_progress(piped.err, other);
  EXPECT_EQ(other, "");
  ASSERT_GE(slow.size(), 3U) << piped.err;
  for (std::size_t i = 0; i < slow.size(); ++i) {
    EXPECT_EQ(slow[i].file, "-");
    EXPECT_EQ(slow[i].size, -1);
    EXPECT_EQ(slow[i].bytes, static_cast<std::int64_t>(slow[i].frames) * 144000);
    if (i > 0) {
      EXPECT_GE(slow[i].frames, slow[i - 1].frames);
    }
  }
  EXPECT_EQ(slow.back().frames, 100U);
}

}  // namespace
}  // namespace test_support
