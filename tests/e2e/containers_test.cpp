// Which reader an input goes to, from its first bytes: the container signatures, raw DV that
// must not be taken for one, and the first bytes of a pipe, read to look at them, still
// handed out and copied. The containers themselves are made by dvgrab and ffmpeg in
// tests/tools/containers_test.sh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "modules/media_module.hpp"
#include "run_tool.hpp"
#include "stream/reading/read_container.hpp"

namespace test_support {
namespace {

bytes text_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

TEST(Containers, KindFromTheFirstBytes) {
  const std::string nul4(4, '\0');
  struct kind_case {
    const char* name;
    bytes start;
    int kind;
  };
  const std::vector<kind_case> cases = {
      {"AVI", text_bytes("RIFF" + nul4 + "AVI LIST"), media_avi},
      {"a RIFF file of another kind", text_bytes("RIFF" + nul4 + "WAVEfmt "), 0},
      {"RIFF cut before its kind", text_bytes("RIFF" + nul4 + "AV"), 0},
      {"QuickTime ftyp", text_bytes(nul4 + "ftypqt  "), media_quicktime},
      {"QuickTime moov", text_bytes(nul4 + "moov"), media_quicktime},
      {"QuickTime mdat", text_bytes(nul4 + "mdat"), media_quicktime},
      {"QuickTime wide", text_bytes(nul4 + "wide"), media_quicktime},
      {"QuickTime free", text_bytes(nul4 + "free"), media_quicktime},
      {"QuickTime skip", text_bytes(nul4 + "skip"), media_quicktime},
      {"an atom name not first", text_bytes(nul4 + "xxxxftyp"), 0},
      {"Matroska", bytes{0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x86, 0x81}, media_matroska},
      {"EBML cut short", bytes{0x1a, 0x45, 0xdf}, 0},
      {"a 625/50 DV frame", frames(1), 0},
      {"a 525/60 DV frame", frames(1, ntsc()), 0},
      {"nothing", bytes{}, 0},
  };
  for (const kind_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tapestamp::container_kind(c.start.data(), c.start.size()), c.kind);
  }
}

// The first bytes of a pipe are read before the reader is chosen; in pieces smaller than
// what is looked at, raw DV still gives every frame, and -p still copies every byte.
TEST(Containers, RawDvFromAPipeInPiecesSmallerThanTheLook) {
  temp_dir dir;
  const bytes tape = frames(3, {}, 1);
  struct piece_case {
    const char* name;
    bytes input;
    std::string out;
    std::string err;
    int status;
  };
  const std::vector<piece_case> cases = {
      {"frames", tape, "{0}{0}12:30:00\r\n{1}{1}12:30:01\r\n{2}{2}12:30:02\r\n", "", 0},
      {"five bytes", filler(5), "", "stdin: skipped 5 bytes at offset 0\n", 1},
      {"twelve bytes", filler(12), "", "stdin: skipped 12 bytes at offset 0\n", 1},
  };
  for (const piece_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_input input;
    input.stdin_pipe = as_string(c.input);
    input.pipe_chunk = 5;
    const run_result r = run_tool({"-p", "-f", "%T", "--subtitles-out", dir.file("s.sub")}, input);
    EXPECT_EQ(r.out, as_string(c.input));
    EXPECT_EQ(read_file(dir.file("s.sub")), c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// A file that only begins like a container is read as one: libavformat finds nothing in it,
// which is the one message, naming the input, and the next input goes on; -p copies the
// input's bytes all the same.
TEST(Containers, SignatureWithoutAContainer) {
  temp_dir dir;
  const bytes fake = text_bytes("RIFF" + std::string(4, '\0') + "AVI ") + filler(1000);
  write_file(dir.file("fake.avi"), fake);
  write_file(dir.file("tape.dv"), frames(2, {}, 1));
  const run_result r = run_tool({"-f", "%T", "-s", dir.file("fake.avi"), dir.file("tape.dv")});
  EXPECT_EQ(r.out, "{0}{0}12:30:00\r\n{1}{1}12:30:01\r\n");
  EXPECT_EQ(r.err, dir.file("fake.avi") + ": no DV video stream (found no streams)\n");
  EXPECT_EQ(r.status, 1);

  run_input piped;
  piped.stdin_pipe = as_string(fake);
  piped.pipe_chunk = 7;
  const run_result p = run_tool({"-p", "--subtitles-out", dir.file("s.sub")}, piped);
  EXPECT_EQ(p.out, as_string(fake));
  EXPECT_EQ(p.err, "stdin: no DV video stream (found no streams)\n");
  EXPECT_EQ(p.status, 1);
}

}  // namespace
}  // namespace test_support
