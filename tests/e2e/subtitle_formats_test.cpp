// Subtitles as SRT, WebVTT and ASS: cue times from the frames' durations across both systems
// and several inputs, the merging rules shared with MicroDVD, the file headers, the clock
// offset and the texts that each format must escape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "run_tool.hpp"

namespace test_support {
namespace {

using dv_synth::date_time;

const std::string vtt_header = "WEBVTT\n\n";

const std::string ass_header =
    "[Script Info]\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 720\n"
    "PlayResY: 576\n"
    "WrapStyle: 2\n"
    "ScaledBorderAndShadow: yes\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,Sans,30,&H00FFFFFF,&H000000FF,&H00202020,&H80000000,-1,0,0,0,100,100,0,0,"
    "1,2,1,3,40,40,32,1\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// One input, the options after `-s --subtitles-format F`, and the whole output per format.
struct formats_case {
  const char* name;
  bytes input;
  std::vector<std::string> args;
  std::string srt;
  std::string vtt;  // after the header
  std::string ass;  // after the header
};

// Each case runs once per format on the same input, so the three expected texts share their cue
// times and differ only in layout: SRT numbers its cues and puts a comma before the milliseconds,
// WebVTT uses a dot, and ASS cuts times to centiseconds.
TEST(SubtitleFormats, Cases) {
  // Start of the boundary case, at one frame per second: -b 12:30:01 keeps the frames at 12:30:00
  // and 12:30:01 and drops the one at 12:30:02, leaving two cues of 40 ms each.
  const date_time noon = {2008, 5, 17, 12, 30, 0};
  // Used by the switch case: 25 frames at 625/50 fill the first second, then the 525/60 part
  // starts here, and its 30 frames of 1001/30000 s each end the second cue at 2.001 s.
  const date_time noon_and_a_second = {2008, 5, 17, 12, 30, 1};
  // A 525/60 frame lasts 1001/30000 s, so 30 frames end at 1.001 s and 35 at 1.16783 s, shown as
  // 1,167 and 0:00:01.16. Times are cut, never rounded up, so single frames end at 33, 66 and 100
  // ms. Across the switch, 2 × 40 ms plus 2 × 33.37 ms is 146.73 ms, cut to 146. The ten undated
  // frames add 400 ms without a cue, so the equal texts on both sides stay two cues.
  const std::vector<formats_case> cases = {
      {"two seconds of 625/50 frames",
       frames(50),
       {},
       "1\n00:00:00,000 --> 00:00:01,000\n2008-05-17\n12:30:00\n\n"
       "2\n00:00:01,000 --> 00:00:02,000\n2008-05-17\n12:30:01\n\n",
       "00:00:00.000 --> 00:00:01.000\n2008-05-17\n12:30:00\n\n"
       "00:00:01.000 --> 00:00:02.000\n2008-05-17\n12:30:01\n\n",
       "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,2008-05-17\\N12:30:00\n"
       "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,2008-05-17\\N12:30:01\n"},
      {"525/60 frames",
       frames(35, ntsc(), 30),
       {"-f", "%T"},
       "1\n00:00:00,000 --> 00:00:01,001\n12:30:00\n\n"
       "2\n00:00:01,001 --> 00:00:01,167\n12:30:01\n\n",
       "00:00:00.000 --> 00:00:01.001\n12:30:00\n\n"
       "00:00:01.001 --> 00:00:01.167\n12:30:01\n\n",
       "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,12:30:00\n"
       "Dialogue: 0,0:00:01.00,0:00:01.16,Default,,0,0,0,,12:30:01\n"},
      {"525/60 times rounded down",
       frames(3, ntsc(), 1),
       {"-f", "%T"},
       "1\n00:00:00,000 --> 00:00:00,033\n12:30:00\n\n"
       "2\n00:00:00,033 --> 00:00:00,066\n12:30:01\n\n"
       "3\n00:00:00,066 --> 00:00:00,100\n12:30:02\n\n",
       "00:00:00.000 --> 00:00:00.033\n12:30:00\n\n"
       "00:00:00.033 --> 00:00:00.066\n12:30:01\n\n"
       "00:00:00.066 --> 00:00:00.100\n12:30:02\n\n",
       "Dialogue: 0,0:00:00.00,0:00:00.03,Default,,0,0,0,,12:30:00\n"
       "Dialogue: 0,0:00:00.03,0:00:00.06,Default,,0,0,0,,12:30:01\n"
       "Dialogue: 0,0:00:00.06,0:00:00.10,Default,,0,0,0,,12:30:02\n"},
      {"a switch from 625/50 to 525/60",
       frames(25) + frames(30, dated(noon_and_a_second, ntsc()), 30),
       {"-f", "%T"},
       "1\n00:00:00,000 --> 00:00:01,000\n12:30:00\n\n"
       "2\n00:00:01,000 --> 00:00:02,001\n12:30:01\n\n",
       "00:00:00.000 --> 00:00:01.000\n12:30:00\n\n"
       "00:00:01.000 --> 00:00:02.001\n12:30:01\n\n",
       "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,12:30:00\n"
       "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,12:30:01\n"},
      {"a cue across the switch",
       frames(2) + frames(2, ntsc()),
       {"-f", "%T"},
       "1\n00:00:00,000 --> 00:00:00,146\n12:30:00\n\n",
       "00:00:00.000 --> 00:00:00.146\n12:30:00\n\n",
       "Dialogue: 0,0:00:00.00,0:00:00.14,Default,,0,0,0,,12:30:00\n"},
      {"a gap of undated frames",
       frames(10) + frames(10, undated()) + frames(10),
       {"-f", "%T"},
       "1\n00:00:00,000 --> 00:00:00,400\n12:30:00\n\n"
       "2\n00:00:00,800 --> 00:00:01,200\n12:30:00\n\n",
       "00:00:00.000 --> 00:00:00.400\n12:30:00\n\n"
       "00:00:00.800 --> 00:00:01.200\n12:30:00\n\n",
       "Dialogue: 0,0:00:00.00,0:00:00.40,Default,,0,0,0,,12:30:00\n"
       "Dialogue: 0,0:00:00.80,0:00:01.20,Default,,0,0,0,,12:30:00\n"},
      {"boundary",
       frames(3, dated(noon), 1),
       {"-f", "%T", "-b", "2008-05-17 12:30:01"},
       "1\n00:00:00,000 --> 00:00:00,040\n12:30:00\n\n"
       "2\n00:00:00,040 --> 00:00:00,080\n12:30:01\n\n",
       "00:00:00.000 --> 00:00:00.040\n12:30:00\n\n"
       "00:00:00.040 --> 00:00:00.080\n12:30:01\n\n",
       "Dialogue: 0,0:00:00.00,0:00:00.04,Default,,0,0,0,,12:30:00\n"
       "Dialogue: 0,0:00:00.04,0:00:00.08,Default,,0,0,0,,12:30:01\n"},
      {"frame limit",
       frames(50),
       {"-f", "%T", "-n", "30"},
       "1\n00:00:00,000 --> 00:00:01,000\n12:30:00\n\n"
       "2\n00:00:01,000 --> 00:00:01,200\n12:30:01\n\n",
       "00:00:00.000 --> 00:00:01.000\n12:30:00\n\n"
       "00:00:01.000 --> 00:00:01.200\n12:30:01\n\n",
       "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,12:30:00\n"
       "Dialogue: 0,0:00:01.00,0:00:01.20,Default,,0,0,0,,12:30:01\n"},
      {"clock offset into the next year",
       frames(2, dated({2008, 12, 31, 23, 59, 59}), 1),
       {"-f", "%F %T", "--clock-offset", "+1s"},
       "1\n00:00:00,000 --> 00:00:00,040\n2009-01-01 00:00:00\n\n"
       "2\n00:00:00,040 --> 00:00:00,080\n2009-01-01 00:00:01\n\n",
       "00:00:00.000 --> 00:00:00.040\n2009-01-01 00:00:00\n\n"
       "00:00:00.040 --> 00:00:00.080\n2009-01-01 00:00:01\n\n",
       "Dialogue: 0,0:00:00.00,0:00:00.04,Default,,0,0,0,,2009-01-01 00:00:00\n"
       "Dialogue: 0,0:00:00.04,0:00:00.08,Default,,0,0,0,,2009-01-01 00:00:01\n"},
      {"characters with a meaning in the formats",
       frames(1),
       {"-f", "<%T> & {%F} --> \\N \\h \\{ \\"},
       "1\n00:00:00,000 --> 00:00:00,040\n<12:30:00> & {2008-05-17} --> \\N \\h \\{ \\\n\n",
       "00:00:00.000 --> 00:00:00.040\n"
       "&lt;12:30:00&gt; &amp; {2008-05-17} --&gt; \\N \\h \\{ \\\n\n",
       "Dialogue: 0,0:00:00.00,0:00:00.04,Default,,0,0,0,,"
       "<12:30:00> & \\{2008-05-17\\} --> \\\u2060N \\\u2060h \\\u2060\\{ \\\n"},
      {"line breaks of every kind, empty lines left out",
       frames(1),
       {"-f", "%n|%F%n%n%T\r\n|"},
       "1\n00:00:00,000 --> 00:00:00,040\n2008-05-17\n12:30:00\n\n",
       "00:00:00.000 --> 00:00:00.040\n2008-05-17\n12:30:00\n\n",
       "Dialogue: 0,0:00:00.00,0:00:00.04,Default,,0,0,0,,2008-05-17\\N12:30:00\n"},
      {"text of line breaks alone shows nothing", frames(2), {"-f", "|%n"}, "", "", ""},
      {"undated frames", frames(5, undated()), {}, "", "", ""},
      {"no frames", bytes(), {}, "", "", ""},
  };
  temp_dir dir;
  // With -n 30 only 25 frames at 12:30:00 and 5 at 12:30:01 are read, so the second cue ends at
  // 1.2 s. In the line-break case %n, | and CR LF each split lines, empty lines are dropped, and
  // ASS joins the rest with \N.
  for (const formats_case& c : cases) {
    // The escaping case shows each format's rules: SRT leaves the text alone, WebVTT turns <, >
    // and & into entities, and ASS puts a backslash before braces and a word joiner after any
    // backslash that would start \N, \h or \{, leaving a trailing backslash as it is.
    for (const char* format : {"srt", "vtt", "ass"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + format);
      // The -s and format options come first and the case's own options after them.
      std::vector<std::string> args = {"-s", "--subtitles-format", format};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const run_result r = run_on_file(dir, c.input, args);
      const std::string format_name = format;
      // Only VTT and ASS get a header, so for the last three cases SRT expects nothing at all
      // while the other two still expect their header.
      const std::string expected = format_name == "srt"   ? c.srt
                                   : format_name == "vtt" ? vtt_header + c.vtt
                                                          : ass_header + c.ass;
      EXPECT_EQ(r.out, expected);
      // No case warns or fails, not even undated frames or an empty input.
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

// The clock offset carries into the calendar before the text and the boundary see the time.
TEST(SubtitleFormats, ClockOffset) {
  // The cases roll the offset over a day, a month and a year, onto and off the 2008 leap day, and
  // past 28 February in 2007, which has none.
  struct offset_case {
    const char* name;
    date_time recorded;
    const char* offset;
    std::string text;
  };
  // -1d2h30m takes off 26.5 hours: 2008-01-01 01:00 less a day is 2007-12-31 01:00, and less 2 h
  // 30 min is 2007-12-30 22:30.
  const std::vector<offset_case> cases = {
      {"past midnight", {2008, 5, 17, 23, 30, 0}, "+1h", "2008-05-18 00:30:00"},
      {"into the next month", {2008, 4, 30, 23, 59, 59}, "+1s", "2008-05-01 00:00:00"},
      {"into the next year", {2007, 12, 31, 23, 59, 59}, "+1s", "2008-01-01 00:00:00"},
      {"onto a leap day", {2008, 2, 28, 23, 59, 59}, "+1s", "2008-02-29 00:00:00"},
      {"off a leap day", {2008, 2, 29, 23, 30, 0}, "+1h", "2008-03-01 00:30:00"},
      {"no leap day", {2007, 2, 28, 23, 59, 59}, "+1s", "2007-03-01 00:00:00"},
      {"back over the new year", {2008, 1, 1, 1, 0, 0}, "-1d2h30m", "2007-12-30 22:30:00"},
  };
  temp_dir dir;
  for (const offset_case& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r =
        run_on_file(dir, frames(1, dated(c.recorded)),
                    {"-s", "--subtitles-format", "srt", "-f", "%F %T", "--clock-offset", c.offset});
    // One frame gives one cue of 40 ms, so only the text differs between cases.
    EXPECT_EQ(r.out, "1\n00:00:00,000 --> 00:00:00,040\n" + c.text + "\n\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // The boundary is compared with the corrected time.
  const run_result r = run_on_file(dir, frames(2, {}, 1),
                                   {"-s", "--subtitles-format", "vtt", "-f", "%T", "--clock-offset",
                                    "+1h", "-b", "2008-05-17 13:30:00"});
  // Shifted by an hour, the two frames read 13:30:00 and 13:30:01, so -b 13:30:00 keeps only the
  // first; compared with the uncorrected 12:30 times, both frames would lie before the boundary
  // and give two cues.
  EXPECT_EQ(r.out, vtt_header + "00:00:00.000 --> 00:00:00.040\n13:30:00\n\n");
  EXPECT_EQ(r.status, 0);
}

// Several inputs: times run on from one to the next, each stream's cue ends with it (also
// when it failed), a missing input adds no time, and SRT numbers run across the run.
// MicroDVD keeps numbering frames per stream and carries the failed stream's subtitle.
TEST(SubtitleFormats, SeveralInputs) {
  temp_dir dir;
  // 12:30:00 for a second, then 12:30:01 for 5 frames.
  write_file(dir.file("a.dv"), frames(30));
  // 5 frames at 12:31:00, then stray bytes that fail the stream.
  write_file(dir.file("failed.dv"), frames(5, dated({2008, 5, 17, 12, 31, 0})) + filler(50));
  // 10 frames at 12:30:01: the same text as a.dv's last cue, which still is not taken on.
  write_file(dir.file("b.dv"), frames(10, dated({2008, 5, 17, 12, 30, 1})));
  struct inputs_case {
    const char* format;
    std::string out;
  };
  // The times run on: a.dv gives cues of 1.0 s and 0.2 s, the failed stream adds 5 frames to reach
  // 1.4 s, the missing file adds nothing, and b.dv adds 10 frames to reach 1.8 s without merging
  // into a.dv's equal text. MicroDVD restarts at frame 0 for each stream.
  const std::vector<inputs_case> cases = {
      {"srt",
       "1\n00:00:00,000 --> 00:00:01,000\n12:30:00\n\n"
       "2\n00:00:01,000 --> 00:00:01,200\n12:30:01\n\n"
       "3\n00:00:01,200 --> 00:00:01,400\n12:31:00\n\n"
       "4\n00:00:01,400 --> 00:00:01,800\n12:30:01\n\n"},
      {"vtt", vtt_header + "00:00:00.000 --> 00:00:01.000\n12:30:00\n\n"
                           "00:00:01.000 --> 00:00:01.200\n12:30:01\n\n"
                           "00:00:01.200 --> 00:00:01.400\n12:31:00\n\n"
                           "00:00:01.400 --> 00:00:01.800\n12:30:01\n\n"},
      {"ass", ass_header + "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,12:30:00\n"
                           "Dialogue: 0,0:00:01.00,0:00:01.20,Default,,0,0,0,,12:30:01\n"
                           "Dialogue: 0,0:00:01.20,0:00:01.40,Default,,0,0,0,,12:31:00\n"
                           "Dialogue: 0,0:00:01.40,0:00:01.80,Default,,0,0,0,,12:30:01\n"},
      {"microdvd", "{0}{24}12:30:00\r\n{25}{29}12:30:01\r\n{0}{4}12:31:00\r\n{0}{9}12:30:01\r\n"},
  };
  // The failed stream is cut after its five frames, 720000 bytes in at 144000 bytes per 625/50 DV
  // frame. The missing file's open error follows in input order.
  const std::string err = dir.file("failed.dv") + ": skipped 50 bytes at offset 720000\nopen(\"" +
                          dir.file("missing.dv") + "\"...) failed: No such file or directory\n";
  for (const inputs_case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::vector<std::string> inputs = {dir.file("a.dv"), dir.file("failed.dv"),
                                             dir.file("missing.dv"), dir.file("b.dv")};
    std::vector<std::string> args = {"-s", "--subtitles-format", c.format, "-f", "%T"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    // Either failure makes the exit status 1, yet the inputs after it are still read.
    run_result r = run_tool(args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, 1);

    const std::string file = dir.file(std::string("out.") + c.format);
    // The same run with --subtitles-out in place of -s must write the identical text to the file
    // and nothing to stdout.
    args = {"--subtitles-out", file, "--subtitles-format", c.format, "-f", "%T"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    r = run_tool(args);
    EXPECT_EQ(read_file(file), c.out);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, 1);
  }
}

// With -d every stream stops after its third frame: its cue ends there, and the next stream's
// times follow on from the three frames handled.
TEST(SubtitleFormats, WithTheFirstDateLine) {
  temp_dir dir;
  // One frame per recorded second, so the three frames handled give three cues of 40 ms each.
  write_file(dir.file("a.dv"), frames(5, {}, 1));
  // At 25 frames per second the three frames handled share 12:31:00 and form one cue of 120 ms,
  // running from 0.120 to 0.240 s.
  write_file(dir.file("b.dv"), frames(5, dated({2008, 5, 17, 12, 31, 0}), 25));
  const run_result r = run_tool(
      {"-s", "--subtitles-format", "srt", "-f", "%T", "-d", dir.file("a.dv"), dir.file("b.dv")});
  // Each date line is printed at its stream's third frame, before that frame's cue, which is
  // written only when the stream ends.
  EXPECT_EQ(r.out,
            "1\n00:00:00,000 --> 00:00:00,040\n12:30:00\n\n"
            "2\n00:00:00,040 --> 00:00:00,080\n12:30:01\n\n"
            "recording date & time: 2008-05-17 12:30:02\n"
            "3\n00:00:00,080 --> 00:00:00,120\n12:30:02\n\n"
            "recording date & time: 2008-05-17 12:31:00\n"
            "4\n00:00:00,120 --> 00:00:00,240\n12:31:00\n\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The header alone when the run reads nothing at all, so that the file stays valid.
TEST(SubtitleFormats, HeaderOfAnEmptyRun) {
  temp_dir dir;
  // The second field's first element is the format passed on, and the third is the whole file
  // content expected.
  const std::vector<tool_case> cases = {
      {"srt", {"srt"}, "", ""},
      {"vtt", {"vtt"}, vtt_header, ""},
      {"ass", {"ass"}, ass_header, ""},
      {"microdvd", {"microdvd"}, "", ""},
  };
  for (const tool_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file("out.sub");
    // The only input fails to open, so no frame is read, yet the VTT and ASS files still get their
    // header while SRT and MicroDVD stay empty.
    const run_result r = run_tool(
        {"--subtitles-out", file, "--subtitles-format", c.args[0], dir.file("missing.dv")});
    EXPECT_EQ(read_file(file), c.out);
    EXPECT_EQ(r.err,
              "open(\"" + dir.file("missing.dv") + "\"...) failed: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
  }
}

// Named, MicroDVD is the default byte for byte, its subtitle carried from a failed stream.
TEST(SubtitleFormats, MicroDvdByName) {
  temp_dir dir;
  // Three frames at 12:30:00 are pending when the filler fails the stream.
  write_file(dir.file("failed.dv"), frames(3) + filler(50));
  write_file(dir.file("same.dv"), frames(2));
  const run_result named = run_tool(
      {"-s", "--subtitles-format", "microdvd", dir.file("failed.dv"), dir.file("same.dv")});
  const run_result plain = run_tool({"-s", dir.file("failed.dv"), dir.file("same.dv")});
  // same.dv continues the equal text, so the subtitle starts at frame 0 of the failed stream and
  // ends at frame 1 of the new one.
  EXPECT_EQ(named.out, "{0}{1}2008-05-17|12:30:00\r\n");
  // Without --subtitles-format, the output, the messages and the status all match.
  EXPECT_EQ(named.out, plain.out);
  EXPECT_EQ(named.err, plain.err);
  EXPECT_EQ(named.status, 1);
}

}  // namespace
}  // namespace test_support
