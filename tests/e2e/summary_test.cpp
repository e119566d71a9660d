// The summary of a shelf of tapes: one row per input in each format, for a sound tape, one of
// each system, a damaged one, a cut capture, a blank tape, an undated one, an empty file, a
// file that is not DV, a missing file and standard input; rows written as each input ends;
// and the options around it. (DV in AVI, QuickTime and Matroska files is checked by
// tests/tools/summary_test.sh.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"
#include "run_tool.hpp"

namespace test_support {
namespace {

using dv_synth::date_time;

// A DIF block is 80 bytes; every offset below is counted in blocks from the start of a DIF
// sequence.
constexpr std::size_t block_size = 80;
// A DIF sequence is 150 blocks of 80 bytes, so 12000 bytes; a 625/50 frame of 144000 bytes holds
// 12 of them.
constexpr std::size_t sequence_size = 12000;

// Frames of no data from the tape, as a deck gives them where nothing was recorded: no pack
// anywhere (subcode, VAUX, AAUX), so every frame is a dropout.
bytes blank_frames(int count) {
  // A spec with every optional pack turned off: no timecode, no recording date, no audio sampling
  // and no aspect.
  dv_synth::frame_spec nothing;
  nothing.timecode.reset();
  nothing.recorded.reset();
  nothing.audio = dv_synth::sampling::none;
  nothing.display = dv_synth::aspect::none;
  bytes frame = dv_synth::make_frame(nothing);
  // Runs over all 12 sequences of the 625/50 frame that the rows below report as pal.
  for (std::size_t s = 0; s < 12; ++s) {
    // Blocks 3 to 5 of each sequence are the VAUX blocks; bytes 3 to 77 of each are 75 bytes,
    // fifteen 5-byte packs. Each byte is set to 0xff, so no VAUX pack is left whatever make_frame
    // placed there.
    for (std::size_t b = 3; b <= 5; ++b) {
      for (std::size_t i = 3; i < 78; ++i) {
        frame[s * sequence_size + b * block_size + i] = 0xff;
      }
    }
  }
  bytes out;
  // Each copy is the same frame. A count of 0 gives an empty byte string.
  for (int n = 0; n < count; ++n) {
    out = out + frame;
  }
  return out;
}

// Four 625/50 frames, the second of which has every video block of its first DIF sequence
// concealed (135 of 4 x 1620 blocks: 2.08 %) and an error code in each of that sequence's
// nine audio blocks (9 of 4 x 108: 2.08 %).
bytes damaged_frames() {
  // A default frame: 625/50, dated 2008-05-17 12:30:00 as the expected rows show.
  bytes frame = frames(1);
  // k runs over the 135 video blocks of sequence 0, which come in 9 runs of 15 after each audio
  // block. For k = 16: 7 + 16 * 1 + 1 = block 24, so byte 1923 is written. Byte 3 of a video block
  // holds its STA and QNO fields.
  for (std::size_t k = 0; k < 135; ++k) {
    frame[(7 + 16 * (k / 15) + k % 15) * block_size + 3] = 0xaf;
  }
  // The audio blocks of sequence 0 sit at blocks 6, 22, 38 and on, one before each run of video.
  for (std::size_t j = 0; j < 9; ++j) {
    // Bytes 8 to 79 of an audio block are its 72 sample bytes, after the 3-byte ID and the 5-byte
    // pack. Each of the 36 byte pairs becomes 0x80 0x00.
    for (std::size_t i = 0; i < 72; i += 2) {
      frame[(6 + 16 * j) * block_size + 8 + i] = 0x80;
      frame[(6 + 16 * j) * block_size + 9 + i] = 0x00;
    }
  }
  // The damaged frame goes second, between sound frames, so the damage is averaged over all four
  // frames.
  return frames(1) + frame + frames(2);
}

// One expected output per --summary-format value: the exact standard output the shelf gives in
// that format.
struct shelf_case {
  const char* format;
  std::string out;
};

// The shelf, read in its folder so that the names are as typed.
class Shelf : public ::testing::Test {
 protected:
  // Every file is made before each test. Its rows are derived here: frames, duration and
  // recordings follow from how each file is assembled.
  void SetUp() override {
    const bytes pal = frames(1);
    // Two recordings: the date changes at frame 25, from the default 12:30:00 to 18:05:58. 50 PAL
    // frames at 25 per second give 2.000 s.
    write_file(dir.file("tape.dv"), frames(25) + frames(25, dated({2008, 5, 17, 18, 5, 58})));
    // 30 NTSC frames last 30 * 1001 / 30000 = 1.001 s.
    write_file(dir.file("ntsc.dv"), frames(30, dated({2009, 12, 24, 19, 0, 0}, ntsc()), 30));
    write_file(dir.file("damaged.dv"), damaged_frames());
    // Ten whole frames, then the first 70000 bytes of an 11th. The reader reports those bytes and
    // counts 10 frames; the row's status is cut.
    write_file(dir.file("cut.dv"), frames(10) + bytes(pal.begin(), pal.begin() + 70000));
    write_file(dir.file("blank.dv"), blank_frames(5));
    write_file(dir.file("undated.dv"), frames(10, undated()));
    write_file(dir.file("empty.dv"), bytes{});
    // 200000 bytes with no DIF header anywhere. All of them are skipped from offset 0, and the row
    // is unreadable: not DV.
    write_file(dir.file("notes.txt"), std::string(200000, 'x'));
    // The 1000 filler bytes start after 5 frames, at 5 * 144000 = 720000, as the expected error
    // says. Frames are still found after them, so 10 are counted.
    write_file(dir.file("junk.dv"), frames(5) + filler(1000) + frames(5));
    // The tool runs with the temp folder as its working directory, through env -C. Relative names
    // then open the fixtures and appear in the rows as typed.
    in_dir.prefix = {"/usr/bin/env", "-C", dir.path().string()};
  }

