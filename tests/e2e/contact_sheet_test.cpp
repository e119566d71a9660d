// The contact sheet as text: its figures and captions, the summary, where it is written and
// how its failures end the run. (What a browser shows of it, and its pictures against ffmpeg's,
// are checked by tests/tools/contact_sheet_test.sh.)
#include <gtest/gtest.h>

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

std::string figure(int number, const std::string& title, const std::string& picture,
                   const std::string& recorded, const std::string& duration,
                   const std::string& place, const std::string& input, const std::string& grow,
                   bool dated = true) {
  const std::string n = std::to_string(number);
  return "<span class=\"stretch " + std::string(dated ? "dated" : "undated") +
         "\" style=\"flex-grow: " + grow + "\" title=\"" + n + ": " + title +
         "\"></span>\n<figure id=\"recording-" + n + "\">" + picture +
         "\n<figcaption><span class=\"number\">" + n + "</span> <span class=\"recorded\">" +
         recorded + "</span><br>\n<span class=\"duration\">" + duration +
         "</span>, <span class=\"place\">" + place + "</span> in <span class=\"input\">" + input +
         "</span></figcaption></figure>\n";
}

std::string image(const std::string& alt, int height = 240) {
  return "<img width=\"320\" height=\"" + std::to_string(height) + "\" alt=\"" + alt +
         "\" src=\"data:image/jpeg;base64,...\">";
}

std::string summary(const std::string& inputs, int count, const std::string& recorded,
                    const std::string& duration, const std::string& system) {
  return "<header class=\"summary\">\n<h1>Contact sheet</h1>\n<dl>\n<dt>Inputs</dt><dd>" + inputs +
         "</dd>\n<dt>Recordings</dt><dd class=\"count\">" + std::to_string(count) +
         "</dd>\n<dt>Recorded</dt><dd class=\"recorded\">" + recorded +
         "</dd>\n<dt>Duration</dt><dd class=\"duration\">" + duration +
         "</dd>\n<dt>System</dt><dd class=\"system\">" + system +
         "</dd>\n</dl>\n</header>\n</main>\n</body>\n</html>\n";
}

std::string input(const std::string& name) { return "<span class=\"input\">" + name + "</span>"; }

TEST(ContactSheet, FiguresAndSummary) {
  temp_dir dir;
  const date_time noon = {2008, 5, 17, 12, 30, 0};
  const date_time evening = {2008, 5, 17, 18, 5, 58};
  dv_synth::frame_spec wide = dated(evening);
  wide.display = dv_synth::aspect::wide_16_9;
  // Two recordings in the first input; the second input starts without a date.
  write_file(dir.file("a&b <1>.dv"), frames(30, dated(noon)) + frames(10, wide));
  write_file(dir.file("two.dv"), frames(5, undated(ntsc())) + frames(35, dated(noon, ntsc())));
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
             "2008-05-18 12:30:00 to 2008-05-18 12:30:01", "0:00:01.200", "0.000 to 1.200 s", a,
             "1.200") +
          figure(2, "2008-05-18 18:05:58", image("2008-05-18 18:05:58", 180),
                 "2008-05-18 18:05:58 to 2008-05-18 18:05:58", "0:00:00.400", "1.200 to 1.600 s", a,
                 "0.400") +
          figure(3, "no recording date", image("no recording date"), "no recording date",
                 "0:00:00.166", "0.000 to 0.166 s", two, "0.166", false) +
          figure(4, "2008-05-18 12:30:00", image("2008-05-18 12:30:00"),
                 "2008-05-18 12:30:00 to 2008-05-18 12:30:01", "0:00:01.167", "0.166 to 1.334 s",
                 two, "1.167") +
          summary(input(a) + ", " + input(two), 4, "2008-05-18 12:30:00 to 2008-05-18 12:30:01",
                  "0:00:02.934", "NTSC (525/60) and PAL (625/50), 4:3 and 16:9"));
}

TEST(ContactSheet, NoRecordings) {
  temp_dir dir;
  write_file(dir.file("empty.dv"), bytes{});
  const run_result r = run_tool({"--contact-sheet", "-", dir.file("empty.dv")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(figures_and_summary(r.out), "</main>\n</body>\n</html>\n");
  EXPECT_NE(
      r.out.find(summary(input(dir.file("empty.dv")), 0, "no recording date", "0:00:00.000", "")),
      std::string::npos);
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

// A stream that fails part way keeps the recordings before the failure, and the page is whole.
TEST(ContactSheet, FailedStream) {
  temp_dir dir;
  dv_synth::frame_spec bad;
  bad.bad_header = true;
  const run_result r =
      run_on_file(dir, frames(30) + frames(1, bad) + frames(5), {"--contact-sheet", "-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dv_parse_header() failed\nInput stream is corrupted or isn't raw DV stream!\n");
  EXPECT_EQ(count_of(r.out, "<figure "), 1U);
  EXPECT_NE(r.out.find("<span class=\"place\">0.000 to 1.200 s</span>"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 24), "</main>\n</body>\n</html>\n");
}

}  // namespace
}  // namespace test_support
