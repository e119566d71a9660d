// Fuzz target: runs a stream through process_stream as a fresh run of the tool, its options
// parsed and its chain built by the tool's own functions, with the outputs and the reading
// path the input's options pick (see fuzz_input.hpp for the input format):
//   bits 0..1   where the stream comes from: 0 a regular file, mapped; 1 a regular file read
//               with read(); 2 a pipe, filled beforehand
//   bit 2       pass-through to descriptor 1
//   bit 3       descriptor 1 is a regular file, else a pipe
//   bits 4..5   subtitle format; bits 6..8 recordings format (modulo the table's size)
//   bit 9       split files into a scratch directory
//   bits 10..11 clock offset
//   bit 12      the first-date line instead of the recordings list (not with pass-through or
//               split, as the tool refuses)
//   bit 13      the information report with both pack dumps
//   bit 14      a subtitle text format near the text's size limit
//   bit 15      a subtitle boundary
//   bit 16      the stream is read twice in one run, as two inputs
//   bits 17..18 health report format beside the recordings list (3: no health report)
// Every reading checks that nothing is lost: the pass-through copy and the split files,
// joined, hold exactly the input's bytes up to where the handling ended (all of them when the
// stream failed). Reports go to /dev/null; descriptors are memory-backed.
// Before that, libdv parses the stream's first 120000 bytes placed right before an
// inaccessible page: the frame reader relies on libdv reading no further into a frame than
// that, whatever the frame holds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "fuzz_input.hpp"
#include "reports/reports.hpp"
#include "stream/frame/frame_facts.hpp"
#include "stream/frame/recording_mark.hpp"
#include "stream/frame/time_zone.hpp"
#include "stream/frame_reader.hpp"
#include "stream/reading/dv_decoder.hpp"
#include "stream/reading/unique_fd.hpp"
#include "stream/run_state.hpp"

namespace {

std::FILE* sink = nullptr;
// Kept from one input to the next: allocating and faulting in a megabyte per input would
// cost more than the run itself.
int regular_file = -1;
int stdout_file = -1;  // a memfd that stands in for descriptor 1 when it is a regular file
fuzz_input::stream_plan plan;
std::string split_dir;
std::string split_prefix;

// Pipes hold a whole stream, so that filling one never blocks.
constexpr std::size_t pipe_capacity = 1 << 20;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_stream: %s\n", what);
  std::abort();
}

void write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("cannot write the stream");
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Where the copies of a stream are read back: larger than any stream, so that a copy that
// holds more than its stream shows as a difference. Allocated once; growing a vector per
// input would cost more than the run itself.
constexpr std::size_t copy_capacity = 2 << 20;
struct copy_buffer {
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
};
copy_buffer copied;