  // Prepends --summary and the format to `more`, then runs in the shelf's folder, with the summary
  // on standard output.
  run_result summary(const char* format, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--summary", "--summary-format", format};
    args.insert(args.end(), more.begin(), more.end());
    return run_tool(args, in_dir);
  }

  // Rows come out in argument order, not sorted: junk.dv is listed before cut.dv here and in every
  // expected output. missing.dv is never created.
  const std::vector<std::string> shelf = {"tape.dv",   "ntsc.dv",   "damaged.dv", "junk.dv",
                                          "cut.dv",    "blank.dv",  "undated.dv", "empty.dv",
                                          "notes.txt", "missing.dv"};
  // The standard error of every shelf run, whatever the format. The lines follow the inputs'
  // order.
  const std::string errors =
      "junk.dv: skipped 1000 bytes at offset 720000\n"
      "remains only 70000 bytes, premature EOF?\n"
      "notes.txt: skipped 200000 bytes at offset 0\n"
      "open(\"missing.dv\"...) failed: No such file or directory\n";
  temp_dir dir;
  // Run settings shared by all tests. Tests that add a standard input copy it first.
  run_input in_dir;
};

TEST_F(Shelf, EveryFormat) {
  // Text has fixed-width columns and a totals row. Frames: 50 + 30 + 4 + 10 + 10 + 5 + 10 = 119.
  // Duration: 2.000 + 1.001 + 0.160 + 4 * 0.400 - 0.200 = 4.561. Recordings: 2 + 7 * 1 = 8. CSV
  // ends lines with CRLF and quotes the reason that holds a comma. JSON writes null where the
  // other formats leave blanks. Only CSV and JSON carry skipped_bytes. An empty file keeps kind dv
  // with no system and no percentages.
  const std::vector<shelf_case> cases = {
      {"text",
       "file        kind   system       frames      duration   recs  recorded first       "
       "recorded last        video %  audio %  dropouts  status      reason\n"
       "tape.dv     dv     pal              50   0:00:02.000      2  2008-05-17 12:30:00  "
       "2008-05-17 18:05:58     0.00     0.00         0  ok          -\n"
       "ntsc.dv     dv     ntsc             30   0:00:01.001      1  2009-12-24 19:00:00  "
       "2009-12-24 19:00:00     0.00     0.00         0  ok          -\n"
       "damaged.dv  dv     pal               4   0:00:00.160      1  2008-05-17 12:30:00  "
       "2008-05-17 12:30:00     2.08     2.08         0  damaged     concealed video, audio "
       "errors\n"
       "junk.dv     dv     pal              10   0:00:00.400      1  2008-05-17 12:30:00  "
       "2008-05-17 12:30:00     0.00     0.00         0  damaged     skipped 1000 bytes\n"
       "cut.dv      dv     pal              10   0:00:00.400      1  2008-05-17 12:30:00  "
       "2008-05-17 12:30:00     0.00     0.00         0  cut         ends inside a frame\n"
       "blank.dv    dv     pal               5   0:00:00.200      1  -                    -   "
       "                    0.00     0.00         5  damaged     dropouts\n"
       "undated.dv  dv     pal              10   0:00:00.400      1  -                    -   "
       "                    0.00     0.00         0  ok          -\n"
       "empty.dv    dv     -                 0   0:00:00.000      0  -                    -   "
       "                       -        -         0  ok          -\n"
       "notes.txt   -      -                 0   0:00:00.000      0  -                    -   "
       "                       -        -         0  unreadable  not DV\n"
       "missing.dv  -      -                 0   0:00:00.000      0  -                    -   "
       "                       -        -         0  unreadable  missing\n"
       "10 inputs                          119   0:00:04.561      8\n"},
      {"csv",
       "file,kind,systems,frames,duration,recordings,recorded_first,recorded_last,"
       "video_concealed,audio_errors,dropouts,skipped_bytes,status,reason\r\n"
       "tape.dv,dv,pal,50,2.000,2,2008-05-17T12:30:00,2008-05-17T18:05:58,0.00,0.00,0,0,ok,\r\n"
       "ntsc.dv,dv,ntsc,30,1.001,1,2009-12-24T19:00:00,2009-12-24T19:00:00,0.00,0.00,0,0,ok,\r\n"
       "damaged.dv,dv,pal,4,0.160,1,2008-05-17T12:30:00,2008-05-17T12:30:00,2.08,2.08,0,0,"
       "damaged,\"concealed video, audio errors\"\r\n"
       "junk.dv,dv,pal,10,0.400,1,2008-05-17T12:30:00,2008-05-17T12:30:00,0.00,0.00,0,1000,"
       "damaged,skipped 1000 bytes\r\n"
       "cut.dv,dv,pal,10,0.400,1,2008-05-17T12:30:00,2008-05-17T12:30:00,0.00,0.00,0,0,cut,"
       "ends inside a frame\r\n"
       "blank.dv,dv,pal,5,0.200,1,,,0.00,0.00,5,0,damaged,dropouts\r\n"
       "undated.dv,dv,pal,10,0.400,1,,,0.00,0.00,0,0,ok,\r\n"
       "empty.dv,dv,,0,0.000,0,,,,,0,0,ok,\r\n"
       "notes.txt,,,0,0.000,0,,,,,0,200000,unreadable,not DV\r\n"
       "missing.dv,,,0,0.000,0,,,,,0,0,unreadable,missing\r\n"},
      {"json",
       "[\n"
       "  {\"file\": \"tape.dv\", \"kind\": \"dv\", \"systems\": [\"pal\"], \"frames\": 50, "
       "\"duration\": 2.000, \"recordings\": 2, \"recorded_first\": \"2008-05-17T12:30:00\", "
       "\"recorded_last\": \"2008-05-17T18:05:58\", \"video_concealed\": 0.00, "
       "\"audio_errors\": 0.00, \"dropouts\": 0, \"skipped_bytes\": 0, \"status\": \"ok\", "
       "\"reason\": null},\n"
       "  {\"file\": \"ntsc.dv\", \"kind\": \"dv\", \"systems\": [\"ntsc\"], \"frames\": 30, "
       "\"duration\": 1.001, \"recordings\": 1, \"recorded_first\": \"2009-12-24T19:00:00\", "
       "\"recorded_last\": \"2009-12-24T19:00:00\", \"video_concealed\": 0.00, "
       "\"audio_errors\": 0.00, \"dropouts\": 0, \"skipped_bytes\": 0, \"status\": \"ok\", "
       "\"reason\": null},\n"
       "  {\"file\": \"damaged.dv\", \"kind\": \"dv\", \"systems\": [\"pal\"], \"frames\": 4, "
       "\"duration\": 0.160, \"recordings\": 1, \"recorded_first\": \"2008-05-17T12:30:00\", "
       "\"recorded_last\": \"2008-05-17T12:30:00\", \"video_concealed\": 2.08, "
       "\"audio_errors\": 2.08, \"dropouts\": 0, \"skipped_bytes\": 0, \"status\": "
       "\"damaged\", \"reason\": \"concealed video, audio errors\"},\n"
       "  {\"file\": \"junk.dv\", \"kind\": \"dv\", \"systems\": [\"pal\"], \"frames\": 10, "
       "\"duration\": 0.400, \"recordings\": 1, \"recorded_first\": \"2008-05-17T12:30:00\", "
       "\"recorded_last\": \"2008-05-17T12:30:00\", \"video_concealed\": 0.00, "
       "\"audio_errors\": 0.00, \"dropouts\": 0, \"skipped_bytes\": 1000, \"status\": "
       "\"damaged\", \"reason\": \"skipped 1000 bytes\"},\n"
       "  {\"file\": \"cut.dv\", \"kind\": \"dv\", \"systems\": [\"pal\"], \"frames\": 10, "
       "\"duration\": 0.400, \"recordings\": 1, \"recorded_first\": \"2008-05-17T12:30:00\", "
       "\"recorded_last\": \"2008-05-17T12:30:00\", \"video_concealed\": 0.00, "
       "\"audio_errors\": 0.00, \"dropouts\": 0, \"skipped_bytes\": 0, \"status\": \"cut\", "
       "\"reason\": \"ends inside a frame\"},\n"
       "  {\"file\": \"blank.dv\", \"kind\": \"dv\", \"systems\": [\"pal\"], \"frames\": 5, "
       "\"duration\": 0.200, \"recordings\": 1, \"recorded_first\": null, \"recorded_last\": "
       "null, \"video_concealed\": 0.00, \"audio_errors\": 0.00, \"dropouts\": 5, "
       "\"skipped_bytes\": 0, \"status\": \"damaged\", \"reason\": \"dropouts\"},\n"
       "  {\"file\": \"undated.dv\", \"kind\": \"dv\", \"systems\": [\"pal\"], \"frames\": 10, "
       "\"duration\": 0.400, \"recordings\": 1, \"recorded_first\": null, \"recorded_last\": "
       "null, \"video_concealed\": 0.00, \"audio_errors\": 0.00, \"dropouts\": 0, "
       "\"skipped_bytes\": 0, \"status\": \"ok\", \"reason\": null},\n"
       "  {\"file\": \"empty.dv\", \"kind\": \"dv\", \"systems\": [], \"frames\": 0, "
       "\"duration\": 0.000, \"recordings\": 0, \"recorded_first\": null, \"recorded_last\": "
       "null, \"video_concealed\": null, \"audio_errors\": null, \"dropouts\": 0, "
       "\"skipped_bytes\": 0, \"status\": \"ok\", \"reason\": null},\n"
       "  {\"file\": \"notes.txt\", \"kind\": null, \"systems\": [], \"frames\": 0, "
       "\"duration\": 0.000, \"recordings\": 0, \"recorded_first\": null, \"recorded_last\": "
       "null, \"video_concealed\": null, \"audio_errors\": null, \"dropouts\": 0, "
       "\"skipped_bytes\": 200000, \"status\": \"unreadable\", \"reason\": \"not DV\"},\n"
       "  {\"file\": \"missing.dv\", \"kind\": null, \"systems\": [], \"frames\": 0, "
       "\"duration\": 0.000, \"recordings\": 0, \"recorded_first\": null, \"recorded_last\": "
       "null, \"video_concealed\": null, \"audio_errors\": null, \"dropouts\": 0, "
       "\"skipped_bytes\": 0, \"status\": \"unreadable\", \"reason\": \"missing\"}\n"
       "]\n"},
  };
  for (const shelf_case& c : cases) {
    SCOPED_TRACE(c.format);
    const run_result r = summary(c.format, shelf);
    EXPECT_EQ(r.out, c.out);
    // The warnings are the same in all three formats, so they do not depend on where the summary
    // goes.
    EXPECT_EQ(r.err, errors);
    // This shelf, with damaged, cut and unreadable rows, exits 1. Runs over sound inputs only exit
    // 0 below.
    EXPECT_EQ(r.status, 1);
    // The same into a file, beside another output on standard output.
    std::vector<std::string> args = {"--summary-out", "shelf.txt",           "--summary-format",
                                     c.format,        "--recordings-format", "csv",
                                     "--recordings"};
    // The same shelf again: the summary goes to shelf.txt, and the recordings list takes standard
    // output in CSV.
    args.insert(args.end(), shelf.begin(), shelf.end());
    const run_result to_file = run_tool(args, in_dir);
    EXPECT_EQ(read_file(dir.file("shelf.txt")), c.out);
    // Nine CRLF lines: a header and one row for each of the 8 recordings the text totals count.
    EXPECT_EQ(count_of(to_file.out, "\r\n"), 9U);  // the recordings list: a header, 8 rows
    EXPECT_EQ(to_file.status, 1);
  }
}

// Standard input is a row of its own, of kind stdin, whether it is a file or a pipe; an
// empty run has the empty forms.
TEST_F(Shelf, StandardInputAndNothing) {
  // The file column is as wide as its longest name. With only "-" it narrows to "file" plus
  // padding, and every later column shifts.
  const std::string text_head =
      "file     kind   system       frames      duration   recs  recorded first       "
      "recorded last        video %  audio %  dropouts  status      reason\n";
  // The footer says "1 input" for a single input, against "10 inputs" for the shelf.
  const std::string text_row =
      "-        stdin  pal              50   0:00:02.000      2  2008-05-17 12:30:00  "
      "2008-05-17 18:05:58     0.00     0.00         0  ok          -\n"
      "1 input                          50   0:00:02.000      2\n";
  for (const bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "pipe" : "file");
    // A copy, so each case's stdin setting leaves in_dir untouched for the next case.
    run_input input = in_dir;
    if (piped) {
      input.stdin_pipe = read_file(dir.file("tape.dv"));
    } else {
      input.stdin_file = dir.file("tape.dv");
    }
    const run_result text = run_tool({"--summary"}, input);
    EXPECT_EQ(text.out, text_head + text_row);
    EXPECT_EQ(text.status, 0);
    const run_result json = run_tool({"--summary", "--summary-format", "json"}, input);
    // rfind from position 0 returning 0 means the output starts with this prefix.
    EXPECT_EQ(
        json.out.rfind("[\n  {\"file\": \"-\", \"kind\": \"stdin\", \"systems\": [\"pal\"], ", 0),
        0U)
        << json.out;
  }
  // Standard input that is not DV.
  run_input text_input = in_dir;
  // 200000 non-DV bytes through a pipe.
  text_input.stdin_pipe = std::string(200000, 'x');
  const run_result not_dv = run_tool({"--summary", "--summary-format", "csv"}, text_input);
  // Unlike notes.txt, a non-DV standard input keeps kind stdin. The leading CRLF makes the match a
  // whole row after the header.
  EXPECT_NE(not_dv.out.find("\r\n-,stdin,,0,0.000,0,,,,,0,200000,unreadable,not DV\r\n"),
            std::string::npos)
      << not_dv.out;
}

TEST_F(Shelf, Options) {
  // A frame limit counts in each input.
  const run_result limited = summary("csv", {"-n", "20", "tape.dv", "ntsc.dv"});
  // 20 of tape.dv's 50 frames: 0.800 s and a single recording, since the date change at frame 25
  // is never reached.
  EXPECT_NE(limited.out.find("\r\ntape.dv,dv,pal,20,0.800,1,"), std::string::npos);
  // The limit applies to ntsc.dv again from its first frame: 20 * 1001 / 30000 = 0.667 s.
  EXPECT_NE(limited.out.find("\r\nntsc.dv,dv,ntsc,20,0.667,1,"), std::string::npos);
  EXPECT_EQ(limited.status, 0);
  // Each case is a name, the arguments, the expected standard output, the expected standard error
  // and the expected exit status.
  const std::vector<tool_case> refused = {
      {"the first-date line",
       {"--summary", "-d", "tape.dv"},
       "",
       "Conflict options summary & date1. You make a mistake probably.\n",
       1},
      {"into a file, with the first-date line",
       {"--summary-out", "s.txt", "-d", "tape.dv"},
       "",
       "Conflict options summary & date1. You make a mistake probably.\n",
       1},
      {"beside subtitles on stdout",
       {"--summary", "-s", "tape.dv"},
       "",
       "Conflict options for stdout. You make a mistake probably.\n",
       1},
      {"an unknown format",
       {"--summary", "--summary-format", "xml", "tape.dv"},
       "",
       "Invalid summary-format option argument `xml'\n",
       1},
      {"into an input",
       {"--summary-out", "tape.dv", "tape.dv"},
       "",
       "Output file `tape.dv' is the input `tape.dv': refused, it would be overwritten.\n",
       1},
      {"a file that cannot be written",
       {"--summary-out", "/dev/full", "tape.dv"},
       "",
       "fclose() (file `/dev/full') failed: No space left on device\n",
       1},
  };
  for (const tool_case& c : refused) {
    SCOPED_TRACE(c.name);
    const run_result r = run_tool(c.args, in_dir);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  // No refused run left a summary file behind, not even the one that named s.txt.
  EXPECT_FALSE(std::filesystem::exists(dir.file("s.txt")));
  // The abbreviations: --p and --pa copy the stream as they did, --pr asks for progress lines,
  // --summary-f names the format.
  const std::string tape = read_file(dir.file("tape.dv"));
  // The output equals tape.dv's bytes, so both prefixes select the stream copy to standard output.
  // The summary still goes to s.csv.
  for (const char* copy : {"--p", "--pa"}) {
    SCOPED_TRACE(copy);
    const run_result r =
        run_tool({copy, "--summary-o", "s.csv", "--summary-f", "csv", "tape.dv"}, in_dir);
    EXPECT_EQ(r.out, tape);
    EXPECT_EQ(r.err, "");
    // "file," opens the CSV header, so --summary-f picked csv.
    EXPECT_EQ(read_file(dir.file("s.csv")).substr(0, 5), "file,");
  }
  // bytes=7200000 is tape.dv's 50 frames of 144000 bytes.
  const run_result lines = run_tool({"--pr", "--summary-out", "s.csv", "tape.dv"}, in_dir);
  EXPECT_EQ(lines.err,
            "progress input=1/1 file=tape.dv bytes=7200000 size=7200000 frames=50 recordings=2\n");
}

// Each row is written as its input ends, while the next input is still coming.
TEST_F(Shelf, RowsAsInputsEnd) {
  // A FIFO stands for a capture still running. The tool cannot reach its end until this test
  // closes the writing end.
  const std::string fifo = dir.file("capture");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  run_result result;
  // The tool runs in its own thread, since opening and reading the FIFO block until this thread
  // writes. result is read only after join.
  std::thread tool([&] {
    result = run_tool(
        {"--summary-out", "rows.csv", "--summary-format", "csv", "tape.dv", "capture"}, in_dir);
  });
  // Opening for writing blocks until the tool opens the FIFO for reading.
  const int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::string seen;
  // Polls every 100 ms, for at most 600 tries (60 s), until tape.dv's row has reached rows.csv.
  for (int i = 0; i < 600 && seen.find("tape.dv") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (std::filesystem::exists(dir.file("rows.csv"))) {
      seen = read_file(dir.file("rows.csv"));
    }
  }
  EXPECT_NE(seen.find("\r\ntape.dv,dv,pal,50,"), std::string::npos);
  // No capture row yet: nothing has been written to the FIFO and it is still open, so that input
  // has not ended.
  EXPECT_EQ(seen.find("capture"), std::string::npos);
  const bytes tape = frames(3);
  // Three 625/50 frames. On a blocking FIFO the write waits while the tool drains the pipe.
  ASSERT_EQ(write(fd, tape.data(), tape.size()), static_cast<ssize_t>(tape.size()));
  // Closing the writing end gives the tool end of file, which ends the capture input and lets the
  // run finish.
  close(fd);
  tool.join();
  EXPECT_EQ(result.status, 0);
  // The late row: 3 frames at 25 per second give 0.120 s.
  EXPECT_NE(read_file(dir.file("rows.csv")).find("\r\ncapture,dv,pal,3,0.120,1,"),
            std::string::npos);
}

}  // namespace
}  // namespace test_support
