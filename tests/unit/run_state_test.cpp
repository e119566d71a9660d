// Runs made one after another in one process, as the fuzzer makes them: each starts afresh,
// with its options parsed and its chain built by the tool's own functions, and writes what
// the tool writes for the same command line.
#include "stream/run_state.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "fixtures.hpp"
#include "run_tool.hpp"
#include "stream/frame_reader.hpp"
#include "stream/reading/unique_fd.hpp"

namespace test_support {
namespace {

struct outcome {
  int status = 0;
  std::string err;
  std::map<std::string, std::string> files;  // every file of the directory by name
};

std::map<std::string, std::string> files_in(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] = read_file(entry.path().string());
  }
  return files;
}

// Runs `args` (the outputs' names relative to `out`) on the file `input` inside this process.
outcome run_here(std::vector<std::string> args, const std::string& input, const temp_dir& out) {
  std::vector<std::string> full = {"tapestamp"};
  for (const std::string& arg : args) {
    full.push_back(arg.starts_with("@") ? out.file(arg.substr(1)) : arg);
  }
  full.push_back(input);
  std::vector<char*> argv;
  for (std::string& arg : full) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  outcome result;
  testing::internal::CaptureStderr();
  tapestamp::run_options options;
  tapestamp::run_state run;
  if (tapestamp::parse_options(static_cast<int>(full.size()), argv.data(), options) != -1 ||
      !tapestamp::check_conflicts(options) || !tapestamp::build_chain(options, run)) {
    result.status = 2;
  } else {
    const tapestamp::unique_fd fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    result.status = tapestamp::process_stream(run, fd.get(), input.c_str(), 0) != 0 ? 1 : 0;
    tapestamp::finish_run(run);
    if (!run.close_outputs()) {
      result.status = 1;
    }
  }
  result.err = testing::internal::GetCapturedStderr();
  result.files = files_in(out.path());
  return result;
}

// The same through the tool itself.
outcome run_binary(std::vector<std::string> args, const std::string& input, const temp_dir& out) {
  for (std::string& arg : args) {
    if (arg.starts_with("@")) {
      arg = out.file(arg.substr(1));
    }
  }
  args.push_back(input);
  const run_result r = run_tool(args);
  return {r.status, r.err, files_in(out.path())};
}

void expect_same(const outcome& got, const outcome& want) {
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.err, want.err);
  EXPECT_EQ(got.files, want.files);
}

// A stream that fails part way leaves a pending subtitle, an open recording, a split file and
// the reader's count of recordings behind; the next run must see none of them.
TEST(Runs, EachRunInAProcessStartsAfresh) {
  temp_dir dir;
  const std::string input = dir.file("in.dv");
  write_file(input, frames(30) + frames(20, dated(dv_synth::date_time{2008, 5, 17, 18, 5, 58})) +
                        filler(130000));
  const std::vector<std::vector<std::string>> command_lines = {
      {"--subtitles-out", "@s", "--recordings-out", "@r", "--split", "@t-"},
      {"--subtitles-out", "@s", "--subtitles-format", "srt", "--recordings-out", "@r",
       "--recordings-format", "json"},
      {"--subtitles-out", "@s", "--subtitles-format", "vtt", "--recordings-out", "@r",
       "--recordings-format", "vtt", "--clock-offset", "+1h"},
      {"--subtitles-out", "@s", "--subtitles-format", "ass", "--recordings-out", "@r",
       "--recordings-format", "matroska", "--info-out", "@i", "--vaux-dump"},
  };
  for (const std::vector<std::string>& args : command_lines) {
    SCOPED_TRACE(args[3] + " " + args.back());
    temp_dir by_tool;
    const outcome want = run_binary(args, input, by_tool);
    ASSERT_EQ(want.status, 1);  // the premature end
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      temp_dir here;
      expect_same(run_here(args, input, here), want);
    }
  }
}

// The settings start from their start values in every run: a frame limit, the first-date line
// and the reading without a mapping end with the run that asked for them.
TEST(Runs, SettingsEndWithTheirRun) {
  temp_dir dir;
  const std::string input = dir.file("in.dv");
  write_file(input, frames(30));
  const std::vector<std::string> args = {"--subtitles-out", "@s"};
  temp_dir by_tool;
  const outcome want = run_binary(args, input, by_tool);
  ASSERT_EQ(want.status, 0);
  temp_dir first;
  const outcome limited =
      run_here({"-n", "2", "-d", "--no-mmap", "--subtitles-out", "@s"}, input, first);
  EXPECT_NE(limited.files, want.files);
  temp_dir second;
  expect_same(run_here(args, input, second), want);
}

}  // namespace
}  // namespace test_support