// Appends everything `fd` holds from its current position, or until the pipe is empty, to
// `copy`, as far as it has room.
void read_all(int fd, copy_buffer& copy) {
  while (copy.size < copy_capacity) {
    const ssize_t n = ::read(fd, copy.bytes + copy.size, copy_capacity - copy.size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    copy.size += static_cast<std::size_t>(n);
  }
}

// FRAME_SIZE_525_60 bytes that end where an inaccessible page begins.
std::uint8_t* guarded_frame = nullptr;

void make_guarded_frame() {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t pages = (tapestamp::FRAME_SIZE_525_60 + page - 1) / page;
  void* area = ::mmap(nullptr, (pages + 1) * page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) {
    fail("mmap");
  }
  auto* bytes = static_cast<std::uint8_t*>(area);
  if (::mprotect(bytes + pages * page, page, PROT_NONE) != 0) {
    fail("mprotect");
  }
  guarded_frame = bytes + pages * page - tapestamp::FRAME_SIZE_525_60;
}

// Parses the smallest whole frame at the start of the stream, with every query the
// handlers make; reading past its end faults.
void parse_guarded(const std::vector<std::uint8_t>& stream) {
  if (stream.size() < tapestamp::FRAME_SIZE_525_60) {
    return;
  }
  std::memcpy(guarded_frame, stream.data(), tapestamp::FRAME_SIZE_525_60);
  const tapestamp::dv_decoder_ptr decoder(dv_decoder_new(0, 0, 0));
  if (!decoder || dv_parse_header(decoder.get(), guarded_frame) < 0) {
    return;
  }
  dv_parse_packs(decoder.get(), guarded_frame);
  tapestamp::recording_mark().read(decoder.get(), guarded_frame);
  tapestamp::run_state run;
  tapestamp::handler_context* context =
      run.add_slot(tapestamp::info_handler, nullptr, nullptr, run.open_output("/dev/null", "w"));
  context->dump_ssyb = 1;
  context->dump_vaux = 1;
  tapestamp::info_handler(0, decoder.get(), guarded_frame, context);
}

// Bytes of the frames the chain took in the stream being read, the frames themselves, and the
// bytes skipped where no frame starts.
std::size_t handled_bytes = 0;
std::uint64_t handled_frames = 0;
std::size_t skipped_bytes = 0;

// Last in the chain: counts what the stream's frames add up to.
int count_handler(int frame, dv_decoder_t* /*decoder*/, const std::uint8_t* /*bytes*/,
                  const tapestamp::handler_context* context) {
  if (frame >= 0) {
    handled_bytes += context->facts->size;
    ++handled_frames;
  }
  return 1;
}

// The skipped bytes come in order, each piece where the one before ended or after frames.
void count_skipped(const tapestamp::handler_context& /*context*/, const std::uint8_t* bytes,
                   std::size_t size, off_t offset) {
  const std::size_t at = static_cast<std::size_t>(offset);
  if (size == 0 || at != handled_bytes + skipped_bytes || at + size > plan.stream.size() ||
      !std::equal(bytes, bytes + size, plan.stream.begin() + static_cast<std::ptrdiff_t>(at))) {
    fail("skipped bytes out of order, or not the input's");
  }
  skipped_bytes += size;
}

const tapestamp::report_events count_events = {.stream_tail = nullptr,
                                               .stream_skipped = count_skipped,
                                               .stream_closed = nullptr,
                                               .run_finished = nullptr,
                                               .input_failed = nullptr};

bool option(std::uint32_t bit) { return (plan.options >> bit & 1) != 0; }

// 0: a mapped regular file; 1: a regular file read with read(); 2: a pipe.
unsigned source_of_stream() { return (plan.options & 3) % 3; }

// The command line of the run the options pick: every report goes to /dev/null.
std::vector<std::string> command_line() {
  std::vector<std::string> args = {"fuzz_stream"};
  const auto add = [&args](std::initializer_list<const char*> more) {
    args.insert(args.end(), more.begin(), more.end());
  };
  if (option(13)) {
    add({"--info-out", "/dev/null", "--ssyb-dump", "--vaux-dump"});
  }
  static constexpr const char* subtitle_formats[] = {"microdvd", "srt", "vtt", "ass"};
  add({"--subtitles-out", "/dev/null", "--subtitles-format",
       subtitle_formats[plan.options >> 4 & 3]});
  if (option(14)) {
    // A format near the 128-byte limit of the subtitle text, with the characters the text
    // formats escape.
    add({"-f", "%A %d %B %Y, %H:%M:%S %j %U %W %a %b %x %X %p %%|%F|%T|&<>{\\N}|%e|%s|%n"});
  }
  if (option(15)) {
    add({"-b", "2008-05-17 12:30"});  // the time the synthesised frames carry
  }
  // The first-date line goes with neither pass-through nor the outputs of whole streams, as
  // the tool refuses.
  const bool first_date = option(12) && !option(2) && !option(9);
  if (!first_date) {
    static constexpr const char* recordings_formats[] = {"text",       "csv",      "json",
                                                         "ffmetadata", "matroska", "vtt"};
    add({"--recordings-out", "/dev/null", "--recordings-format",
         recordings_formats[(plan.options >> 6 & 7) % 6]});
    // The report reads with read(): without it (3), the mapped path is still taken.
    static constexpr const char* health_formats[] = {"text", "csv", "json"};
    if (const unsigned health = plan.options >> 17 & 3; health < 3) {
      add({"--health-out", "/dev/null", "--health-format", health_formats[health]});
    }
  }
  if (option(9)) {
    add({"--split", split_prefix.c_str()});
  } else if (first_date) {
    add({"-d"});
  }
  if (option(2)) {
    add({"-p"});
  }
  if (source_of_stream() != 0) {
    add({"--no-mmap"});
  }
  if (plan.frame_limit != ~std::uint64_t{0}) {
    args.push_back("-n");
    args.push_back(std::to_string(plan.frame_limit));
  }
  // None, an hour, back a month and a second, on sixty years.
  static constexpr const char* offsets[] = {nullptr, "+1h", "-31d1s", "+21960d"};
  if (const char* offset = offsets[plan.options >> 10 & 3]; offset != nullptr) {
    add({"--clock-offset", offset});
  }
  return args;
}

// Parses the command line `args` into `options` and builds the run's chain, as the tool does,
// with the counting handler last. The run keeps pointers into `args`, as into argv.
void start_run(std::vector<std::string>& args, tapestamp::run_options& options,
               tapestamp::run_state& run) {
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  if (tapestamp::parse_options(static_cast<int>(args.size()), argv.data(), options) != -1 ||
      !tapestamp::check_conflicts(options) || !tapestamp::build_chain(options, run) ||
      run.add_slot(count_handler, &count_events, nullptr, nullptr) == nullptr) {
    fail("the run's options");
  }
}

// The split files of the scratch directory joined in the order of their numbers into
// `copied`; each is removed.
void take_split_files() {
  std::vector<std::pair<unsigned long, std::string>> files;
  DIR* dir = ::opendir(split_dir.c_str());
  if (dir == nullptr) {
    fail("opendir");
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    // "part-" then the number.
    files.emplace_back(std::strtoul(entry->d_name + 5, nullptr, 10), entry->d_name);
  }
  ::closedir(dir);
  std::sort(files.begin(), files.end());
  copied.size = 0;
  for (const auto& [number, name] : files) {
    const std::string path = split_dir + "/" + name;
    const tapestamp::unique_fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
      fail("cannot open a split file");
    }
    read_all(file.get(), copied);
    ::unlink(path.c_str());
  }
}

