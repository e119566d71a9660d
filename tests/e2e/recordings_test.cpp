// The list of recordings: where each recording starts and why, what it covers, and the six
// formats it is written in, with several inputs, limits, clock offsets and awkward names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"
#include "run_tool.hpp"

namespace test_support {
namespace {

using dv_synth::date_time;

// Thirteen columns in a fixed order, ended by CRLF like every csv row here. The csv list always
// opens with this line, and when there is no recording it is the whole list, as EmptyForms checks.
const std::string csv_header =
    "file,recording,first_frame,last_frame,frames,start,end,recorded_start,recorded_end,reason,"
    "system,timecode_start,timecode_end\r\n";

// The time code of every frame the synthesiser makes unless told otherwise.
const std::string zero_tc = "00:00:00:00";

// One csv line of a recording read from standard input.
std::string row(int number, int first, int last, const std::string& start, const std::string& end,
                const std::string& from, const std::string& to, const std::string& reason,
                const std::string& system = "pal", const std::string& tc_start = zero_tc,
                const std::string& tc_end = zero_tc) {
  // The file field is "-" because these rows are for input read from standard input, and the frame
  // count is derived rather than passed: row(2, 25, 49, ...) writes 25 as the fifth field. The
  // times and the reason are pasted in as given, so callers pass them already formatted.
  return "-," + std::to_string(number) + "," + std::to_string(first) + "," + std::to_string(last) +
         "," + std::to_string(last - first + 1) + "," + start + "," + end + "," + from + "," + to +
         "," + reason + "," + system + "," + tc_start + "," + tc_end + "\r\n";
}

// spec arrives by value, so the caller's copy keeps its flag. Calls nest, as in marked(ntsc()) or
// dated(earlier, marked(ntsc())), to add the recording-start mark to any other setting.
dv_synth::frame_spec marked(dv_synth::frame_spec spec = {}) {
  spec.rec_start = true;
  return spec;
}

// status defaults to 0, so a case with clean input may leave it out. rows holds only the lines
// after csv_header, because the loop adds the header itself.
struct rule_case {
  const char* name;
  bytes input;
  std::vector<std::string> args;
  std::string rows;  // csv lines after the header
  std::string err;
  int status = 0;
};

// Each case goes through the tool twice, with standard input a regular file and then a pipe, and
// both runs must give the same csv, messages and status. That is why the file field is "-" in
// every row.
TEST(Recordings, WhereRecordingsStart) {
  // frames() with no date set starts at 12:30:00 on this day. The rows show frames(25) still
  // ending at noon while frames(50) ends at noon1, so the recorded clock moves on across the
  // stream.
  const std::string noon = "2008-05-17T12:30:00";
  const std::string noon1 = "2008-05-17T12:30:01";
  const date_time evening = {2008, 5, 17, 18, 5, 58};
  const date_time earlier = {2008, 5, 17, 12, 29, 0};
  dv_synth::frame_spec bad;
  bad.bad_header = true;
  // Two evening frames whose last byte is cut off in the cut-stream case, so the tool hands out
  // only the first of them.
  const bytes pal2 = frames(2, dated(evening));
  // Stream start and end are frame counts times the frame length, written rounded down. A 625/50
  // frame lasts 40 ms, so 50 frames end at 2.000. A 525/60 frame lasts 1001/30 ms, so 10 of them
  // after 1.200 end at 1.5337, shown as 1.533. A frame that starts no recording joins the one
  // before, as the dropout and blank tape cases show.
  const std::vector<rule_case> cases = {
      {"one recording",
       frames(50),
       {},
       row(1, 0, 49, "0.000", "2.000", noon, noon1, "stream-start"),
       "",
       0},
      {"no frames at all", {}, {}, "", "", 0},
      {"undated frames only",
       frames(5, undated()),
       {},
       row(1, 0, 4, "0.000", "0.200", "", "", "stream-start"),
       "",
       0},
      {"a dropout inside a recording makes no break",
       frames(10) + frames(5, undated()) + frames(10, dated({2008, 5, 17, 12, 30, 0})),
       {},
       row(1, 0, 24, "0.000", "1.000", noon, noon, "stream-start"),
       "",
       0},
      {"blank tape between two recordings belongs to the first",
       frames(25) + frames(25, undated()) + frames(25, dated(evening)),
       {},
       row(1, 0, 49, "0.000", "2.000", noon, noon, "stream-start") +
           row(2, 50, 74, "2.000", "3.000", "2008-05-17T18:05:58", "2008-05-17T18:05:58",
               "time-jump"),
       "",
       0},
      {"a jump back",
       frames(25) + frames(25, dated(earlier)),
       {},
       row(1, 0, 24, "0.000", "1.000", noon, noon, "stream-start") +
           row(2, 25, 49, "1.000", "2.000", "2008-05-17T12:29:00", "2008-05-17T12:29:00",
               "time-jump"),
       "",
       0},
      {"two seconds on a frame later is a jump",
       frames(1) + frames(1, dated({2008, 5, 17, 12, 30, 2})),
       {},
       row(1, 0, 0, "0.000", "0.040", noon, noon, "stream-start") +
           row(2, 1, 1, "0.040", "0.080", "2008-05-17T12:30:02", "2008-05-17T12:30:02",
               "time-jump"),
       "",
       0},
      {"the next second a frame later is no jump",
       frames(1) + frames(1, dated({2008, 5, 17, 12, 30, 1})),
       {},
       row(1, 0, 1, "0.000", "0.080", noon, noon1, "stream-start"),
       "",
       0},
      {"the time of a dropout counts",
       frames(1) + frames(25, undated()) + frames(1, dated({2008, 5, 17, 12, 30, 2})),
       {},
       row(1, 0, 26, "0.000", "1.080", noon, "2008-05-17T12:30:02", "stream-start"),
       "",
       0},
      {"a 625/50 to 525/60 switch",
       frames(25) + frames(30, dated({2008, 5, 17, 12, 30, 1}, ntsc()), 30),
       {},
       row(1, 0, 24, "0.000", "1.000", noon, noon, "stream-start") +
           row(2, 25, 54, "1.000", "2.001", noon1, noon1, "system-change", "ntsc"),
       "",
       0},
      {"the recording-start mark counts where the frame before has none",
       frames(3) + frames(2, marked()) + frames(2) + frames(1, marked()),
       {},
       row(1, 0, 2, "0.000", "0.120", noon, noon, "stream-start") +
           row(2, 3, 6, "0.120", "0.280", noon, noon, "rec-start") +
           row(3, 7, 7, "0.280", "0.320", noon, noon, "rec-start"),
       "",
       0},
      {"a marked first frame starts the stream",
       frames(2, marked()),
       {},
       row(1, 0, 1, "0.000", "0.080", noon, noon, "stream-start"),
       "",
       0},
      {"a date appearing",
       frames(10, undated()) + frames(10),
       {},
       row(1, 0, 9, "0.000", "0.400", "", "", "stream-start") +
           row(2, 10, 19, "0.400", "0.800", noon, noon, "date-appears"),
       "",
       0},
      {"every reason in one stream",
       frames(10, undated()) + frames(10) + frames(10, dated(earlier)) +
           frames(10, dated(earlier, ntsc())) + frames(10, dated(earlier, marked(ntsc()))),
       {},
       row(1, 0, 9, "0.000", "0.400", "", "", "stream-start") +
           row(2, 10, 19, "0.400", "0.800", noon, noon, "date-appears") +
           row(3, 20, 29, "0.800", "1.200", "2008-05-17T12:29:00", "2008-05-17T12:29:00",
               "time-jump") +
           row(4, 30, 39, "1.200", "1.533", "2008-05-17T12:29:00", "2008-05-17T12:29:00",
               "system-change", "ntsc") +
           row(5, 40, 49, "1.533", "1.867", "2008-05-17T12:29:00", "2008-05-17T12:29:00",
               "rec-start", "ntsc"),
       "",
       0},
      {"the first rule that holds gives the reason",
       frames(2) + frames(1, dated(evening, ntsc())) + frames(1, dated(earlier, marked(ntsc()))),
       {},
       row(1, 0, 1, "0.000", "0.080", noon, noon, "stream-start") +
           row(2, 2, 2, "0.080", "0.113", "2008-05-17T18:05:58", "2008-05-17T18:05:58",
               "system-change", "ntsc") +
           row(3, 3, 3, "0.113", "0.146", "2008-05-17T12:29:00", "2008-05-17T12:29:00", "rec-start",
               "ntsc"),
       "",
       0},
      {"a stream cut inside its last frame",
       frames(10) + frames(10, dated(evening)) + bytes(pal2.begin(), pal2.end() - 1),
       {},
       row(1, 0, 9, "0.000", "0.400", noon, noon, "stream-start") +
           row(2, 10, 20, "0.400", "0.840", "2008-05-17T18:05:58", "2008-05-17T18:05:58",
               "time-jump"),
       "remains only 143999 bytes, premature EOF?\n",
       1},
      {"a rejected header mid-stream",
       frames(10) + frames(10, dated(evening)) + frames(1, bad) + frames(10),
       {},
       row(1, 0, 9, "0.000", "0.400", noon, noon, "stream-start") +
           row(2, 10, 19, "0.400", "0.800", "2008-05-17T18:05:58", "2008-05-17T18:05:58",
               "time-jump") +
           row(3, 20, 29, "0.800", "1.200", noon, noon, "time-jump"),
       "stdin: skipped 144000 bytes at offset 2880000\n",
       1},
      {"a frame limit ends the recording it falls in",
       frames(25) + frames(25, dated(evening)),
       {"-n", "30"},
       row(1, 0, 24, "0.000", "1.000", noon, noon, "stream-start") +
           row(2, 25, 29, "1.000", "1.200", "2008-05-17T18:05:58", "2008-05-17T18:05:58",
               "time-jump"),
       "",
       0},
      {"the clock offset moves the recorded times",
       frames(26, {}, 1),
       {"--clock-offset", "-1d2h30m"},
       row(1, 0, 25, "0.000", "1.040", "2008-05-16T10:00:00", "2008-05-16T10:00:25",
           "stream-start"),
       "",
       0},
  };
  // One folder serves every case, and in.dv is overwritten for each.
  temp_dir dir;
  for (const rule_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("in.dv"), c.input);
    // Case arguments go after the fixed ones, so a case such as the frame limit or the clock
    // offset only adds to them.
    std::vector<std::string> args = {"--recordings", "--recordings-format", "csv"};
    // The clock offset case shows the arithmetic: 12:30:00 minus one day, two hours and thirty
    // minutes is 2008-05-16 10:00:00, and its 26 frames one second apart end at 10:00:25.
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_input input;
    input.stdin_file = dir.file("in.dv");
    // The tool reads in.dv through its standard input, not as an operand.
    const run_result r = run_tool(args, input);
    EXPECT_EQ(r.out, csv_header + c.rows);
    // err is compared whole. In the rejected header case the offset 2880000 is 20 × 144000, where
    // the bad frame lies, and the frames after it are numbered on from 20 as if it were absent.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    // A pipe gives the same list.
    input.stdin_file.reset();
    // The file optional was reset just before, leaving only the pipe set for this second run.
    input.stdin_pipe = as_string(c.input);
    const run_result piped = run_tool(args, input);
    // The piped run is compared with the file run's output, so both paths must agree byte for byte
    // and not merely each match the rows.
    EXPECT_EQ(piped.out, r.out);
    EXPECT_EQ(piped.err, c.err);
    EXPECT_EQ(piped.status, c.status);
  }
}

// format is the value given to --recordings-format. out is the complete expected output, header,
// wrapper or prolog included.
struct format_case {
  const char* format;
  std::string out;
};

// Three inputs played one after the other, one of them empty: two recordings in a.dv, none in
// empty.dv, one in b.dv (525/60) and an undated one in c.dv. Numbers run on through the run,
// frames and stream seconds start again in each input, chapter times run on.
TEST(Recordings, EveryFormatWithSeveralInputs) {
  // Inputs are played in the order a, empty, b, c, and each expected output lists the recordings
  // in that order.
  temp_dir dir;
  // Twenty-five frames at noon, then 25 at 18:05:58. The jump ends the first recording at frame
  // 24, at 1.000 s.
  write_file(dir.file("a.dv"), frames(25) + frames(25, dated({2008, 5, 17, 18, 5, 58})));
  write_file(dir.file("empty.dv"), bytes());
  // Thirty 525/60 frames last 30 × 1001/30 ms = 1001 ms. That is why b.dv ends at 1.001 and its
  // chapter runs from 2000 to 3001 ms.
  write_file(dir.file("b.dv"), frames(30, dated({2008, 5, 18, 9, 0, 0}, ntsc()), 30));
  // No date anywhere in c.dv. Text shows "-", csv leaves the two fields empty, json gives null,
  // and the chapter formats title the chapter "no recording date".
  write_file(dir.file("c.dv"), frames(10, undated()));
  const std::string a = dir.file("a.dv");
  const std::string b = dir.file("b.dv");
  const std::string c = dir.file("c.dv");
  // Recording numbers 1 to 4 run on across files, while first and last frame and start and end
  // restart at zero in each file. Only chapter times add up, so c.dv's 400 ms chapter runs from
  // 3001 to 3401.
  const std::vector<format_case> cases = {
      {"text",
       " rec    first     last   frames      start        end  recorded start       recorded end "
       "        timecode start  timecode end  reason         system  file\n"
       "   1        0       24       25      0.000      1.000  2008-05-17 12:30:00  2008-05-17 "
       "12:30:00  00:00:00:00     00:00:00:00   stream-start   pal     " +
           a +
           "\n"
           "   2       25       49       25      1.000      2.000  2008-05-17 18:05:58  "
           "2008-05-17 18:05:58  00:00:00:00     00:00:00:00   time-jump      pal     " +
           a +
           "\n"
           "   3        0       29       30      0.000      1.001  2008-05-18 09:00:00  "
           "2008-05-18 09:00:00  00:00:00:00     00:00:00:00   stream-start   ntsc    " +
           b +
           "\n"
           "   4        0        9       10      0.000      0.400  -                    -      "
           "              00:00:00:00     00:00:00:00   stream-start   pal     " +
           c + "\n"},
      {"csv", csv_header + a +
                  ",1,0,24,25,0.000,1.000,2008-05-17T12:30:00,2008-05-17T12:30:00,stream-start,pal,"
                  "00:00:00:00,00:00:00:00\r\n" +
                  a +
                  ",2,25,49,25,1.000,2.000,2008-05-17T18:05:58,2008-05-17T18:05:58,time-jump,pal,"
                  "00:00:00:00,00:00:00:00\r\n" +
                  b +
                  ",3,0,29,30,0.000,1.001,2008-05-18T09:00:00,2008-05-18T09:00:00,stream-start,"
                  "ntsc,00:00:00:00,00:00:00:00\r\n" +
                  c + ",4,0,9,10,0.000,0.400,,,stream-start,pal,00:00:00:00,00:00:00:00\r\n"},
      {"json",
       "[\n  {\"file\": \"" + a +
           "\", \"recording\": 1, \"first_frame\": 0, \"last_frame\": 24, \"frames\": 25, "
           "\"start\": 0.000, \"end\": 1.000, \"recorded_start\": \"2008-05-17T12:30:00\", "
           "\"recorded_end\": \"2008-05-17T12:30:00\", \"reason\": \"stream-start\", "
           "\"system\": \"pal\", \"timecode_start\": \"00:00:00:00\", \"timecode_end\": "
           "\"00:00:00:00\"},\n"
           "  {\"file\": \"" +
           a +
           "\", \"recording\": 2, \"first_frame\": 25, \"last_frame\": 49, \"frames\": 25, "
           "\"start\": 1.000, \"end\": 2.000, \"recorded_start\": \"2008-05-17T18:05:58\", "
           "\"recorded_end\": \"2008-05-17T18:05:58\", \"reason\": \"time-jump\", "
           "\"system\": \"pal\", \"timecode_start\": \"00:00:00:00\", \"timecode_end\": "
           "\"00:00:00:00\"},\n"
           "  {\"file\": \"" +
           b +
           "\", \"recording\": 3, \"first_frame\": 0, \"last_frame\": 29, \"frames\": 30, "
           "\"start\": 0.000, \"end\": 1.001, \"recorded_start\": \"2008-05-18T09:00:00\", "
           "\"recorded_end\": \"2008-05-18T09:00:00\", \"reason\": \"stream-start\", "
           "\"system\": \"ntsc\", \"timecode_start\": \"00:00:00:00\", \"timecode_end\": "
           "\"00:00:00:00\"},\n"
           "  {\"file\": \"" +
           c +
           "\", \"recording\": 4, \"first_frame\": 0, \"last_frame\": 9, \"frames\": 10, "
           "\"start\": 0.000, \"end\": 0.400, \"recorded_start\": null, \"recorded_end\": null, "
           "\"reason\": \"stream-start\", \"system\": \"pal\", \"timecode_start\": "
           "\"00:00:00:00\", \"timecode_end\": \"00:00:00:00\"}\n]\n"},
      {"ffmetadata",
       ";FFMETADATA1\n"
       "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=2008-05-17 12:30:00\n"
       "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=2008-05-17 18:05:58\n"
       "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=3001\ntitle=2008-05-18 09:00:00\n"
       "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=3001\nEND=3401\ntitle=no recording date\n"},
      {"matroska",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<!DOCTYPE Chapters SYSTEM \"matroskachapters.dtd\">\n"
       "<Chapters>\n  <EditionEntry>\n"
       "    <ChapterAtom>\n"
       "      <ChapterTimeStart>00:00:00.000000000</ChapterTimeStart>\n"
       "      <ChapterTimeEnd>00:00:01.000000000</ChapterTimeEnd>\n"
       "      <ChapterDisplay>\n"
       "        <ChapterString>2008-05-17 12:30:00</ChapterString>\n"
       "        <ChapterLanguage>und</ChapterLanguage>\n"
       "      </ChapterDisplay>\n"
       "    </ChapterAtom>\n"
       "    <ChapterAtom>\n"
       "      <ChapterTimeStart>00:00:01.000000000</ChapterTimeStart>\n"
       "      <ChapterTimeEnd>00:00:02.000000000</ChapterTimeEnd>\n"
       "      <ChapterDisplay>\n"
       "        <ChapterString>2008-05-17 18:05:58</ChapterString>\n"
       "        <ChapterLanguage>und</ChapterLanguage>\n"
       "      </ChapterDisplay>\n"
       "    </ChapterAtom>\n"
       "    <ChapterAtom>\n"
       "      <ChapterTimeStart>00:00:02.000000000</ChapterTimeStart>\n"
       "      <ChapterTimeEnd>00:00:03.001000000</ChapterTimeEnd>\n"
       "      <ChapterDisplay>\n"
       "        <ChapterString>2008-05-18 09:00:00</ChapterString>\n"
       "        <ChapterLanguage>und</ChapterLanguage>\n"
       "      </ChapterDisplay>\n"
       "    </ChapterAtom>\n"
       "    <ChapterAtom>\n"
       "      <ChapterTimeStart>00:00:03.001000000</ChapterTimeStart>\n"
       "      <ChapterTimeEnd>00:00:03.401000000</ChapterTimeEnd>\n"
       "      <ChapterDisplay>\n"
       "        <ChapterString>no recording date</ChapterString>\n"
       "        <ChapterLanguage>und</ChapterLanguage>\n"
       "      </ChapterDisplay>\n"
       "    </ChapterAtom>\n"
       "  </EditionEntry>\n</Chapters>\n"},
      {"vtt",
       "WEBVTT\n\n"
       "1\n00:00:00.000 --> 00:00:01.000\n2008-05-17 12:30:00\n\n"
       "2\n00:00:01.000 --> 00:00:02.000\n2008-05-17 18:05:58\n\n"
       "3\n00:00:02.000 --> 00:00:03.001\n2008-05-18 09:00:00\n\n"
       "4\n00:00:03.001 --> 00:00:03.401\nno recording date\n\n"},
  };
  for (const format_case& fc : cases) {
    SCOPED_TRACE(fc.format);
    // empty.dv sits between a and b to show that an input with no frames adds no recording and
    // breaks neither the numbering nor the chapter times.
    const run_result r =
        run_tool({"--recordings", "--recordings-format", fc.format, a, dir.file("empty.dv"), b, c});
    EXPECT_EQ(r.out, fc.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The same into a file, and into "-".
    const run_result to_file =
        run_tool({"--recordings-out", dir.file("list"), "--recordings-format", fc.format, a,
                  dir.file("empty.dv"), b, c});
    // --recordings-out on its own turns the list on. Nothing reaches standard output, and the file
    // holds exactly what --recordings printed.
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(to_file.status, 0);
    EXPECT_EQ(read_file(dir.file("list")), fc.out);
    // "-" as the list's path sends it to standard output, with the same bytes as --recordings.
    const run_result dash = run_tool(
        {"--recordings-out", "-", "--recordings-format", fc.format, a, dir.file("empty.dv"), b, c});
    EXPECT_EQ(dash.out, fc.out);
  }
}

// Each recording's time code, as the camcorder shows it, from the first and the last of its
// frames that carry one: 625/50, 525/60 drop-frame across a minute, a tape without time code,
// a time code that starts again at a new recording, and frames without one at both ends.
TEST(Recordings, TimeCodes) {
  // The five inputs cover one situation each. The loop passes them as operands in this order, so
  // recordings 1 to 6 are numbered across them.
  temp_dir dir;
  const date_time noon = {2008, 5, 17, 12, 30, 0};
  const date_time evening = {2008, 5, 17, 18, 5, 58};
  // The optional time code is reset on a copy of dated(noon), so every no_tc frame still carries
  // the noon date.
  dv_synth::frame_spec no_tc = dated(noon);
  no_tc.timecode.reset();
  // 00:12:34:05 is frame 18855 at 25 a second; 00:00:59;28 is frame 1798 in drop-frame.
  write_file(dir.file("pal.dv"), timed(30, dated(noon), 18855));
  // Six drop-frame frames from frame 1798: 59;28 and 59;29, then the minute turns and numbers 00
  // and 01 are skipped, so they go on 01:00;02 to 01:00;05. That last one is the end the cases
  // expect, with ';' before the frame digits.
  write_file(dir.file("df.dv"), timed(6, dated(noon, ntsc()), 1798, true, 30));
  write_file(dir.file("none.dv"), frames(10, no_tc));
  // The time code restarts at 0 in the evening half. 5000 frames at 25 a second is 200 s, so the
  // first half runs from 00:03:20:00 to 00:03:20:24. The date jump, not the time code, starts
  // recording 5.
  write_file(dir.file("reset.dv"), timed(25, dated(noon), 5000) + timed(25, dated(evening), 0));
  // Frames without time code at both ends stay in the one recording, whose time codes come from
  // frames 3 to 7. Frame 100 is 4 s, so they run from 00:00:04:00 to 00:00:04:04.
  write_file(dir.file("ends.dv"), frames(3, no_tc) + timed(5, dated(noon), 100) + frames(2, no_tc));
  std::vector<std::string> inputs;
  for (const char* name : {"pal.dv", "df.dv", "none.dv", "reset.dv", "ends.dv"}) {
    inputs.push_back(dir.file(name));
  }
  // These references into inputs stay valid because the vector is not changed after the loop
  // above.
  const std::string& pal = inputs[0];
  const std::string& df = inputs[1];
  const std::string& none = inputs[2];
  const std::string& reset = inputs[3];
  const std::string& ends = inputs[4];
  const std::string at_noon = "2008-05-17T12:30:00";
  // pal.dv ends at frame 18855 + 29 = 18884, which is 755 s and 9 frames, hence 00:12:35:09. A
  // tape with no time code gives "-" in text, null in json and two empty csv fields.
  const std::vector<format_case> cases = {
      {"text",
       " rec    first     last   frames      start        end  recorded start       recorded end "
       "        timecode start  timecode end  reason         system  file\n"
       "   1        0       29       30      0.000      1.200  2008-05-17 12:30:00  2008-05-17 "
       "12:30:01  00:12:34:05     00:12:35:09   stream-start   pal     " +
           pal +
           "\n"
           "   2        0        5        6      0.000      0.200  2008-05-17 12:30:00  2008-05-17 "
           "12:30:00  00:00:59;28     00:01:00;05   stream-start   ntsc    " +
           df +
           "\n"
           "   3        0        9       10      0.000      0.400  2008-05-17 12:30:00  2008-05-17 "
           "12:30:00  -               -             stream-start   pal     " +
           none +
           "\n"
           "   4        0       24       25      0.000      1.000  2008-05-17 12:30:00  2008-05-17 "
           "12:30:00  00:03:20:00     00:03:20:24   stream-start   pal     " +
           reset +
           "\n"
           "   5       25       49       25      1.000      2.000  2008-05-17 18:05:58  2008-05-17 "
           "18:05:58  00:00:00:00     00:00:00:24   time-jump      pal     " +
           reset +
           "\n"
           "   6        0        9       10      0.000      0.400  2008-05-17 12:30:00  2008-05-17 "
           "12:30:00  00:00:04:00     00:00:04:04   stream-start   pal     " +
           ends + "\n"},
      {"json", "[\n  {\"file\": \"" + pal +
                   "\", \"recording\": 1, \"first_frame\": 0, \"last_frame\": 29, \"frames\": 30, "
                   "\"start\": 0.000, \"end\": 1.200, \"recorded_start\": \"2008-05-17T12:30:00\", "
                   "\"recorded_end\": \"2008-05-17T12:30:01\", \"reason\": \"stream-start\", "
                   "\"system\": \"pal\", \"timecode_start\": \"00:12:34:05\", "
                   "\"timecode_end\": \"00:12:35:09\"},\n"
                   "  {\"file\": \"" +
                   df +
                   "\", \"recording\": 2, \"first_frame\": 0, \"last_frame\": 5, \"frames\": 6, "
                   "\"start\": 0.000, \"end\": 0.200, \"recorded_start\": \"2008-05-17T12:30:00\", "
                   "\"recorded_end\": \"2008-05-17T12:30:00\", \"reason\": \"stream-start\", "
                   "\"system\": \"ntsc\", \"timecode_start\": \"00:00:59;28\", "
                   "\"timecode_end\": \"00:01:00;05\"},\n"
                   "  {\"file\": \"" +
                   none +
                   "\", \"recording\": 3, \"first_frame\": 0, \"last_frame\": 9, \"frames\": 10, "
                   "\"start\": 0.000, \"end\": 0.400, \"recorded_start\": \"2008-05-17T12:30:00\", "
                   "\"recorded_end\": \"2008-05-17T12:30:00\", \"reason\": \"stream-start\", "
                   "\"system\": \"pal\", \"timecode_start\": null, \"timecode_end\": null},\n"
                   "  {\"file\": \"" +
                   reset +
                   "\", \"recording\": 4, \"first_frame\": 0, \"last_frame\": 24, \"frames\": 25, "
                   "\"start\": 0.000, \"end\": 1.000, \"recorded_start\": \"2008-05-17T12:30:00\", "
                   "\"recorded_end\": \"2008-05-17T12:30:00\", \"reason\": \"stream-start\", "
                   "\"system\": \"pal\", \"timecode_start\": \"00:03:20:00\", "
                   "\"timecode_end\": \"00:03:20:24\"},\n"
                   "  {\"file\": \"" +
                   reset +
                   "\", \"recording\": 5, \"first_frame\": 25, \"last_frame\": 49, \"frames\": 25, "
                   "\"start\": 1.000, \"end\": 2.000, \"recorded_start\": \"2008-05-17T18:05:58\", "
                   "\"recorded_end\": \"2008-05-17T18:05:58\", \"reason\": \"time-jump\", "
                   "\"system\": \"pal\", \"timecode_start\": \"00:00:00:00\", "
                   "\"timecode_end\": \"00:00:00:24\"},\n"
                   "  {\"file\": \"" +
                   ends +
                   "\", \"recording\": 6, \"first_frame\": 0, \"last_frame\": 9, \"frames\": 10, "
                   "\"start\": 0.000, \"end\": 0.400, \"recorded_start\": \"2008-05-17T12:30:00\", "
                   "\"recorded_end\": \"2008-05-17T12:30:00\", \"reason\": \"stream-start\", "
                   "\"system\": \"pal\", \"timecode_start\": \"00:00:04:00\", "
                   "\"timecode_end\": \"00:00:04:04\"}\n]\n"},
      {"csv", csv_header + pal + ",1,0,29,30,0.000,1.200," + at_noon +
                  ",2008-05-17T12:30:01,stream-start,pal,00:12:34:05,00:12:35:09\r\n" + df +
                  ",2,0,5,6,0.000,0.200," + at_noon + "," + at_noon +
                  ",stream-start,ntsc,00:00:59;28,00:01:00;05\r\n" + none +
                  ",3,0,9,10,0.000,0.400," + at_noon + "," + at_noon + ",stream-start,pal,,\r\n" +
                  reset + ",4,0,24,25,0.000,1.000," + at_noon + "," + at_noon +
                  ",stream-start,pal,00:03:20:00,00:03:20:24\r\n" + reset +
                  ",5,25,49,25,1.000,2.000,2008-05-17T18:05:58,2008-05-17T18:05:58,time-jump,pal,"
                  "00:00:00:00,00:00:00:24\r\n" +
                  ends + ",6,0,9,10,0.000,0.400," + at_noon + "," + at_noon +
                  ",stream-start,pal,00:00:04:00,00:00:04:04\r\n"},
  };
  // Only text, json and csv are checked here; the chapter outputs of the test above carry no time
  // codes.
  for (const format_case& fc : cases) {
    SCOPED_TRACE(fc.format);
    std::vector<std::string> args = {"--recordings", "--recordings-format", fc.format};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const run_result r = run_tool(args);
    EXPECT_EQ(r.out, fc.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// On 525/60 frame k starts at k x 1001/30 ms, and a Matroska muxer stores it at the nearest
// millisecond: every chapter format starts a chapter there, not at the millisecond before,
// where a player seeking to it would show the previous recording. The text formats keep
// their times rounded down, as the subtitle cues do.
TEST(Recordings, ChapterTimesAtTheStoredFrame) {
  // The input's first 62 frames carry the default noon date and the next 15 the evening one, so
  // the date jump alone starts recording 2.
  temp_dir dir;
  // The second recording starts at frame 62 (2068.47 ms, stored at 2069 ms) and ends after
  // frame 76 (2569.23 ms, stored at 2569 ms).
  write_file(dir.file("in.dv"),
             frames(62, ntsc(), 30) + frames(15, dated({2008, 5, 17, 18, 5, 58}, ntsc()), 30));
  // csv floors 2068.47 ms to 2.068, while ffmetadata and vtt round it to 2069. At the end,
  // rounding and flooring both give 2569, so only the start of recording 2 tells the two rules
  // apart.
  const std::vector<format_case> cases = {
      {"ffmetadata",
       ";FFMETADATA1\n"
       "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2069\ntitle=2008-05-17 12:30:00\n"
       "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=2069\nEND=2569\ntitle=2008-05-17 18:05:58\n"},
      {"vtt",
       "WEBVTT\n\n"
       "1\n00:00:00.000 --> 00:00:02.069\n2008-05-17 12:30:00\n\n"
       "2\n00:00:02.069 --> 00:00:02.569\n2008-05-17 18:05:58\n\n"},
      {"csv", csv_header + dir.file("in.dv") +
                  ",1,0,61,62,0.000,2.068,2008-05-17T12:30:00,2008-05-17T12:30:02,stream-start,"
                  "ntsc,00:00:00:00,00:00:00:00\r\n" +
                  dir.file("in.dv") +
                  ",2,62,76,15,2.068,2.569,2008-05-17T18:05:58,2008-05-17T18:05:58,time-jump,"
                  "ntsc,00:00:00:00,00:00:00:00\r\n"},
  };
  for (const format_case& fc : cases) {
    SCOPED_TRACE(fc.format);
    const run_result r =
        run_tool({"--recordings", "--recordings-format", fc.format, dir.file("in.dv")});
    EXPECT_EQ(r.out, fc.out);
    EXPECT_EQ(r.status, 0);
  }
  // Matroska is checked only for the two moved times, written as hours, minutes, seconds and nine
  // fractional digits: 2069 ms becomes 00:00:02.069000000.
  const run_result xml =
      run_tool({"--recordings", "--recordings-format", "matroska", dir.file("in.dv")});
  EXPECT_NE(xml.out.find("<ChapterTimeStart>00:00:02.069000000</ChapterTimeStart>"),
            std::string::npos);
  EXPECT_NE(xml.out.find("<ChapterTimeEnd>00:00:02.569000000</ChapterTimeEnd>"), std::string::npos);
}

// With no recording at all each format still gives a valid file: its empty form.
TEST(Recordings, EmptyForms) {
  // The text form's header line; with no rows it is the whole text output.
  const std::string text_header =
      " rec    first     last   frames      start        end  recorded start       recorded end "
      "        timecode start  timecode end  reason         system  file\n";
  // The Matroska prolog. The empty form follows it with a self-closing Chapters element rather
  // than an empty EditionEntry.
  const std::string xml_head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE Chapters SYSTEM \"matroskachapters.dtd\">\n";
  // json is an empty array and vtt keeps its blank line after WEBVTT, so each empty form still
  // parses as its format.
  const std::vector<format_case> cases = {
      {"text", text_header},
      {"csv", csv_header},
      {"json", "[]\n"},
      {"ffmetadata", ";FFMETADATA1\n"},
      {"matroska", xml_head + "<Chapters/>\n"},
      {"vtt", "WEBVTT\n\n"},
  };
  temp_dir dir;
  write_file(dir.file("empty.dv"), bytes());
  // 100 bytes with no frame in them. The tool skips them all and fails before any frame.
  write_file(dir.file("bad.dv"), filler(100));
  for (const format_case& fc : cases) {
    SCOPED_TRACE(fc.format);
    const run_result empty =
        run_tool({"--recordings", "--recordings-format", fc.format, dir.file("empty.dv")});
    EXPECT_EQ(empty.out, fc.out);
    EXPECT_EQ(empty.err, "");
    EXPECT_EQ(empty.status, 0);
    // Inputs that fail before their first frame, or cannot be opened, give it too.
    const run_result failed = run_tool({"--recordings", "--recordings-format", fc.format,
                                        dir.file("bad.dv"), dir.file("missing.dv")});
    // The list is written once even though both inputs fail, and the status still reports the
    // failure.
    EXPECT_EQ(failed.out, fc.out);
    // Messages come in operand order: first the skip in bad.dv, then the failed open of missing.dv
    // with the system's error text.
    EXPECT_EQ(failed.err, dir.file("bad.dv") + ": skipped 100 bytes at offset 0\nopen(\"" +
                              dir.file("missing.dv") +
                              "\"...) failed: No such file or directory\n");
    EXPECT_EQ(failed.status, 1);
  }
}

// One input file name with the exact bytes that csv and json must show for it.
struct name_case {
  const char* name;  // the input's file name
  std::string csv;   // its csv field
  std::string json;  // its json string
};

// File names are bytes: csv quotes them as RFC 4180 says, json escapes them and gives
// bytes that are not UTF-8 as the Latin-1 characters of their values.
TEST(Recordings, AwkwardNames) {
  const std::vector<name_case> cases = {
      {"plain.dv", "plain.dv", "\"plain.dv\""},
      {"a,b.dv", "\"a,b.dv\"", "\"a,b.dv\""},
      {"say \"hi\".dv", "\"say \"\"hi\"\".dv\"", "\"say \\\"hi\\\".dv\""},
      {"back\\slash.dv", "back\\slash.dv", "\"back\\\\slash.dv\""},
      {"new\nline.dv", "\"new\nline.dv\"", "\"new\\nline.dv\""},
      {"cr\r.dv", "\"cr\r.dv\"", "\"cr\\r.dv\""},
      {"tab\t\x01\x1f.dv", "tab\t\x01\x1f.dv", "\"tab\\t\\u0001\\u001f.dv\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa5.dv",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa5.dv",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa5.dv\""},
      {"caf\xe9.dv", "caf\xe9.dv", "\"caf\\u00e9.dv\""},
      // A cut sequence, an overlong form, a surrogate and a code point past U+10FFFF.
      {"\xc3.\xe2\x82.\xc0\xaf.\xed\xa0\x80.\xf4\x90\x80\x80",
       "\xc3.\xe2\x82.\xc0\xaf.\xed\xa0\x80.\xf4\x90\x80\x80",
       "\"\\u00c3.\\u00e2\\u0082.\\u00c0\\u00af.\\u00ed\\u00a0\\u0080."
       "\\u00f4\\u0090\\u0080\\u0080\""},
  };
  temp_dir dir;
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Run in the folder, so the name is the input's whole name.
    const std::string path = dir.file(c.name);
    // The input is written under its full path, but the tool is given c.name alone.
    write_file(path, frames(1));
    run_input in_dir;
    // env -C changes to the folder before starting the tool, so the bare name opens and the file
    // field shows it unchanged.
    in_dir.prefix = {"/usr/bin/env", "-C", dir.path().string()};
    // One default frame gives a single recording from 0.000 to 0.040, so only the file field
    // differs between cases.
    const run_result csv = run_tool({"--recordings", "--recordings-format", "csv", c.name}, in_dir);
    EXPECT_EQ(csv.out, csv_header + c.csv +
                           ",1,0,0,1,0.000,0.040,2008-05-17T12:30:00,2008-05-17T12:30:00,"
                           "stream-start,pal,00:00:00:00,00:00:00:00\r\n");
    EXPECT_EQ(csv.status, 0);
    const run_result json =
        run_tool({"--recordings", "--recordings-format", "json", c.name}, in_dir);
    EXPECT_EQ(json.out, "[\n  {\"file\": " + c.json +
                            ", \"recording\": 1, \"first_frame\": 0, \"last_frame\": 0, "
                            "\"frames\": 1, \"start\": 0.000, \"end\": 0.040, "
                            "\"recorded_start\": \"2008-05-17T12:30:00\", \"recorded_end\": "
                            "\"2008-05-17T12:30:00\", \"reason\": \"stream-start\", "
                            "\"system\": \"pal\", \"timecode_start\": \"00:00:00:00\", "
                            "\"timecode_end\": \"00:00:00:00\"}\n]\n");
    EXPECT_EQ(json.status, 0);
    // Each case removes its input, so the folder holds one .dv at a time.
    std::remove(path.c_str());
  }
}

// Each recording is written as soon as the next one starts, while the input is still coming.
TEST(Recordings, WrittenAsTheyEnd) {
  // The tool reads a FIFO, so the test decides when each piece of input arrives and can look at
  // the list before the input ends.
  temp_dir dir;
  const std::string fifo = dir.file("capture");
  // Mode 0600 lets only the owner read and write the FIFO.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string list = dir.file("list.csv");
  run_result result;
  // The tool runs on its own thread because opening the FIFO for writing below waits until a
  // reader opens it, and the tool is that reader.
  std::thread tool([&] {
    result = run_tool({"--recordings-out", list, "--recordings-format", "csv", fifo});
  });
  // Under POSIX, opening a FIFO write-only blocks until a reader has it open. If the tool never
  // opens it, the test waits here.
  const int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // write may take fewer bytes than asked, so put loops until the whole buffer is in the FIFO. A
  // write that returns zero or an error fails the test.
  const auto put = [fd](const bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = write(fd, data.data() + done, data.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  };
  const std::string first =
      "-,1,0,4,5,0.000,0.200,2008-05-17T12:30:00,2008-05-17T12:30:00,stream-start,pal,00:00:00:00,"
      "00:00:00:00\r\n";
  // The evening frame is a time jump that ends recording 1 after frame 4. The tool can only know
  // recording 1 is over once it reads that frame, which is why one frame of the next recording is
  // sent.
  put(frames(5) + frames(1, dated({2008, 5, 17, 18, 0, 0})));
  // Wait (up to a minute on a slow machine) for the first recording to show.
  std::string seen;
  // 600 waits of 100 ms make up the minute, and the loop stops as soon as the row's reason appears
  // in the list.
  for (int i = 0; i < 600 && seen.find("stream-start") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (std::filesystem::exists(list)) {
      seen = read_file(list);
    }
  }
  // substr(1) drops the "-" of first, because the file field here is the FIFO's path as it was
  // given as an operand.
  EXPECT_EQ(seen, csv_header + fifo + first.substr(1));
  // A second evening frame. Closing the write end then gives the tool end of input, so it writes
  // recording 2 and exits.
  put(frames(1, dated({2008, 5, 17, 18, 0, 0})));
  close(fd);
  // result is written by the tool thread, so it is read only after the join.
  tool.join();
  EXPECT_EQ(result.status, 0);
  // Recording 2 covers frames 5 and 6: 2 frames, from 5 × 40 ms = 0.200 to 7 × 40 ms = 0.280.
  EXPECT_EQ(read_file(list), csv_header + fifo + first.substr(1) + fifo +
                                 ",2,5,6,2,0.200,0.280,2008-05-17T18:00:00,2008-05-17T18:00:00,"
                                 "time-jump,pal,00:00:00:00,00:00:00:00\r\n");
}

// A list that cannot be written ends the run with status 1, with or without recordings.
TEST(Recordings, WriteErrors) {
  // /dev/full opens normally and rejects every write with ENOSPC, so each run below must report
  // the failure and end with status 1.
  temp_dir dir;
  write_file(dir.file("tape.dv"), frames(25) + frames(25, dated({2008, 5, 17, 18, 5, 58})));
  write_file(dir.file("empty.dv"), bytes());
  // empty.dv has no recording, yet text, json and matroska each write a non-empty empty form, so
  // the write still fails.
  for (const char* input : {"tape.dv", "empty.dv"}) {
    for (const char* format : {"text", "json", "matroska"}) {
      SCOPED_TRACE(std::string(input) + " " + format);
      const run_result file = run_tool(
          {"--recordings-out", "/dev/full", "--recordings-format", format, dir.file(input)});
      // The failure surfaces at fclose of the list file, where the buffered list is written out.
      EXPECT_EQ(file.err, "fclose() (file `/dev/full') failed: No space left on device\n");
      EXPECT_EQ(file.status, 1);
      run_input full;
      // Here the list goes to standard output, which is /dev/full, and the failure shows at fflush
      // of stdout.
      full.stdout_file = "/dev/full";
      const run_result out =
          run_tool({"--recordings", "--recordings-format", format, dir.file(input)}, full);
      EXPECT_EQ(out.err, "fflush() (stdout) failed: No space left on device\n");
      EXPECT_EQ(out.status, 1);
    }
  }
}

}  // namespace
}  // namespace test_support
