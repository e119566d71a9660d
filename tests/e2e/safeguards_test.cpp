// What is typed by mistake loses nothing: an output file that would overwrite an input or a
// video is refused before anything is opened, pass-through alone still copies, and -d is
// refused beside the outputs that cover a whole stream.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "run_tool.hpp"

namespace test_support {
namespace {

// Builds the exact line the tool writes to standard error when it refuses an output, with `what`
// giving the reason: for example, refused(p, "holds a DV stream") yields "Output file `p' holds a
// DV stream: refused, it would be overwritten." ending in a newline.
std::string refused(const std::string& output, const std::string& what) {
  return "Output file `" + output + "' " + what + ": refused, it would be overwritten.\n";
}

// True only when the shell runs `ffmpeg -version` with exit status 0; its output is discarded.
// Without it, the AVI, QuickTime and Matroska victims cannot be made, so their cases are skipped.
bool have_ffmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// Returns 0 when stat fails, so a missing file gives inode 0 here and the later comparison reports
// the failure. Comparing inodes before and after a run catches a victim that was deleted and made
// again with the same bytes, which the content check alone would miss.
ino_t inode_of(const std::string& path) {
  struct stat s {};
  return ::stat(path.c_str(), &s) == 0 ? s.st_ino : 0;
}

// Every way of naming an input, or a video, as an output is refused with one message: the
// file keeps its bytes and its inode, no other output is created and no input is read.
TEST(Safeguards, OutputThatWouldOverwriteAnInputOrAVideo) {
  temp_dir dir;
  const bytes tape = frames(5);
  write_file(dir.file("tape.dv"), tape);
  write_file(dir.file("capture.dv"), frames(3));
  write_file(dir.file("notes.txt"), std::string("my notes\n"));
  // The hard link shares tape.dv's inode and the symbolic link resolves to it, so these two names
  // can only be refused by looking at the file they reach, not by comparing the paths as typed.
  std::filesystem::create_hard_link(dir.file("tape.dv"), dir.file("link.dv"));
  std::filesystem::create_symlink(dir.file("tape.dv"), dir.file("sym.sub"));
  // Only when ffmpeg is present are tape.avi, tape.mov and tape.mkv made; the cases marked
  // needs_ffmpeg are skipped otherwise rather than failing on a missing victim.
  const bool videos = have_ffmpeg();
  if (videos) {
    for (const char* kind : {"avi", "mov", "mkv"}) {
      // Rewraps tape.dv's frames into each container with `-c copy`, and `-y` lets ffmpeg
      // overwrite. The paths are wrapped in single quotes for the shell, which holds as long as
      // the temporary directory's path has no quote in it.
      ASSERT_EQ(std::system(("ffmpeg -v error -y -f dv -i '" + dir.file("tape.dv") + "' -c copy '" +
                             dir.file(std::string("tape.") + kind) + "'")
                                .c_str()),
                0)
          << kind;
    }
  }
  struct guard_case {
    const char* name;
    // Sets `stdin_file` on the run so that the file becomes the tool's standard input. When
    // `needs_ffmpeg` is set, the victim exists only if ffmpeg made it.
    std::vector<std::string> args;  // an unused --info-out {dir}/never.txt is added first
    std::string victim;             // the file that must stay as it is
    std::string err;
    std::optional<std::string> stdin_file;
    bool needs_ffmpeg = false;
  };
  const std::string tape_dv = dir.file("tape.dv");
  // In the second case the missing input is named before tape.dv, yet the message still concerns
  // tape.dv, so a missing input does not stop the check. In the sixth case only an output path is
  // given and standard input is capture.dv, so tape.dv is refused for holding DV rather than for
  // being an input.
  const std::vector<guard_case> cases = {
      {"the input itself",
       {"--subtitles-out", tape_dv, tape_dv},
       tape_dv,
       refused(tape_dv, "is the input `" + tape_dv + "'"),
       std::nullopt,
       false},
      {"the input among others, after a missing one",
       {"--recordings-out", tape_dv, dir.file("missing.dv"), dir.file("capture.dv"), tape_dv},
       tape_dv,
       refused(tape_dv, "is the input `" + tape_dv + "'"),
       std::nullopt,
       false},
      {"a hard link to the input",
       {"--subtitles-out", dir.file("link.dv"), tape_dv},
       tape_dv,
       refused(dir.file("link.dv"), "is the input `" + tape_dv + "'"),
       std::nullopt,
       false},
      {"a symbolic link to the input",
       {"--subtitles-out", dir.file("sym.sub"), tape_dv},
       tape_dv,
       refused(dir.file("sym.sub"), "is the input `" + tape_dv + "'"),
       std::nullopt,
       false},
      {"the file standard input reads",
       {"--recordings-out", dir.file("notes.txt")},
       dir.file("notes.txt"),
       refused(dir.file("notes.txt"), "is the standard input"),
       dir.file("notes.txt"),
       false},
      {"a DV file, its name forgotten before the input",
       {"--subtitles-out", tape_dv},
       tape_dv,
       refused(tape_dv, "holds a DV stream"),
       dir.file("capture.dv"),
       false},
      {"a DV file beside another input",
       {"--subtitles-out", tape_dv, dir.file("capture.dv")},
       tape_dv,
       refused(tape_dv, "holds a DV stream"),
       std::nullopt,
       false},
      {"an AVI file",
       {"--recordings-out", dir.file("tape.avi"), dir.file("capture.dv")},
       dir.file("tape.avi"),
       refused(dir.file("tape.avi"), "holds a RIFF (AVI) file"),
       std::nullopt,
       true},
      {"a QuickTime file",
       {"--subtitles-out", dir.file("tape.mov"), dir.file("capture.dv")},
       dir.file("tape.mov"),
       refused(dir.file("tape.mov"), "holds a QuickTime file"),
       std::nullopt,
       true},
      {"a Matroska file",
       {"--subtitles-out", dir.file("tape.mkv"), dir.file("capture.dv")},
       dir.file("tape.mkv"),
       refused(dir.file("tape.mkv"), "holds a Matroska file"),
       std::nullopt,
       true},
  };
  for (const guard_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A `continue` rather than a failure: without ffmpeg the victim file does not exist, and
    // reading it below would not test anything.
    if (c.needs_ffmpeg && !videos) {
      continue;
    }
    // The bytes and the inode are taken before each run, because earlier cases have already run on
    // the same files and must have left them unchanged too.
    const std::string before = read_file(c.victim);
    const ino_t inode = inode_of(c.victim);
    // never.txt comes first on the command line, so its absence proves that the refusal happens
    // before any output is opened, even one named before the offending output.
    std::vector<std::string> args = {"--info-out", dir.file("never.txt")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_input input;
    input.stdin_file = c.stdin_file;
    const run_result r = run_tool(args, input);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Every refusal exits with status 1 and writes nothing to standard output.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(c.victim), before);
    EXPECT_EQ(inode_of(c.victim), inode);
    EXPECT_FALSE(std::filesystem::exists(dir.file("never.txt"))) << "an output was opened";
  }
  // After all cases, tape.dv, which is the victim in most of them, still holds the five frames it
  // was written with.
  EXPECT_EQ(read_file(tape_dv), as_string(tape));
}

// Outputs that are not regular files, and text files, are written as before.
TEST(Safeguards, OutputsThatAreNotChecked) {
  temp_dir dir;
  write_file(dir.file("tape.dv"), frames(3));
  // old.sub holds one DV frame despite its subtitle name; the last case expects it refused by
  // content, while notes.sub, which holds text, is overwritten.
  write_file(dir.file("old.sub"), frames(1));  // a video under a text name: still refused
  write_file(dir.file("notes.sub"), std::string("{0}{2}old text\r\n"));
  // The single subtitle line the tool writes for three default-dated frames with format %T; "-"
  // sends it to standard output, and /dev/null is accepted as an output path.
  const std::string line = "{0}{2}12:30:00\r\n";
  struct plain_case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  const std::vector<plain_case> cases = {
      {"dash", {"-f", "%T", "--subtitles-out", "-", dir.file("tape.dv")}, line, "", 0},
      {"/dev/null",
       {"-f", "%T", "-s", "--recordings-out", "/dev/null", dir.file("tape.dv")},
       line,
       "",
       0},
      {"an old subtitle file",
       {"-f", "%T", "--subtitles-out", dir.file("notes.sub"), dir.file("tape.dv")},
       "",
       "",
       0},
      {"a video under a text name",
       {"--subtitles-out", dir.file("old.sub"), dir.file("tape.dv")},
       "",
       refused(dir.file("old.sub"), "holds a DV stream"),
       1},
  };
  for (const plain_case& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run_tool(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  // notes.sub now holds the new subtitle line in place of its old text, while old.sub still holds
  // its frame.
  EXPECT_EQ(read_file(dir.file("notes.sub")), line);
  EXPECT_EQ(read_file(dir.file("old.sub")), as_string(frames(1)));
}

// -p with no report copies every byte, as cat would, from a file and from a pipe; a stream
// that is not whole DV frames is copied whole as well, and reported.
TEST(Safeguards, PassThroughAloneCopies) {
  temp_dir dir;
  struct copy_case {
    const char* name;
    bytes stream;
    std::string err;
    int status;
  };
  // A PAL frame is 144000 bytes, so `skipped(5000, 4 * 144000)` reports the stray bytes at the end
  // of the four frames. Even in the failing cases, standard output must equal the input byte for
  // byte.
  const std::vector<copy_case> cases = {
      {"625/50 frames", frames(30), "", 0},
      {"525/60 frames", frames(20, ntsc()), "", 0},
      {"an empty stream", {}, "", 0},
      {"stray bytes after the frames", frames(4) + filler(5000), skipped(5000, 4 * 144000), 1},
      {"no DV at all", filler(200000), skipped(200000, 0), 1},
  };
  for (const copy_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file("in.dv");
    write_file(file, c.stream);
    // `cat` is read back from the file so that the comparison uses exactly what was stored, for
    // every way the tool is run below.
    const std::string cat = read_file(file);
    run_result r = run_tool({"-p", file});
    EXPECT_EQ(r.out, cat) << "from a file";
    EXPECT_EQ(r.err, as_named(c.err, file));
    EXPECT_EQ(r.status, c.status);
    run_input piped;
    piped.stdin_pipe = cat;
    // 7000-byte pieces do not divide a frame, so frames arrive split across reads.
    piped.pipe_chunk = 7000;
    r = run_tool({"-p"}, piped);
    EXPECT_EQ(r.out, cat) << "from a pipe";
    EXPECT_EQ(r.err, as_named(c.err, "stdin"));
    EXPECT_EQ(r.status, c.status);
    // Into a file, as `tapestamp -p tape.dv > copy.dv`.
    run_input to_file;
    // Output goes to a regular file rather than a pipe, so the copy is checked when standard
    // output is a file.
    to_file.stdout_file = dir.file("copy.dv");
    r = run_tool({"-p", file}, to_file);
    EXPECT_EQ(read_file(dir.file("copy.dv")), cat) << "into a file";
    EXPECT_EQ(r.status, c.status);
  }
}

// -d ends every stream at its third frame, so it is refused beside the recordings list, at the
// point where it is refused beside the split files; nothing is created.
TEST(Safeguards, FirstDateRefusedBesideTheRecordingsList) {
  temp_dir dir;
  write_file(dir.file("tape.dv"), frames(30));
  // The single message that -d with either recordings option must produce; each case checks it
  // byte for byte.
  const std::string recordings =
      "Conflict options recordings & date1. You make a mistake probably.\n";
  const std::string list = dir.file("list.txt");
  // The later cases fix the order of the checks. A standard-output conflict is reported before the
  // recordings conflict, and so are pass-through and split. The recordings conflict comes before
  // the output-overwrites-input check. The last case shows -d is still accepted with the subtitle
  // and info outputs.
  const std::vector<tool_case> cases = {
      {"-d with --recordings", {"-d", "--recordings", "{tape}"}, "", recordings, 1},
      {"-d with --recordings-out", {"-d", "--recordings-out", list, "{tape}"}, "", recordings, 1},
      {"--date1 after --recordings-out in csv",
       {"--recordings-out", list, "--recordings-format", "csv", "--date1", "{tape}"},
       "",
       recordings,
       1},
      {"-d with the list on stdout named dash",
       {"-d", "--recordings-out", "-", "{tape}"},
       "",
       recordings,
       1},
      {"the standard output conflict comes first",
       {"-d", "-s", "--recordings", "{tape}"},
       "",
       "Conflict options for stdout. You make a mistake probably.\n",
       1},
      {"then pass-through",
       {"-d", "-p", "--recordings-out", list, "{tape}"},
       "",
       "Conflict options pass-through & date1. You make a mistake probably.\n",
       1},
      {"then split",
       {"-d", "--split", dir.file("t-"), "--recordings-out", list, "{tape}"},
       "",
       "Conflict options split & date1. You make a mistake probably.\n",
       1},
      {"before an output that would overwrite an input",
       {"-d", "--recordings-out", "{tape}", "{tape}"},
       "",
       recordings,
       1},
      {"-d with the reports that stay",
       {"-d", "-f", "%T", "--subtitles-out", "/dev/null", "--info-out", "/dev/null", "{tape}"},
       "recording date & time: 2008-05-17 12:30:00\n",
       "",
       0},
  };
  for (const tool_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
      // `{tape}` stands for the input path, which exists only once `dir` is made, so the table can
      // be written before the paths are known.
      args.push_back(arg == "{tape}" ? dir.file("tape.dv") : arg);
    }
    const run_result r = run_tool(args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    // list.txt must never appear, so the refusal happens before any output is created, and the
    // input keeps its thirty frames.
    EXPECT_FALSE(std::filesystem::exists(list));
    EXPECT_EQ(read_file(dir.file("tape.dv")), as_string(frames(30)));
  }
}

}  // namespace
}  // namespace test_support
