// The command line and run control of tapestamp.
#ifndef TAPESTAMP_CLI_CLI_HPP_
#define TAPESTAMP_CLI_CLI_HPP_

#include <ctime>
#include <memory>

#include "stream/outputs/frame_picture.hpp"

namespace tapestamp {

class run_state;

// What the command line asks of a run, besides the process-wide settings.
struct run_options {
  int stream_copy = 0;
  int subs_wanted = 0;
  int info_wanted = 0;
  const char* subs_format = "%F|%T";
  const char* info_file = nullptr;
  const char* subs_file = nullptr;
  int subs_kind = 0;  // index in the subtitle format table
  std::tm boundary{};
  int recordings_wanted = 0;
  const char* recordings_file = nullptr;
  int recordings_kind = 0;  // index in the recordings format table
  const char* split_prefix = nullptr;
  const char* sheet_file = nullptr;  // the contact sheet, "-" for standard output
  const char* mkv_file = nullptr;    // the Matroska file; never standard output
  int health_wanted = 0;
  const char* health_file = nullptr;
  int health_kind = 0;                 // index in the health format table
  const char* merge_file = nullptr;    // the merged captures, "-" for standard output
  const char* merge_report = nullptr;  // the merge's CSV report, "-" for standard output
  int summary_wanted = 0;
  const char* summary_file = nullptr;
  int summary_kind = 0;     // index in the summary format table
  int progress_lines = 0;   // --progress: progress lines for programs on stderr
  int status_columns = 0;   // not 0: a status line on stderr, a terminal this many columns wide
  char** inputs = nullptr;  // the operands, which the summary's table lines up
  int input_count = 0;
};

// Reads the options into `options` and the process-wide settings, which start again from
// their start values, with getopt started afresh; argv[0] is the name the version line shows.
// Returns -1 to go on with the run (optind is then the first operand), or the exit status the
// run ends with.
int parse_options(int argc, char** argv, run_options& options);

// Refuses option combinations that would mix outputs on standard output. Returns false after
// reporting the conflict.
bool check_conflicts(const run_options& options);

// Opens the outputs the options select and fills the run's chain in its fixed order; the
// contact sheet, when selected, makes its pictures with `picture_maker`. Returns false after
// reporting an output that cannot be opened.
bool build_chain(const run_options& options, run_state& run,
                 std::unique_ptr<frame_picture_maker> picture_maker = nullptr);

// Runs the whole program on the command line and returns the exit status, 0 or 1.
int run(int argc, char** argv);

}  // namespace tapestamp

#endif  // TAPESTAMP_CLI_CLI_HPP_
