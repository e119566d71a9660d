// Damaged and joined captures: bytes where no frame starts (junk, zeros, a frame cut short
// where one capture stopped and the next was joined to it) are skipped with one message, and
// handling goes on at the next frame. Every output then describes the frames handled as if the
// skipped bytes were not there, nothing of the input is lost, and the run fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "run_tool.hpp"

namespace test_support {
namespace {

const std::size_t pal_size = 144000;
const std::size_t ntsc_size = 120000;

// A part of a damaged input, and whether the tool is to skip it.
struct piece {
  bytes data;
  bool skipped = false;
};

struct damage_case {
  std::string name;
  std::vector<piece> pieces;
  std::string err;  // besides the skip messages, which follow from the pieces
};

bytes first_bytes(bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

// Three captures, each with its own recorded time, one second per frame.
bytes capture_a() { return frames(3, dated({2008, 5, 17, 12, 30, 0}), 1); }
bytes capture_b() { return frames(3, dated({2008, 5, 17, 18, 5, 58}), 1); }
bytes capture_n() { return frames(3, dated({2009, 1, 2, 3, 4, 5}, ntsc()), 1); }

// A frame after `spec` with its bytes changed by `change`.
template <typename change_fn>
bytes changed_frame(dv_synth::frame_spec spec, change_fn change) {
  bytes frame = frames(1, spec);
  change(frame);
  return frame;
}

std::vector<damage_case> damage_cases() {
  std::vector<damage_case> cases;
  for (const std::size_t stray :
       {std::size_t{1}, std::size_t{80}, std::size_t{1000}, pal_size - 1}) {
    const std::string size = std::to_string(stray);
    cases.push_back({size + " stray bytes between 625/50 captures",
                     {{capture_a()}, {filler(stray), true}, {capture_b()}},
                     ""});
    cases.push_back({size + " stray bytes between a 525/60 and a 625/50 capture",
                     {{capture_n()}, {filler(stray), true}, {capture_b()}},
                     ""});
  }
  const bytes pal_frame = frames(1, dated({2008, 5, 17, 12, 30, 3}));
  cases.push_back({"1000 zero bytes between captures",
                   {{capture_a()}, {filler(1000, 0), true}, {capture_b()}},
                   ""});
  // The cut frame's bytes are one run, and the next capture's first frame is handled.
  cases.push_back({"a capture cut at 50000 bytes of a frame, joined with the next",
                   {{capture_a()}, {first_bytes(pal_frame, 50000), true}, {capture_b()}},
                   ""});
  cases.push_back({"a capture cut at 48000 bytes of a frame, joined with the next",
                   {{capture_a()}, {first_bytes(pal_frame, 48000), true}, {capture_b()}},
                   ""});
  cases.push_back(
      {"a capture cut inside a block, zeros, then the next",
       {{capture_a()}, {first_bytes(pal_frame, 10000) + filler(1000, 0), true}, {capture_b()}},
       ""});
  cases.push_back({"a 525/60 capture cut mid-frame, joined with a 625/50 one",
                   {{capture_n()}, {first_bytes(frames(1, ntsc()), 70000), true}, {capture_a()}},
                   ""});
  cases.push_back({"garbage at the start", {{filler(777), true}, {capture_a()}}, ""});
  cases.push_back({"a junk tail", {{capture_a()}, {filler(5000), true}}, ""});
  cases.push_back({"a whole file of zeros", {{filler(300000, 0), true}}, ""});
  cases.push_back({"one byte", {{filler(1), true}}, ""});
  cases.push_back(
      {"a frame whose start is damaged, mid-tape",
       {{capture_a()},
        {changed_frame(dated({2008, 5, 17, 12, 30, 3}), [](bytes& f) { f[3 * 80] = 0x00; }), true},
        {frames(3, dated({2008, 5, 17, 12, 30, 4}), 1)}},
       ""});
  // A real capture has the last sequences of some frames zero-filled: they are frames.
  cases.push_back({"a frame with zero-filled last sequences",
                   {{capture_a()},
                    {changed_frame(dated({2008, 5, 17, 12, 30, 3}),
                                   [](bytes& f) {
                                     std::fill(f.begin() + 10 * 12000, f.end(), std::uint8_t{0});
                                   })},
                    {frames(2, dated({2008, 5, 17, 12, 30, 4}), 1)}},
                   ""});
  cases.push_back({"junk, then a frame cut by the end",
                   {{capture_a()}, {filler(10), true}, {first_bytes(pal_frame, 100000)}},
                   "remains only 100000 bytes, premature EOF?\n"});
  cases.push_back({"stray bytes in two places",
                   {{filler(3, 0xff), true},
                    {capture_a()},
                    {filler(2000, 0), true},
                    {capture_n()},
                    {filler(80), true},
                    {capture_b()}},
                   ""});
  return cases;
}

bytes joined(const std::vector<piece>& pieces, bool with_skipped) {
  bytes out;
  for (const piece& p : pieces) {
    if (with_skipped || !p.skipped) {
      out = out + p.data;
    }
  }
  return out;
}

// The messages of the skipped runs of `pieces` (next to each other, pieces make one run),
// each with its offset in the input; with `first_frame_only`, of those before the first piece
// of frames (-d stops at the first frame).
std::string skip_messages(const std::vector<piece>& pieces, bool first_frame_only = false) {
  std::string out;
  std::size_t offset = 0;
  std::size_t run_start = 0;
  std::size_t run_size = 0;
  for (const piece& p : pieces) {
    if (p.skipped) {
      if (run_size == 0) {
        run_start = offset;
      }
      run_size += p.data.size();
    } else if (run_size > 0) {
      out += as_named(skipped(run_size, run_start), "stdin");
      run_size = 0;
    }
    if (first_frame_only && !p.skipped) {
      return out;
    }
    offset += p.data.size();
  }
  if (run_size > 0) {
    out += as_named(skipped(run_size, run_start), "stdin");
  }
  return out;
}

enum class feed { mapped, no_mmap, pipe };

const char* feed_name(feed how) {
  switch (how) {
    case feed::mapped:
      return "mapped";
    case feed::no_mmap:
      return "--no-mmap";
    case feed::pipe:
      return "piped";
  }
  return "?";
}

// Runs the tool with `args` on `input` as standard input, fed `how`.
run_result run_fed(const temp_dir& dir, const bytes& input, std::vector<std::string> args,
                   feed how) {
  run_input options;
  if (how == feed::pipe) {
    options.stdin_pipe = as_string(input);
    options.pipe_chunk = 4099;
  } else {
    write_file(dir.file("in.dv"), input);
    options.stdin_file = dir.file("in.dv");
    if (how == feed::no_mmap) {
      args.insert(args.begin(), "--no-mmap");
    }
  }
  return run_tool(args, options);
}

// What the outputs that describe frames give for one input.
struct described {
  std::string report;  // -i on stdout
  std::string subtitles;
  std::string recordings;
  std::string first_date;  // -d
  std::string first_err;
  int first_status = 0;
  std::string err;
  int status = 0;
  std::size_t split_files = 0;
};

described describe(const temp_dir& dir, const bytes& input, feed how) {
  described d;
  const run_result r =
      run_fed(dir, input,
              {"-i", "-f", "%F %T", "--subtitles-out", dir.file("s.sub"), "--recordings-out",
               dir.file("r.csv"), "--recordings-format", "csv"},
              how);
  d.report = r.out;
  d.subtitles = read_file(dir.file("s.sub"));
  d.recordings = read_file(dir.file("r.csv"));
  d.err = r.err;
  d.status = r.status;
  const run_result first = run_fed(dir, input, {"-d"}, how);
  d.first_date = first.out;
  d.first_err = first.err;
  d.first_status = first.status;
  return d;
}

std::map<std::string, std::string> files_in(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] = read_file(entry.path().string());
  }
  return files;
}

// Runs --split into a directory of its own; returns the files.
std::map<std::string, std::string> split(const temp_dir& dir, const bytes& input, feed how,
                                         run_result& r) {
  const std::filesystem::path out = dir.path() / "split";
  std::filesystem::remove_all(out);
  std::filesystem::create_directory(out);
  r = run_fed(dir, input, {"--split", (out / "t-").string()}, how);
  return files_in(out);
}

// Every output of a damaged input is that of the input without the skipped bytes, however
// it is read; standard error holds one message for each run of skipped bytes.
TEST(Resync, OutputsAsIfTheSkippedBytesWereNotThere) {
  temp_dir dir;
  for (const damage_case& c : damage_cases()) {
    SCOPED_TRACE(c.name);
    const bytes input = joined(c.pieces, true);
    const bytes clean = joined(c.pieces, false);
    const described expected = describe(dir, clean, feed::mapped);
    EXPECT_EQ(expected.err, c.err);
    run_result clean_split;
    const std::size_t clean_files = split(dir, clean, feed::mapped, clean_split).size();
    const std::string messages = skip_messages(c.pieces);
    const int status = messages.empty() && c.err.empty() ? 0 : 1;
    for (const feed how : {feed::mapped, feed::no_mmap, feed::pipe}) {
      SCOPED_TRACE(feed_name(how));
      const described got = describe(dir, input, how);
      EXPECT_EQ(got.err, messages + c.err);
      EXPECT_EQ(got.status, status);
      EXPECT_EQ(got.report, expected.report);
      EXPECT_EQ(got.subtitles, expected.subtitles);
      EXPECT_EQ(got.recordings, expected.recordings);
      EXPECT_EQ(got.first_date, expected.first_date);
      const std::string before_first = skip_messages(c.pieces, true);
      EXPECT_EQ(got.first_err, before_first + expected.first_err);
      EXPECT_EQ(got.first_status, before_first.empty() ? expected.first_status : 1);

      // Nothing is lost: the copy is the input, and so are the split files joined, one for
      // each recording of the frames handled.
      if (how != feed::mapped) {
        const run_result copy = run_fed(dir, input, {"-p"}, how);
        EXPECT_EQ(copy.out.size(), input.size());
        EXPECT_TRUE(copy.out == as_string(input));
        EXPECT_EQ(copy.err, messages + c.err);
        EXPECT_EQ(copy.status, status);
      }
      run_result r;
      const std::map<std::string, std::string> files = split(dir, input, how, r);
      EXPECT_EQ(r.err, messages + c.err);
      EXPECT_EQ(r.status, status);
      EXPECT_EQ(files.size(), clean_files);
      std::string all;
      for (const auto& [name, contents] : files) {
        all += contents;
      }
      if (!files.empty()) {
        EXPECT_TRUE(all == as_string(input)) << "the files do not join to the input";
      }
    }
  }
}

// Skipped bytes go into the file of the recording open when they are met, and those before
// the first frame into the first file.
TEST(Resync, SplitFilesTakeTheSkippedBytesInPlace) {
  const bytes junk = filler(1000);
  const bytes input = filler(50, 0) + capture_a() + junk + capture_b() + filler(7);
  const std::map<std::string, std::string> expected = {
      {"t-001_2008-05-17_12-30-00.dv", as_string(filler(50, 0) + capture_a() + junk)},
      {"t-002_2008-05-17_18-05-58.dv", as_string(capture_b() + filler(7))},
  };
  for (const feed how : {feed::mapped, feed::no_mmap, feed::pipe}) {
    SCOPED_TRACE(feed_name(how));
    temp_dir dir;
    run_result r;
    EXPECT_EQ(split(dir, input, how, r), expected);
    EXPECT_EQ(r.err, "stdin: skipped 50 bytes at offset 0\nstdin: skipped 1000 bytes at offset " +
                         std::to_string(50 + 3 * pal_size) + "\nstdin: skipped 7 bytes at offset " +
                         std::to_string(1050 + 6 * pal_size) + "\n");
    EXPECT_EQ(r.status, 1);
  }
}

// The frame limit counts the frames handled; the bytes skipped before the limit is reached
// are still told, and the run fails.
TEST(Resync, FrameLimitCountsFramesHandled) {
  const bytes input = capture_a() + filler(500) + capture_b();
  for (const feed how : {feed::mapped, feed::no_mmap, feed::pipe}) {
    SCOPED_TRACE(feed_name(how));
    temp_dir dir;
    const run_result r = run_fed(dir, input, {"-s", "-f", "%T", "-n", "4"}, how);
    EXPECT_EQ(r.out, "{0}{0}12:30:00\r\n{1}{1}12:30:01\r\n{2}{2}12:30:02\r\n{3}{3}18:05:58\r\n");
    EXPECT_EQ(r.err, "stdin: skipped 500 bytes at offset 432000\n");
    EXPECT_EQ(r.status, 1);
    // A limit reached before the damage: nothing is skipped.
    const run_result early = run_fed(dir, input, {"-s", "-f", "%T", "-n", "3"}, how);
    EXPECT_EQ(early.err, "");
    EXPECT_EQ(early.status, 0);
  }
}

// A long run of junk, across many windows of the mapping and buffers of the read path.
TEST(Resync, LongJunkRun) {
  bytes junk(20 * 1024 * 1024 + 12345);
  std::uint32_t seed = 12345;
  for (std::uint8_t& b : junk) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  const bytes input = capture_a() + junk + capture_b();
  for (const feed how : {feed::mapped, feed::no_mmap, feed::pipe}) {
    SCOPED_TRACE(feed_name(how));
    temp_dir dir;
    const run_result r = run_fed(dir, input, {"-s", "-f", "%T"}, how);
    EXPECT_EQ(r.out,
              "{0}{0}12:30:00\r\n{1}{1}12:30:01\r\n{2}{2}12:30:02\r\n{3}{3}18:05:58\r\n"
              "{4}{4}18:05:59\r\n{5}{5}18:06:00\r\n");
    EXPECT_EQ(r.err, "stdin: skipped " + std::to_string(junk.size()) + " bytes at offset 432000\n");
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
}  // namespace test_support
