// The contact sheet as text: its figures and captions, the summary, where it is written and
// how its failures end the run. (What a browser shows of it, and its pictures against ffmpeg's,
// are checked by tests/tools/contact_sheet_test.sh.)
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "run_tool.hpp"

namespace test_support {
namespace {

using dv_synth::date_time;

// The page with every picture's data left out, from its first figure on.
std::string figures_and_summary(const std::string& page) {
  const std::string pictures =
      std::regex_replace(page, std::regex("base64,[A-Za-z0-9+/=]+\""), "base64,...\"");
  const std::size_t at = pictures.find("<span class=\"stretch");
  return at == std::string::npos ? pictures.substr(pictures.find("</main>")) : pictures.substr(at);
}

// A figure; `health` is its line of findings, `marks` its damage marks on the strip and `plot`
// its plot of the damage.
std::string figure(int number, const std::string& title, const std::string& picture,
                   const std::string& recorded, const std::string& timecode,
                   const std::string& duration, const std::string& place, const std::string& input,
                   const std::string& grow, const std::string& health, bool dated = true,
                   const std::string& marks = "", const std::string& plot = "") {
  const std::string n = std::to_string(number);
  const std::string health_class = plot.empty() ? "health" : "health damaged";
  return "<span class=\"stretch " + std::string(dated ? "dated" : "undated") +
         "\" style=\"flex-grow: " + grow + "\" title=\"" + n + ": " + title + "\">" + marks +
         "</span>\n<figure id=\"recording-" + n + "\">" + picture +
         "\n<figcaption><span class=\"number\">" + n + "</span> <span class=\"recorded\">" +
         recorded + "</span><br>\n<span class=\"timecode\">" + timecode +
         "</span><br>\n<span class=\"duration\">" + duration + "</span>, <span class=\"place\">" +
         place + "</span> in <span class=\"input\">" + input + "</span><br>\n<span class=\"" +
         health_class + "\">" + health + "</span></figcaption>" +
         (plot.empty() ? "" : "\n" + plot) + "</figure>\n";
}

std::string image(const std::string& alt, int height = 240) {
  return "<img width=\"320\" height=\"" + std::to_string(height) + "\" alt=\"" + alt +
         "\" src=\"data:image/jpeg;base64,...\">";
}

std::string summary(const std::string& inputs, int count, const std::string& recorded,
                    const std::string& duration, const std::string& system,
                    const std::string& health, bool damaged = false) {
  return "<header class=\"summary\">\n<h1>Contact sheet</h1>\n<dl>\n<dt>Inputs</dt><dd>" + inputs +
         "</dd>\n<dt>Recordings</dt><dd class=\"count\">" + std::to_string(count) +
         "</dd>\n<dt>Recorded</dt><dd class=\"recorded\">" + recorded +
         "</dd>\n<dt>Duration</dt><dd class=\"duration\">" + duration +
         "</dd>\n<dt>System</dt><dd class=\"system\">" + system + "</dd>\n<dt>Health</dt><dd " +
         (damaged ? "class=\"health damaged\">" : "class=\"health\">") + health +
         "</dd>\n</dl>\n</header>\n</main>\n</body>\n</html>\n";
}

std::string input(const std::string& name) { return "<span class=\"input\">" + name + "</span>"; }

TEST(ContactSheet, FiguresAndSummary) {
  // The last recording's frames carry one time code throughout: each after its first repeats
  // it.
  temp_dir dir;
  const date_time noon = {2008, 5, 17, 12, 30, 0};
  const date_time evening = {2008, 5, 17, 18, 5, 58};
  dv_synth::frame_spec wide = dated(evening);
  wide.display = dv_synth::aspect::wide_16_9;
  dv_synth::frame_spec blank = undated(ntsc());
  blank.timecode.reset();
  // Two recordings in the first input, with time code running on; the second input starts
  // without a date or a time code.
  write_file(dir.file("a&b <1>.dv"), timed(30, dated(noon), 0) + timed(10, wide, 30));
  write_file(dir.file("two.dv"), frames(5, blank) + frames(35, dated(noon, ntsc())));
  const std::string a = std::string(dir.file("a&amp;b &lt;1&gt;.dv"));
  const std::string two = dir.file("two.dv");
  const run_result r = run_tool({"--contact-sheet", dir.file("page.html"), "--clock-offset", "+1d",
                                 dir.file("a&b <1>.dv"), dir.file("two.dv")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  const std::string page = read_file(dir.file("page.html"));
  EXPECT_EQ(
      page.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n", 0), 0U);
  EXPECT_EQ(count_of(page, "<script"), 0U);
  EXPECT_EQ(count_of(page, "http"), 0U);
  EXPECT_EQ(
      figures_and_summary(page),
      figure(1, "2008-05-18 12:30:00", image("2008-05-18 12:30:00"),
             "2008-05-18 12:30:00 to 2008-05-18 12:30:01", "time code 00:00:00:00 to 00:00:01:04",
             "0:00:01.200", "0.000 to 1.200 s", a, "1.200", "clean") +
          figure(2, "2008-05-18 18:05:58", image("2008-05-18 18:05:58", 180),
                 "2008-05-18 18:05:58 to 2008-05-18 18:05:58",
                 "time code 00:00:01:05 to 00:00:01:14", "0:00:00.400", "1.200 to 1.600 s", a,
                 "0.400", "clean") +
          figure(3, "no recording date", image("no recording date"), "no recording date",
                 "no time code", "0:00:00.166", "0.000 to 0.166 s", two, "0.166", "clean", false) +
          figure(4, "2008-05-18 12:30:00", image("2008-05-18 12:30:00"),
                 "2008-05-18 12:30:00 to 2008-05-18 12:30:01",
                 "time code 00:00:00:00 to 00:00:00:00", "0:00:01.167", "0.166 to 1.334 s", two,
                 "1.167", "34 time code repeats") +
          summary(input(a) + ", " + input(two), 4, "2008-05-18 12:30:00 to 2008-05-18 12:30:01",
                  "0:00:02.934", "NTSC (525/60) and PAL (625/50), 4:3 and 16:9",
                  "34 time code repeats"));
}

// A picture's height and the summary follow the frame's display aspect; a frame that lost its
// VAUX source control pack, whose aspect libdv does not know, is 4:3 as players show it.
TEST(ContactSheet, PictureAspect) {
  struct aspect_case {
    const char* name;
    dv_synth::aspect display;
    int height;
    const char* aspects;
  };
  const aspect_case cases[] = {
      {"4:3", dv_synth::aspect::normal_4_3, 240, "4:3"},
      {"16:9", dv_synth::aspect::wide_16_9, 180, "16:9"},
      {"letterbox", dv_synth::aspect::letterbox, 240, "4:3"},
      {"no VAUX source control pack", dv_synth::aspect::none, 240, "4:3"},
  };
  temp_dir dir;
  for (const aspect_case& c : cases) {
    SCOPED_TRACE(c.name);
    dv_synth::frame_spec spec;
    spec.display = c.display;
    write_file(dir.file("tape.dv"), timed(10, spec, 0));
    const run_result r = run_tool({"--contact-sheet", "-", dir.file("tape.dv")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(
        figures_and_summary(r.out),
        figure(1, "2008-05-17 12:30:00", image("2008-05-17 12:30:00", c.height),
               "2008-05-17 12:30:00 to 2008-05-17 12:30:00", "time code 00:00:00:00 to 00:00:00:09",
               "0:00:00.400", "0.000 to 0.400 s", dir.file("tape.dv"), "0.400", "clean") +
            summary(input(dir.file("tape.dv")), 1, "2008-05-17 12:30:00 to 2008-05-17 12:30:00",
                    "0:00:00.400", std::string("PAL (625/50), ") + c.aspects, "clean"));
  }
}

TEST(ContactSheet, NoRecordings) {
  temp_dir dir;
  write_file(dir.file("empty.dv"), bytes{});
  const run_result r = run_tool({"--contact-sheet", "-", dir.file("empty.dv")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(figures_and_summary(r.out), "</main>\n</body>\n</html>\n");
  EXPECT_NE(r.out.find(summary(input(dir.file("empty.dv")), 0, "no recording date", "0:00:00.000",
                               "", "no frames")),
            std::string::npos);
}

// `count` dated 625/50 frames whose time codes count on from 0, as a camcorder's do.
bytes counted_frames(int count) {
  bytes out;
  dv_synth::frame_spec spec;
  for (int n = 0; n < count; ++n) {
    spec.recorded = dv_synth::add_seconds(date_time{}, n / 25);
    spec.timecode = dv_synth::time_code{0, 0, n / 25, n % 25};
    dv_synth::append_frame(out, spec);
  }
  return out;
}

void set_sta(bytes& tape, std::size_t frame, std::size_t sequence, std::size_t k,
             std::uint8_t sta) {
  std::uint8_t& byte =
      tape[frame * 144000 + sequence * 12000 + (7 + 16 * (k / 15) + k % 15) * 80 + 3];
  byte = static_cast<std::uint8_t>(sta << 4 | (byte & 0x0f));
}

void set_audio_error(bytes& tape, std::size_t frame, std::size_t sequence, std::size_t j) {
  for (std::size_t i = 0; i < 72; ++i) {
    tape[frame * 144000 + sequence * 12000 + (6 + 16 * j) * 80 + 8 + i] = i % 2 == 0 ? 0x80 : 0;
  }
}

std::string plot(int columns, int first, int last, const std::string& paths) {
  const std::string c = std::to_string(columns);
  const std::string label = "Damage of frames " + std::to_string(first) + " to " +
                            std::to_string(last) +
                            ": concealed video blocks up, audio error blocks down";
  return "<svg class=\"plot\" viewBox=\"0 0 " + c +
         " 40\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"" + label + "\"><title>" +
         label + "</title>" + paths + "<line class=\"axis\" x1=\"0\" y1=\"20\" x2=\"" + c +
         "\" y2=\"20\"/></svg>";
}

// The damage of each recording in words under its times, plotted per frame, and marked on the
// strip; the tape's total in the summary. The plot's columns are the frames until there are
// more than 120, then two frames each, and so on.
TEST(ContactSheet, Damage) {
  temp_dir dir;
  // A recording of 4 frames: frame 1 has 162 of its 1620 video blocks concealed (sequence 1
  // and 27 blocks of sequence 2: 10 % of the frame, 2.50 % of the recording; a bar of the
  // least height, 3 of 19 units), frame 2 the error code in all 54 audio blocks of CH1 (half
  // of its audio: 9.5 units down). Frames 1 and 2 are marked: 25 % to 75 % of the stretch.
  bytes short_one = counted_frames(4);
  for (std::size_t k = 0; k < 135; ++k) {
    set_sta(short_one, 1, 1, k, 15);
  }
  for (std::size_t k = 0; k < 27; ++k) {
    set_sta(short_one, 1, 2, k, 15);
  }
  for (std::size_t s = 0; s < 6; ++s) {
    for (std::size_t j = 0; j < 9; ++j) {
      set_audio_error(short_one, 2, s, j);
    }
  }
  // A recording of 130 frames whose frame 125 is a dropout (1620 of 130 x 1620 video blocks
  // concealed: 0.77 %): 65 columns of 2 frames, the dropout in column 62 at full height both
  // ways, marked from frame 124 (95.38 %) for 2 frames (1.53 %).
  bytes long_one = counted_frames(130);
  for (std::size_t s = 0; s < 12; ++s) {
    for (std::size_t k = 0; k < 135; ++k) {
      set_sta(long_one, 125, s, k, 15);
    }
    for (std::size_t j = 0; j < 9; ++j) {
      set_audio_error(long_one, 125, s, j);
    }
  }
  write_file(dir.file("short.dv"), short_one);
  write_file(dir.file("long.dv"), long_one);
  const run_result r = run_tool(
      {"--contact-sheet", dir.file("page.html"), dir.file("short.dv"), dir.file("long.dv")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string noon = "2008-05-17 12:30:00";
  // The whole tape: 162 + 1620 of 134 x 1620 = 217080 video blocks concealed (0.82 %).
  EXPECT_EQ(
      figures_and_summary(read_file(dir.file("page.html"))),
      figure(1, noon, image(noon), noon + " to " + noon, "time code 00:00:00:00 to 00:00:00:03",
             "0:00:00.160", "0.000 to 0.160 s", dir.file("short.dv"), "0.160",
             "video 2.50 % concealed in 1 frame, audio errors in 1 frame", true,
             "<i class=\"damage\" style=\"left: 25.00%; width: 50.00%\"></i>",
             plot(4, 0, 3,
                  "<path class=\"video\" d=\"M1 20v-3.0h1v3.0z\"/><path class=\"audio\" "
                  "d=\"M2 20v9.5h1v-9.5z\"/>")) +
          figure(2, noon, image(noon), noon + " to 2008-05-17 12:30:05",
                 "time code 00:00:00:00 to 00:00:05:04", "0:00:05.200", "0.000 to 5.200 s",
                 dir.file("long.dv"), "5.200",
                 "video 0.77 % concealed in 1 frame, audio errors in 1 frame, 1 dropout", true,
                 "<i class=\"damage\" style=\"left: 95.38%; width: 1.53%\"></i>",
                 plot(65, 0, 129,
                      "<path class=\"video\" d=\"M62 20v-19.0h1v19.0z\"/><path class=\"audio\" "
                      "d=\"M62 20v19.0h1v-19.0z\"/>")) +
          summary(input(dir.file("short.dv")) + ", " + input(dir.file("long.dv")), 2,
                  noon + " to 2008-05-17 12:30:05", "0:00:05.360", "PAL (625/50), 4:3",
                  "video 0.82 % concealed in 2 frames, audio errors in 2 frames, 1 dropout", true));
}

// Errors end the run as for the other output files, and the other outputs are whole.
TEST(ContactSheet, Failures) {
  temp_dir dir;
  const bytes tape = frames(30) + frames(10, dated({2008, 5, 17, 18, 5, 58}));
  write_file(dir.file("tape.dv"), tape);
  const run_result alone = run_tool({"--recordings", dir.file("tape.dv")});
  ASSERT_EQ(alone.status, 0);
  struct failure_case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
    bool list_written;  // the recordings list in list.txt is whole
  };
  const std::vector<failure_case> cases = {
      {"a page that cannot be written",
       {"--contact-sheet", "/dev/full", "--recordings-out", dir.file("list.txt"),
        dir.file("tape.dv")},
       "fclose() (file `/dev/full') failed: No space left on device\n",
       true},
      {"a page that cannot be created",
       {"--recordings-out", dir.file("list.txt"), "--contact-sheet", dir.file("no/page.html"),
        dir.file("tape.dv")},
       "fopen(\"" + dir.file("no/page.html") + "\"...) failed: No such file or directory\n",
       false},
      {"the page on stdout beside the list",
       {"--contact-sheet", "-", "--recordings", dir.file("tape.dv")},
       "Conflict options for stdout. You make a mistake probably.\n",
       false},
      {"the page on stdout beside the subtitles (abbreviated)",
       {"--contact=-", "-s", dir.file("tape.dv")},
       "Conflict options for stdout. You make a mistake probably.\n",
       false},
      {"beside the first-date line, which would cut every recording short",
       {"--contact-sheet", dir.file("page.html"), "-d", dir.file("tape.dv")},
       "Conflict options contact-sheet & date1. You make a mistake probably.\n",
       false},
      {"a page named as the input",
       {"--contact-sheet", dir.file("tape.dv"), dir.file("tape.dv")},
       "Output file `" + dir.file("tape.dv") + "' is the input `" + dir.file("tape.dv") +
           "': refused, it would be overwritten.\n",
       false},
      {"a missing input: the page holds the other",
       {"--contact-sheet", dir.file("page.html"), "--recordings-out", dir.file("list.txt"),
        dir.file("missing.dv"), dir.file("tape.dv")},
       "open(\"" + dir.file("missing.dv") + "\"...) failed: No such file or directory\n",
       true},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.file("list.txt"));
    const run_result r = run_tool(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    if (c.list_written) {
      EXPECT_EQ(read_file(dir.file("list.txt")), alone.out);
    }
  }
  EXPECT_EQ(read_file(dir.file("tape.dv")), as_string(tape));
  const std::string page = read_file(dir.file("page.html"));
  EXPECT_EQ(count_of(page, "<figure "), 2U);
  EXPECT_NE(page.find(input(dir.file("tape.dv")) + "</dd>"), std::string::npos);
}

// The last video segment (five DIF blocks, 400 bytes) of a frame whose damage leads libdv's
// picture decode past the frame and past its own blocks, until it faults. Found by fuzzing.
const char* const faulting_segment =
    "76e97e2ff1dffef13ebff7f5ffbafde6f6d9c64ff5b5fddc9ab5d9fef7bffd7f7dcf36ce2ff7dfff"
    "1dbe7bedefaf9a8fdf4dfde7f76f1bfbb7dcdf5dde71fffacfd9fdfffa7fffbeff5dbfbdfbffefe7"
    "bff7eefde373fa3f73f2ff675f8751baf6effdf9cbb2f3cd7fe3ffeddf4a2a6c7fbb9d8fdd7f3fef"
    "efbe7dfbe5a5df7a76b3fbffdffefbd7feeefb2dde6fb7fdffd6aa77cefdf6deed3bba2dedd76f4f"
    "bff774f7bdffff96e7bfffff6bffef7574e2bbd241f635ffff5fdd7fdf2b1ffcabff7d1b7fff7ef3"
    "ef3fdb1f7e7bdffdfd9f3efefddf72856fbdfddff7fff7d7bcbffcbf99fcaede7f673dd6fdbfce3e"
    "effdffdbd134b47bbbbfcfaffdf7dc639dbeb7aff7ffbe945ff4fee7e69be7ff939ff7f0f7bdff37"
    "fdff4f3effff7bffcbb7e7ffabcfaffd8ffb7f7ffeaeb73bd767fa5f6ebef197bd7fff7ff9ffffbf"
    "3f5f77f3fef7fbeb0fbdf7f7bcf7dd87f5ebdcfeddff2ef67ffbfe52dff65c7a7fd7fdbbff066f7f"
    "ab27bff7adf766e715fcbb6ec77c7fecf5fffbfdf56ff9bafbfb5fff6afbffefefefe3ff7fd6feda";

bytes from_hex(const char* hex) {
  bytes out;
  for (const char* at = hex; at[0] != '\0' && at[1] != '\0'; at += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(at, 2), nullptr, 16)));
  }
  return out;
}

// A picture that makes libdv fault costs that picture only: the page shows "no picture" for
// it, the other recordings keep theirs, and the copy on stdout and the run are whole.
TEST(ContactSheet, PictureThatMakesLibdvFault) {
  temp_dir dir;
  const date_time noon = {2008, 5, 17, 12, 30, 0};
  const date_time evening = {2008, 5, 17, 18, 5, 58};
  bytes damaged = frames(1, dated(evening));
  const bytes segment = from_hex(faulting_segment);
  ASSERT_EQ(segment.size(), 400U);
  std::copy(segment.begin(), segment.end(), damaged.end() - 400);
  // The second recording's picture is its frame 25, one second in.
  const bytes tape = frames(30, dated(noon)) + frames(25, dated(evening)) + damaged +
                     frames(4, dated(evening)) + frames(30, dated({2008, 5, 18, 9, 0, 0}));
  write_file(dir.file("tape.dv"), tape);
  const run_result r =
      run_tool({"-p", "--contact-sheet", dir.file("page.html"), dir.file("tape.dv")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, as_string(tape));
  const std::string page = read_file(dir.file("page.html"));
  EXPECT_EQ(count_of(page, "<figure "), 3U);
  EXPECT_EQ(count_of(page, "<img "), 2U);
  EXPECT_NE(page.find("<figure id=\"recording-2\"><div class=\"no-picture\" role=\"img\" "
                      "aria-label=\"2008-05-17 18:05:58\">no picture</div>"),
            std::string::npos);
  EXPECT_NE(page.find("<figure id=\"recording-3\"><img "), std::string::npos);
}

// A stream that fails part way keeps the recordings before the failure, and the page is whole.
TEST(ContactSheet, FailedStream) {
  temp_dir dir;
  dv_synth::frame_spec bad;
  bad.bad_header = true;
  // The frame that is none is skipped; the frames after it go on (their time jumps back).
  run_result r =
      run_on_file(dir, frames(30) + frames(1, bad) + frames(5), {"--contact-sheet", "-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, dir.file("in.dv") + ": skipped 144000 bytes at offset 4320000\n");
  EXPECT_EQ(count_of(r.out, "<figure "), 2U);
  EXPECT_NE(r.out.find("<span class=\"place\">0.000 to 1.200 s</span>"), std::string::npos);
  EXPECT_NE(r.out.find("<span class=\"place\">1.200 to 1.400 s</span>"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 24), "</main>\n</body>\n</html>\n");
  // A frame cut by the end ends the stream.
  const bytes whole = frames(1);
  r = run_on_file(dir, frames(30) + bytes(whole.begin(), whole.begin() + 100000),
                  {"--contact-sheet", "-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "remains only 100000 bytes, premature EOF?\n");
  EXPECT_EQ(count_of(r.out, "<figure "), 1U);
  EXPECT_NE(r.out.find("<span class=\"place\">0.000 to 1.200 s</span>"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 24), "</main>\n</body>\n</html>\n");
}

}  // namespace
}  // namespace test_support