// What a stream's copies must hold: the bytes of the frames handled and those skipped up to
// the frame limit, or, when the stream failed before it, every byte of the input.
bool holds_expected(const copy_buffer& copy, const std::vector<std::uint8_t>& input, int result) {
  const bool limited = handled_frames == plan.frame_limit;
  const std::size_t size = result == -1 && !limited ? input.size() : handled_bytes + skipped_bytes;
  return copy.size == size && std::equal(copy.bytes, copy.bytes + copy.size, input.begin());
}

// Puts a fresh pipe or the stand-in file on descriptor 1. Returns the pipe's read end.
tapestamp::unique_fd prepare_stdout(bool regular) {
  if (regular) {
    if (::ftruncate(stdout_file, 0) != 0 || ::lseek(stdout_file, 0, SEEK_SET) != 0 ||
        ::dup2(stdout_file, 1) < 0) {
      fail("stdout file");
    }
    return tapestamp::unique_fd();
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  tapestamp::unique_fd reader(ends[0]);
  const tapestamp::unique_fd writer(ends[1]);
  ::fcntl(writer.get(), F_SETPIPE_SZ, static_cast<int>(pipe_capacity));
  ::fcntl(reader.get(), F_SETFL, O_NONBLOCK);
  if (::dup2(writer.get(), 1) < 0) {
    fail("dup2");
  }
  return reader;
}

// Reads the stream once, from the source the options pick, and checks its copies.
int read_once(tapestamp::run_state& run, bool stream_copy) {
  const std::vector<std::uint8_t>& stream = plan.stream;
  const unsigned source = source_of_stream();

  tapestamp::unique_fd pipe_reader;
  tapestamp::unique_fd input;
  int fd = regular_file;
  if (source == 2) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      fail("pipe2");
    }
    input.reset(ends[0]);
    const tapestamp::unique_fd writer(ends[1]);
    ::fcntl(writer.get(), F_SETPIPE_SZ, static_cast<int>(pipe_capacity));
    write_all(writer.get(), stream.data(), stream.size());
    fd = input.get();
  } else {
    ::lseek(regular_file, 0, SEEK_SET);
  }
  if (stream_copy) {
    pipe_reader = prepare_stdout(option(3));
  }

  handled_bytes = 0;
  handled_frames = 0;
  skipped_bytes = 0;
  const int result =
      tapestamp::process_stream(run, fd, source == 2 ? nullptr : "fuzz", stream_copy ? 1 : 0);
  if (result != 0 && result != -1) {
    fail("process_stream result");
  }
  if (stream_copy) {
    copied.size = 0;
    if (pipe_reader) {
      ::dup2(::fileno(sink), 1);  // the pipe's last writer goes, so reading it ends
      read_all(pipe_reader.get(), copied);
    } else {
      ::lseek(stdout_file, 0, SEEK_SET);
      read_all(stdout_file, copied);
      ::dup2(::fileno(sink), 1);
    }
    if (!holds_expected(copied, stream, result)) {
      fail("the pass-through copy differs from the input");
    }
  }
  if (option(9)) {
    // The stream's files are complete once it is closed.
    take_split_files();
    if (handled_bytes == 0 ? copied.size != 0 : !holds_expected(copied, stream, result)) {
      fail("the split files joined differ from the input");
    }
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  sink = std::fopen("/dev/null", "w");
  if (sink == nullptr || ::dup2(::fileno(sink), 1) < 0) {
    fail("/dev/null");
  }
  regular_file = ::memfd_create("fuzz-stream", MFD_CLOEXEC);
  stdout_file = ::memfd_create("fuzz-stdout", MFD_CLOEXEC);
  if (regular_file < 0 || stdout_file < 0) {
    fail("memfd_create");
  }
  // Split files go to memory too, where /dev/shm is.
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/fuzz-split-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail("mkdtemp");
  }
  split_dir = pattern;
  split_prefix = split_dir + "/part-";
  make_guarded_frame();
  copied.bytes = new std::uint8_t[copy_capacity];
  plan.stream.reserve(fuzz_input::max_frames_in_stream * tapestamp::FRAME_SIZE_625_50 + 65536);
  tapestamp::work_in_utc();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!fuzz_input::decode(data, size, plan)) {
    return 0;
  }
  parse_guarded(plan.stream);

  if (source_of_stream() != 2) {
    ::lseek(regular_file, 0, SEEK_SET);
    write_all(regular_file, plan.stream.data(), plan.stream.size());
    if (::ftruncate(regular_file, static_cast<off_t>(plan.stream.size())) != 0) {
      fail("ftruncate");
    }
  }
  std::vector<std::string> args = command_line();
  tapestamp::run_options options;
  tapestamp::run_state run;
  start_run(args, options, run);
  read_once(run, options.stream_copy != 0);
  if (option(16)) {
    read_once(run, options.stream_copy != 0);
  }
  tapestamp::finish_run(run);
  run.close_outputs();
  return 0;
}
