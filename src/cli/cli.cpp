#include "cli/cli.hpp"

#include <fcntl.h>
#include <getopt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "cli/output_guard.hpp"
#include "reports/recordings/contact_sheet.hpp"
#include "reports/recordings/mkv_writer.hpp"
#include "reports/reports.hpp"
#include "stream/diag.hpp"
#include "stream/frame/time_zone.hpp"
#include "stream/frame_reader.hpp"
#include "stream/outputs/frame_picture.hpp"
#include "stream/reading/read_merge.hpp"
#include "stream/reading/unique_fd.hpp"
#include "stream/run_state.hpp"
#include "stream/settings.hpp"

namespace tapestamp {
namespace {

// Descriptions start in column 28. An option whose name and argument leave no two blanks
// before that column stands alone on its line, its description on the next.
constexpr const char* usage_text =
    "Usage: tapestamp [options] [<dvfile>]\n"
    "\n"
    "Options:\n"
    " -i, --info                generate textual information about frames\n"
    "     --info-out <fn>       like -i, but write to file <fn>, instead stdout\n"
    "     --ssyb-dump           hex dump of ssyb packets (implies -i)\n"
    "     --vaux-dump           hex dump of vaux packets (implies -i)\n"
    " -s, --subtitles           generate MicroDVD subtitles with rec. date & time\n"
    "     --subtitles-out <fn>  like -s, but write to file <fn>, instead stdout\n"
    " -f, --time-format <fmt>   use the format specification <fmt> in strftime()\n"
    "                           (the format \"%F|%T\" is used otherwise)\n"
    " -b, --boundary <time>\t    don't output subtitles with time above this value\n"
    " -n, --max-frames <n>      max number of frames to process\n"
    " -d, --date1               output one line of rec. date from stream start\n"
    "     --no-mmap             don't use memory mapped input\n"
    " -p, --pass-through        pass input DV stream to stdout (implies --no-mmap)\n"
    " -v, --verbose             be verbose\n"
    " -h, --help                this short usage listing\n"
    " -V, --version             utility version info\n"
    "     --subtitles-format <fmt>\n"
    "                           subtitles as microdvd (default), srt, vtt or ass\n"
    "     --clock-offset <offset>\n"
    "                           add <offset> (e.g. +1h, -1d2h30m) to rec. times\n"
    "     --recordings          list the recordings of the stream on stdout\n"
    "     --recordings-out <fn>\n"
    "                           like --recordings, but write to file <fn>\n"
    "     --recordings-format <fmt>\n"
    "                           text (default), csv, json, ffmetadata, matroska\n"
    "                           or vtt\n"
    "     --split <prefix>      write every recording to a file <prefix>NNN_<date>.dv\n"
    "     --contact-sheet <fn>  write an HTML contact sheet of the recordings to <fn>\n"
    "     --mkv <fn>            the video and sound, with date subtitles and\n"
    "                           chapters, in the Matroska file <fn>\n"
    "     --health              report the tape's damage per recording on stdout\n"
    "     --health-out <fn>     like --health, but write to file <fn>\n"
    "     --health-format <fmt>\n"
    "                           text (default), csv or json\n"
    "     --merge <fn>          merge the inputs, captures of one tape, into the\n"
    "                           DV file <fn>: each frame from its best copies\n"
    "     --merge-report <fn>   with --merge, a CSV line per frame made to <fn>\n"
    "     --summary             a line per input: frames, recordings, damage, status\n"
    "     --summary-out <fn>    like --summary, but write to file <fn>\n"
    "     --summary-format <fmt>\n"
    "                           text (default), csv or json\n"
    "     --progress            progress lines for programs on stderr\n"
    "\n"
    "Report bugs to https://tapestamp.org/bugs";

constexpr const char* short_options = "isf:b:pvn:dVh";

const option long_options[] = {
    {"info", no_argument, nullptr, 'i'},
    {"subtitles", no_argument, nullptr, 's'},
    {"ssyb-dump", no_argument, &dump_ssyb, 1},
    {"vaux-dump", no_argument, &dump_vaux, 1},
    {"time-format", required_argument, nullptr, 'f'},
    {"max-frames", required_argument, nullptr, 'n'},
    {"date1", no_argument, &date1, 1},
    {"boundary", required_argument, nullptr, 'b'},
    {"no-mmap", no_argument, &use_mmap, 0},
    {"info-out", required_argument, nullptr, 0},
    {"subtitles-out", required_argument, nullptr, 0},
    {"pass-through", no_argument, nullptr, 'p'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {"subtitles-format", required_argument, nullptr, 0},
    {"clock-offset", required_argument, nullptr, 0},
    {"recordings", no_argument, nullptr, 0},
    {"recordings-out", required_argument, nullptr, 0},
    {"recordings-format", required_argument, nullptr, 0},
    {"split", required_argument, nullptr, 0},
    {"contact-sheet", required_argument, nullptr, 0},
    {"mkv", required_argument, nullptr, 0},
    {"health", no_argument, nullptr, 0},
    {"health-out", required_argument, nullptr, 0},
    {"health-format", required_argument, nullptr, 0},
    {"summary", no_argument, nullptr, 0},
    {"summary-out", required_argument, nullptr, 0},
    {"summary-format", required_argument, nullptr, 0},
    {"progress", no_argument, nullptr, 0},
    // --h and --he have always meant --help; as names of their own they stay so beside
    // --health. --p has meant --pass-through, and stays so beside --progress.
    {"h", no_argument, nullptr, 'h'},
    {"he", no_argument, nullptr, 'h'},
    {"merge", required_argument, nullptr, 0},
    {"merge-report", required_argument, nullptr, 0},
    {"p", no_argument, nullptr, 'p'},
    {nullptr, 0, nullptr, 0},
};

// The formats a boundary may be given in, tried in this order.
constexpr const char* boundary_formats[] = {"%F %T", "%F %H:%M", "%F", "%Y-%m", "%Y"};

// Ends the run's use of standard output: whatever it holds is flushed, and text that could
// not be written (for the reason `error` when one was taken down) turns the status into a
// failure.
int finish_stdout(int status, int error) {
  const int earlier_error = std::ferror(stdout) != 0 ? error : 0;
  if (std::fflush(stdout) != 0 || earlier_error != 0) {
    diag("fflush() (stdout) failed: %s\n",
         std::strerror(earlier_error != 0 ? earlier_error : errno));
    return 1;
  }
  return status;
}

void print_usage() { std::puts(usage_text); }

bool parse_boundary(const char* text, std::tm& boundary) {
  for (const char* format : boundary_formats) {
    boundary = std::tm{};
    boundary.tm_mday = 1;
    const char* end = ::strptime(text, format, &boundary);
    if (end != nullptr && *end == '\0') {
      return true;
    }
  }
  return false;
}

// A clock offset: a sign, then one or more of <number>d, <number>h, <number>m and
// <number>s, each at most once and in that order. Returns false for any other text.
bool parse_clock_offset(const char* text, std::int64_t& seconds) {
  if (*text != '+' && *text != '-') {
    return false;
  }
  const bool negative = *text++ == '-';
  constexpr struct {
    char unit;
    std::int64_t seconds;
  } units[] = {{'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}};
  // Nine digits a number keep every sum far inside the range of the result.
  constexpr int max_digits = 9;
  std::int64_t total = 0;
  std::size_t next_unit = 0;
  bool any = false;
  while (*text != '\0') {
    std::int64_t number = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
      if (++digits > max_digits) {
        return false;
      }
      number = number * 10 + (*text - '0');
    }
    if (digits == 0) {
      return false;
    }
    while (next_unit < std::size(units) && units[next_unit].unit != *text) {
      ++next_unit;
    }
    if (next_unit == std::size(units)) {
      return false;
    }
    total += number * units[next_unit++].seconds;
    ++text;
    any = true;
  }
  if (!any) {
    return false;
  }
  seconds = negative ? -total : total;
  return true;
}

// The health report, the contact sheet that shows it and the summary look at every block of
// every frame.
// A mapping then costs its page faults on top of the same memory traffic, where read() brings
// the frame into a buffer that stays in the cache while it is looked at.
void read_every_block() { use_mmap = 0; }

// Handles the long options that have no short form. Returns -1 to go on, or the exit status.
int parse_long_option(const char* name, run_options& options) {
  if (std::strcmp(name, "info-out") == 0) {
    options.info_file = optarg;
  } else if (std::strcmp(name, "subtitles-out") == 0) {
    options.subs_file = optarg;
  } else if (std::strcmp(name, "subtitles-format") == 0) {
    options.subs_kind = subtitle_format_index(optarg);
    if (options.subs_kind < 0) {
      diag("Invalid subtitles-format option argument `%s'\n", optarg);
      return 1;
    }
  } else if (std::strcmp(name, "clock-offset") == 0) {
    if (!parse_clock_offset(optarg, clock_offset)) {
      diag("Invalid clock-offset option argument `%s'\n", optarg);
      return 1;
    }
  } else if (std::strcmp(name, "recordings") == 0) {
    options.recordings_wanted = 1;
  } else if (std::strcmp(name, "recordings-out") == 0) {
    options.recordings_file = optarg;
  } else if (std::strcmp(name, "recordings-format") == 0) {
    options.recordings_kind = recordings_format_index(optarg);
    if (options.recordings_kind < 0) {
      diag("Invalid recordings-format option argument `%s'\n", optarg);
      return 1;
    }
  } else if (std::strcmp(name, "split") == 0) {
    options.split_prefix = optarg;
  } else if (std::strcmp(name, "contact-sheet") == 0) {
    options.sheet_file = optarg;
    read_every_block();
  } else if (std::strcmp(name, "mkv") == 0) {
    options.mkv_file = optarg;
    // Every frame is copied into the file: read() costs no more than a mapping then, and
    // keeps the mapping window's 16 MiB out of a run that also holds FFmpeg's libraries.
    use_mmap = 0;
  } else if (std::strcmp(name, "summary") == 0) {
    options.summary_wanted = 1;
    read_every_block();
  } else if (std::strcmp(name, "summary-out") == 0) {
    options.summary_file = optarg;
    read_every_block();
  } else if (std::strcmp(name, "summary-format") == 0) {
    options.summary_kind = summary_format_index(optarg);
    if (options.summary_kind < 0) {
      diag("Invalid summary-format option argument `%s'\n", optarg);
      return 1;
    }
  } else if (std::strcmp(name, "progress") == 0) {
    options.progress_lines = 1;
  } else if (std::strcmp(name, "health") == 0) {
    options.health_wanted = 1;
    read_every_block();
  } else if (std::strcmp(name, "health-out") == 0) {
    options.health_file = optarg;
    read_every_block();
  } else if (std::strcmp(name, "health-format") == 0) {
    options.health_kind = health_format_index(optarg);
    if (options.health_kind < 0) {
      diag("Invalid health-format option argument `%s'\n", optarg);
      return 1;
    }
  } else if (std::strcmp(name, "merge") == 0) {
    options.merge_file = optarg;
  } else if (std::strcmp(name, "merge-report") == 0) {
    options.merge_report = optarg;
  }
  return -1;
}

}  // namespace

int parse_options(int argc, char** argv, run_options& options) {
  const char* invocation = argv[0];
  reset_settings();
  optind = 0;  // getopt starts afresh
  for (;;) {
    int index = 0;
    const int result = getopt_long(argc, argv, short_options, long_options, &index);
    switch (result) {
      case -1:
        return -1;
      case 0: {
        // Flag options set their setting themselves; the others are told apart by name.
        if (long_options[index].flag != nullptr) {
          break;
        }
        const int status = parse_long_option(long_options[index].name, options);
        if (status >= 0) {
          return status;
        }
        break;
      }
      case 'i':
        options.info_wanted = 1;
        break;
      case 's':
        options.subs_wanted = 1;
        break;
      case 'f':
        options.subs_format = optarg;
        break;
      case 'n': {
        char* end = nullptr;
        max_frames = std::strtoul(optarg, &end, 0);
        if (*end != '\0') {
          diag("Invalid max-frames option argument `%s'\n", optarg);
          return 1;
        }
        break;
      }
      case 'd':
        date1 = 1;
        break;
      case 'b':
        if (!parse_boundary(optarg, options.boundary)) {
          diag("Invalid boundary option argument `%s'\n", optarg);
          return 1;
        }
        break;
      case 'p':
        options.stream_copy = 1;
        break;
      case 'v':
        verbose = 1;
        break;
      case 'V':
        std::printf("%s %s\n", invocation, version_text);
        return 0;
      case 'h':
        print_usage();
        return 0;
      case '?':
        print_usage();
        return 1;
      default:
        std::abort();
    }
  }
}

bool check_conflicts(const run_options& options) {
  const int stdout_claims =
      options.stream_copy + (options.info_wanted && options.info_file == nullptr ? 1 : 0) +
      (options.subs_wanted && options.subs_file == nullptr ? 1 : 0) +
      (options.recordings_wanted && options.recordings_file == nullptr ? 1 : 0) +
      (options.sheet_file != nullptr && names_stdout(options.sheet_file) ? 1 : 0) +
      (options.health_wanted && options.health_file == nullptr ? 1 : 0) +
      (options.merge_file != nullptr && names_stdout(options.merge_file) ? 1 : 0) +
      (options.merge_report != nullptr && names_stdout(options.merge_report) ? 1 : 0) +

      (options.summary_wanted && options.summary_file == nullptr ? 1 : 0);
  if (stdout_claims > 1) {
    diag("Conflict options for stdout. You make a mistake probably.\n");
    return false;
  }
  if (options.stream_copy && date1) {
    diag("Conflict options pass-through & date1. You make a mistake probably.\n");
    return false;
  }
  if (options.split_prefix != nullptr && date1) {
    diag("Conflict options split & date1. You make a mistake probably.\n");
    return false;
  }
  // The first-date line ends every stream at its third frame, which would cut short an output
  // that covers the whole stream.
  if ((options.recordings_wanted || options.recordings_file != nullptr) && date1) {
    diag("Conflict options recordings & date1. You make a mistake probably.\n");
    return false;
  }
  if (options.sheet_file != nullptr && date1) {
    diag("Conflict options contact-sheet & date1. You make a mistake probably.\n");
    return false;
  }
  if (options.merge_report != nullptr && options.merge_file == nullptr) {
    diag("Option merge-report without merge. You make a mistake probably.\n");
    return false;
  }
  if (options.mkv_file != nullptr && date1) {
    diag("Conflict options mkv & date1. You make a mistake probably.\n");
    return false;
  }
  if ((options.health_wanted || options.health_file != nullptr) && date1) {
    diag("Conflict options health & date1. You make a mistake probably.\n");
    return false;
  }
  if ((options.summary_wanted || options.summary_file != nullptr) && date1) {
    diag("Conflict options summary & date1. You make a mistake probably.\n");
    return false;
  }
  return true;
}

namespace {

// The Matroska file's cues and duration are written into its head at the end, so it must be
// a file that can be seeked in. Checked before anything is opened or read: a named pipe is
// refused without being opened, which would wait for a reader.
void report_unseekable_mkv(const char* name) {
  diag("MKV file `%s': cannot be standard output or a pipe\n", name);
}

bool refuse_unseekable_mkv(const char* name) {
  struct stat st {};
  if (names_stdout(name) ||
      (::stat(name, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))) {
    report_unseekable_mkv(name);
    return true;
  }
  return false;
}

}  // namespace

namespace {

// Whether the options ask for an output, and so for the inputs to be read.
bool reads_inputs(const run_options& options) {
  return options.stream_copy != 0 || dump_ssyb != 0 || dump_vaux != 0 ||
         options.info_file != nullptr || options.info_wanted != 0 || options.subs_file != nullptr ||
         options.subs_wanted != 0 || options.recordings_file != nullptr ||
         options.recordings_wanted != 0 || options.split_prefix != nullptr ||
         options.sheet_file != nullptr || options.mkv_file != nullptr ||
         options.health_file != nullptr || options.health_wanted != 0 ||
         options.summary_file != nullptr || options.summary_wanted != 0 ||
         options.merge_file != nullptr || date1 != 0;
}

// The width of the summary's file column: the longest of the inputs' names and of the words
// that the column holds besides them.
int summary_file_width(const run_options& options) {
  std::size_t width = std::strlen("file");
  // Standard input is the one input of a run without operands.
  const int inputs = options.input_count > 0 ? options.input_count : 1;
  const std::size_t total =
      std::to_string(inputs).size() + std::strlen(inputs == 1 ? " input" : " inputs");
  width = total > width ? total : width;
  for (int i = 0; i < options.input_count; ++i) {
    const std::size_t length = std::strlen(options.inputs[i]);
    width = length > width ? length : width;
  }
  // A merge's one stream is named after the merged file.
  if (options.merge_file != nullptr) {
    const std::size_t length = std::strlen(options.merge_file);
    width = length > width ? length : width;
  }
  // A name too long for any terminal pushes the rest of its row only.
  constexpr std::size_t most = 200;
  return static_cast<int>(width < most ? width : most);
}

}  // namespace

bool build_chain(const run_options& options, run_state& run,
                 std::unique_ptr<frame_picture_maker> picture_maker) {
  // The progress comes first, so that it takes its status line away at the end of an input
  // before another handler writes there.
  if ((options.progress_lines != 0 || options.status_columns > 0) && reads_inputs(options)) {
    run.add_slot(progress_handler, &progress_events,
                 new_progress_state(options.progress_lines != 0, options.status_columns), nullptr);
  }
  if (dump_ssyb || dump_vaux || options.info_file != nullptr || options.info_wanted) {
    output_file* output = run.open_output(options.info_file, "w");
    if (output == nullptr) {
      return false;
    }
    handler_context* context = run.add_slot(info_handler, nullptr, nullptr, output);
    context->dump_ssyb = dump_ssyb;
    context->dump_vaux = dump_vaux;
  }
  if (options.subs_file != nullptr || options.subs_wanted) {
    output_file* output = run.open_output(options.subs_file, "wb");
    if (output == nullptr) {
      return false;
    }
    handler_context* context =
        run.add_slot(subtitle_handler, &subtitle_events, new_subtitle_state(), output);
    context->subs_format = options.subs_format;
    context->boundary = options.boundary;
    context->format = options.subs_kind;
  }
  if (options.recordings_file != nullptr || options.recordings_wanted) {
    output_file* output = run.open_output(options.recordings_file, "wb");
    if (output == nullptr) {
      return false;
    }
    handler_context* context =
        run.add_slot(recordings_handler, &recordings_events, new_recordings_state(), output);
    context->format = options.recordings_kind;
  }
  if (options.health_file != nullptr || options.health_wanted) {
    output_file* output = run.open_output(options.health_file, "wb");
    if (output == nullptr) {
      return false;
    }
    handler_context* context =
        run.add_slot(health_handler, &health_events, new_health_state(), output);
    context->format = options.health_kind;
    run.wants_health = true;
  }
  if (options.summary_file != nullptr || options.summary_wanted) {
    output_file* output = run.open_output(options.summary_file, "wb");
    if (output == nullptr) {
      return false;
    }
    handler_context* context = run.add_slot(summary_handler, &summary_events,
                                            new_summary_state(summary_file_width(options)), output);
    context->format = options.summary_kind;
    run.wants_health = true;
  }
  if (options.split_prefix != nullptr) {
    handler_context* context =
        run.add_slot(split_handler, &split_events, new_split_state(), run.own_output());
    context->path = options.split_prefix;
  }
  if (options.sheet_file != nullptr) {
    output_file* output = run.open_output(options.sheet_file, "wb");
    if (output == nullptr) {
      return false;
    }
    auto sheet = std::make_unique<contact_sheet_writer>(*output, std::move(picture_maker));
    run.add_slot(contact_sheet_handler, &contact_sheet_events, std::move(sheet), output);
    run.wants_health = true;  // every figure tells its recording's damage
  }
  if (options.mkv_file != nullptr) {
    output_file* output = run.open_output(options.mkv_file, "wb");
    if (output == nullptr) {
      return false;
    }
    const int fd = ::fileno(output->get());
    if (::lseek(fd, 0, SEEK_CUR) < 0) {
      report_unseekable_mkv(options.mkv_file);
      return false;
    }
    auto mkv = std::make_unique<mkv_writer>(options.mkv_file, *output, fd, options.subs_format,
                                            options.boundary);
    run.add_slot(mkv_handler, &mkv_events, std::move(mkv), output);
  }
  if (date1) {
    run.add_slot(date1_handler, nullptr, nullptr, run.open_output(nullptr, "w"));
  }
  run.stdout_only = names_stdout(options.info_file) && names_stdout(options.subs_file) &&
                    names_stdout(options.recordings_file) && names_stdout(options.sheet_file) &&
                    names_stdout(options.health_file) && names_stdout(options.summary_file) &&
                    options.split_prefix == nullptr && options.mkv_file == nullptr;
  return true;
}

namespace {

int run_streams(int argc, char** argv, int first_operand, int stream_copy, run_state& run) {
  if (first_operand >= argc) {
    return process_stream(run, 0, nullptr, stream_copy) != 0 ? 1 : 0;
  }
  run.input_count = static_cast<unsigned>(argc - first_operand);
  int failed = 0;
  for (int i = first_operand; i < argc; ++i) {
    run.input_number = static_cast<unsigned>(i - first_operand + 1);
    const unique_fd input(::open(argv[i], O_RDONLY | O_CLOEXEC));
    if (!input) {
      // A missing input is reported and skipped, and the run fails in the end.
      const int error = errno;
      diag("open(\"%s\"...) failed: %s\n", argv[i], std::strerror(error));
      input_failed(run, argv[i], stream_failure::unopened, error);
      failed = 1;
      continue;
    }
    if (process_stream(run, input.get(), argv[i], stream_copy) != 0) {
      failed = 1;
    }
    // Once the reader of standard output has gone, the copy or the text it was to take
    // cannot be written for the next inputs either; that was told once.
    if (run.standard_output().reader_gone() && (stream_copy || run.nothing_left_to_write())) {
      break;
    }
  }
  return failed;
}

// The width of the terminal on standard error when the run is to show its progress there, else
// 0. Lines for programs take its place; and an output on the same terminal other than the
// summary, whose rows come between inputs, would mix its lines with the status line.
int status_line_columns(const run_options& options) {
  if (options.progress_lines != 0 || ::isatty(2) == 0) {
    return 0;
  }
  // An output is on standard output when it is asked for without a file, or with "-".
  const auto on_stdout = [](bool wanted, const char* file) {
    return (wanted || file != nullptr) && names_stdout(file);
  };
  if (::isatty(1) != 0 &&
      (options.stream_copy != 0 || date1 != 0 ||
       on_stdout(dump_ssyb != 0 || dump_vaux != 0 || options.info_wanted != 0, options.info_file) ||
       on_stdout(options.subs_wanted != 0, options.subs_file) ||
       on_stdout(options.recordings_wanted != 0, options.recordings_file) ||
       (options.sheet_file != nullptr && names_stdout(options.sheet_file)) ||
       on_stdout(options.health_wanted != 0, options.health_file) ||
       (options.merge_file != nullptr && names_stdout(options.merge_file)) ||
       (options.merge_report != nullptr && names_stdout(options.merge_report)))) {
    return 0;
  }
  winsize size{};
  constexpr int usual_columns = 80;
  return ::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : usual_columns;
}

// Merges the captures named by the operands into the merged file and hands the merged frames
// to the run's chain. Returns the exit status.
int run_merge(const run_options& options, const char* const* operands, int operand_count,
              run_state& run) {
  merge_request request;
  request.name = names_stdout(options.merge_file) ? "-" : options.merge_file;
  request.merged = run.open_output(options.merge_file, "wb");
  if (request.merged == nullptr) {
    return 1;
  }
  if (options.stream_copy) {
    request.copy = run.open_output(nullptr, "wb");
  }
  if (options.merge_report != nullptr) {
    request.report = run.open_output(options.merge_report, "w");
    if (request.report == nullptr) {
      return 1;
    }
  }
  request.inputs = operands;
  request.input_count = operand_count;
  run.stdout_only = run.stdout_only && names_stdout(options.merge_file) &&
                    (options.merge_report == nullptr || names_stdout(options.merge_report));
  const int status = read_merge(run, request) != 0 ? 1 : 0;
  finish_run(run);
  return status;
}

// Runs the tool on its command line. Returns the exit status, with standard output yet to be
// finished; `stdout_error` receives the reason a write to it failed, if one was taken down.
int run_with_options(int argc, char** argv, int& stdout_error) {
  run_options options;
  const int parsed = parse_options(argc, argv, options);
  if (parsed >= 0) {
    return parsed;
  }
  if (!check_conflicts(options)) {
    return 1;
  }
  // A merge reads "-" as standard input; the other runs take every operand for a file's name.
  const bool dash_is_stdin = options.merge_file != nullptr;
  for (const char* output :
       {options.info_file, options.subs_file, options.recordings_file, options.sheet_file,
        options.health_file, options.merge_file, options.merge_report, options.summary_file}) {
    if (!output_spares_inputs(output, argv + optind, argc - optind, false, dash_is_stdin)) {
      return 1;
    }
  }

  // The contact sheet's pictures need their module; without it nothing is opened or read.
  std::unique_ptr<frame_picture_maker> picture_maker;
  if (options.sheet_file != nullptr) {
    std::string err;
    picture_maker = frame_picture_maker::open(&err);
    if (!picture_maker) {
      diag("Cannot make the contact sheet: %s\n", err.c_str());
      return 1;
    }
  }
  // The MKV file is a video itself: an existing one is overwritten unless it is an input.
  if (options.mkv_file != nullptr &&
      (refuse_unseekable_mkv(options.mkv_file) ||
       !output_spares_inputs(options.mkv_file, argv + optind, argc - optind, true))) {
    return 1;
  }

  options.inputs = argv + optind;
  options.input_count = argc - optind;
  options.status_columns = status_line_columns(options);
  run_state run;
  if (!build_chain(options, run, std::move(picture_maker))) {
    return 1;
  }
  int status = 0;
  if (options.merge_file != nullptr) {
    status = run_merge(options, argv + optind, argc - optind, run);
  } else if (run.has_handlers() || options.stream_copy) {
    // Pass-through alone still copies: a capture piped through must not be lost.
    status = run_streams(argc, argv, optind, options.stream_copy, run);
    finish_run(run);
  }
  if (!run.close_outputs()) {
    status = 1;
  }
  if (verbose) {
    diag("all done\n");
  }
  stdout_error = run.stdout_error(EIO);
  return status;
}

// A run started with a standard descriptor closed would hand that number to the first file
// it opens: pass-through frames would be written into a report file, diagnostics into it, or
// standard input read from it. Each closed one is therefore taken by /dev/null, opened for
// the opposite direction, so that using it still fails with "Bad file descriptor" as it
// would have on the closed descriptor.
void hold_standard_descriptors() {
  for (const int fd : {0, 1, 2}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    const int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace

int run(int argc, char** argv) {
  hold_standard_descriptors();
  if (argc == 1) {
    print_usage();
    return finish_stdout(1, EIO);
  }
  work_in_utc();
  // A reader that goes away is a failed write like any other: reported once, the streams
  // ended cleanly so that the report files keep every frame handled, and the status 1.
  std::signal(SIGPIPE, SIG_IGN);
  int stdout_error = EIO;
  const int status = run_with_options(argc, argv, stdout_error);
  return finish_stdout(status, stdout_error);
}

}  // namespace tapestamp
