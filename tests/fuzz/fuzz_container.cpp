// Fuzz target: DV inside AVI, QuickTime and Matroska files, read as the tool reads them. The
// input (after its first two bytes) is the container file; process_stream finds its kind from its
// first bytes and hands it to the container reader, which loads the FFmpeg module from beside
// this executable (a copy built with the same instrumentation, see CMakeLists.txt) and feeds
// libavformat through the module's I/O callbacks from a memory-backed file or a pipe. The
// frames the reader hands out go through the shared steps to the information report (into a
// memory stream), the subtitles, the recordings list and the health report, with bit 3 the
// split writer and with bit 8 the Matroska writer of --mkv.
// Inputs that no container kind claims are left to the other targets.
//
// Bytes 0 and 1, the run's options (bit 8 is bit 0 of byte 1):
//   bits 0..1  where the file comes from: 0 (or 3) a memory file, mapped where the index
//              allows; 1 a memory file read with read(); 2 a pipe, filled beforehand
//   bit 2      pass-through to descriptor 1 (a memory file)
//   bit 3      split files into a scratch directory (the module's split writer)
//   bits 4..5  subtitle format, also the health format; bits 6..7 also the recordings format
//   bit 6      at most two frames
//   bit 7      the information report with both pack dumps
//   bit 8      --mkv into a memory file
// Checks: every frame handed out is a whole 120000- or 144000-byte frame of its system, every
// byte of it readable, numbered on from the frame before, its damage counts holding
// together; the report has one block per
// frame; the pass-through copy holds every byte of the input, whatever the reading gave; an
// MKV file written begins with the EBML magic. The
// reader terminating is libFuzzer's -timeout.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_chain.hpp"
#include "reports/recordings/mkv_writer.hpp"
#include "reports/reports.hpp"
#include "stream/frame/frame_facts.hpp"
#include "stream/frame_reader.hpp"
#include "stream/media_table.hpp"
#include "stream/outputs/output_file.hpp"
#include "stream/reading/read_container.hpp"
#include "stream/reading/unique_fd.hpp"
#include "stream/run_state.hpp"
#include "stream/settings.hpp"

namespace {

std::FILE* sink = nullptr;  // where the outputs other than the report go
char* report_text = nullptr;
std::size_t report_size = 0;
std::FILE* report = nullptr;  // a memory stream, emptied for every input
int input_file = -1;          // memfds, kept from one input to the next
int stdout_file = -1;
int mkv_file = -1;
std::FILE* mkv_stream = nullptr;  // mkv_file as the MKV output's record borrows it
std::string split_dir;
std::string split_prefix;
std::uint32_t options = 0;

// Pipes hold a whole input, so that filling one never blocks.
constexpr std::size_t pipe_capacity = 1 << 20;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_container: %s\n", what);
  std::abort();
}

bool option(std::uint32_t bit) { return (options >> bit & 1) != 0; }

void write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      fail("cannot write the input");
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::uint64_t frames_seen = 0;
volatile unsigned frame_sum = 0;  // so that the reading of every frame is kept

// Last in the chain: checks every frame handed out.
int check_handler(int frame, dv_decoder_t* decoder, const std::uint8_t* bytes,
                  const tapestamp::handler_context* context) {
  if (frame < 0) {
    return 1;
  }
  const tapestamp::frame_facts& facts = *context->facts;
  const bool pal = dv_is_PAL(decoder) != 0;
  const std::size_t whole = pal ? tapestamp::FRAME_SIZE_625_50 : tapestamp::FRAME_SIZE_525_60;
  if (bytes == nullptr || facts.size != whole || facts.pal != pal ||
      static_cast<std::uint64_t>(frame) != frames_seen || facts.frame != frames_seen) {
    fail("a frame handed out that is not the next whole frame");
  }
  if (!fuzz_chain::health_holds_together(facts.health, pal)) {
    fail("damage counts that do not hold together");
  }
  // Every byte of the frame is read here, where AddressSanitizer sees it: a packet shorter
  // than the frame it is taken for shows, even when the decoder did not read that far.
  unsigned sum = 0;
  for (std::size_t i = 0; i < whole; i += 64) {
    sum += bytes[i];
  }
  sum += bytes[whole - 1];
  frame_sum = sum;
  ++frames_seen;
  return 1;
}

void make_chain(tapestamp::run_state& run) {
  fuzz_chain::add_report(run, report, option(7));
  run.add_slot(check_handler, nullptr, nullptr, nullptr);
  fuzz_chain::add_subtitles_and_recordings(run, options & 0xf0, sink);
  fuzz_chain::add_health(run, options >> 4 & 3, sink);
  if (option(3)) {
    tapestamp::handler_context* split =
        run.add_slot(tapestamp::split_handler, &tapestamp::split_events,
                     tapestamp::new_split_state(), run.own_output());
    split->path = split_prefix.c_str();
  }
  if (option(8)) {
    tapestamp::output_file* output = run.borrow_output(mkv_stream);
    run.add_slot(
        tapestamp::mkv_handler, &tapestamp::mkv_events,
        std::make_unique<tapestamp::mkv_writer>("fuzz.mkv", *output, mkv_file, "%F|%T", std::tm{}),
        output);
  }
}

// Reads what `fd` holds from its start into `out`.
void read_back(int fd, std::vector<std::uint8_t>& out) {
  out.clear();
  std::uint8_t buffer[65536];
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    fail("lseek");
  }
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      fail("read back");
    }
    if (n == 0) {
      return;
    }
    out.insert(out.end(), buffer, buffer + n);
  }
}

void remove_split_files() {
  DIR* dir = ::opendir(split_dir.c_str());
  if (dir == nullptr) {
    fail("opendir");
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    ::unlink((split_dir + "/" + name).c_str());
  }
}

std::vector<std::uint8_t> copied;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // Loaded before libFuzzer takes stock of the instrumented code, which then counts it in.
  std::string missing;
  if (tapestamp::media_table(&missing) == nullptr) {
    std::fprintf(stderr, "fuzz_container: %s\n", missing.c_str());
    std::abort();
  }
  sink = std::fopen("/dev/null", "w");
  report = ::open_memstream(&report_text, &report_size);
  if (sink == nullptr || report == nullptr || ::dup2(::fileno(sink), 1) < 0) {
    fail("output streams");
  }
  input_file = ::memfd_create("fuzz-container", MFD_CLOEXEC);
  stdout_file = ::memfd_create("fuzz-stdout", MFD_CLOEXEC);
  mkv_file = ::memfd_create("fuzz-mkv", MFD_CLOEXEC);
  if (input_file < 0 || stdout_file < 0 || mkv_file < 0) {
    fail("memfd_create");
  }
  mkv_stream = ::fdopen(::dup(mkv_file), "wb");
  if (mkv_stream == nullptr) {
    fail("mkv stream");
  }
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/fuzz-container-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail("mkdtemp");
  }
  split_dir = pattern;
  split_prefix = split_dir + "/part-";
  // Emptied after every input; gone with the run.
  std::atexit([] { ::rmdir(split_dir.c_str()); });
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t header = 2;
  if (size < header + tapestamp::container_magic_size ||
      tapestamp::container_kind(data + header, size - header) == 0) {
    return 0;
  }
  options = static_cast<std::uint32_t>(data[0] | data[1] << 8);
  const std::uint8_t* const file = data + header;
  const std::size_t file_size = size - header;
  const unsigned source = (options & 3) % 3;
  const bool stream_copy = option(2);
  tapestamp::use_mmap = source == 0 ? 1 : 0;
  tapestamp::max_frames = option(6) ? 2 : ~std::uint64_t{0};
  tapestamp::clock_offset = 0;

  tapestamp::unique_fd pipe_end;
  int fd = input_file;
  if (source == 2) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      fail("pipe2");
    }
    pipe_end.reset(ends[0]);
    const tapestamp::unique_fd writer(ends[1]);
    ::fcntl(writer.get(), F_SETPIPE_SZ, static_cast<int>(pipe_capacity));
    write_all(writer.get(), file, file_size);
    fd = pipe_end.get();
  } else {
    if (::ftruncate(input_file, 0) != 0 || ::lseek(input_file, 0, SEEK_SET) != 0) {
      fail("input file");
    }
    write_all(input_file, file, file_size);
    ::lseek(input_file, 0, SEEK_SET);
  }
  if (stream_copy && (::ftruncate(stdout_file, 0) != 0 || ::lseek(stdout_file, 0, SEEK_SET) != 0 ||
                      ::dup2(stdout_file, 1) < 0)) {
    fail("stdout file");
  }

  std::rewind(report);
  frames_seen = 0;
  if (option(8) && (::ftruncate(mkv_file, 0) != 0 || ::lseek(mkv_file, 0, SEEK_SET) != 0)) {
    fail("mkv file");
  }
  int result = 0;
  {
    tapestamp::run_state run;
    make_chain(run);
    result =
        tapestamp::process_stream(run, fd, source == 2 ? nullptr : "fuzz", stream_copy ? 1 : 0);
    tapestamp::finish_run(run);
    // The MKV file is finished when its writer goes, with the run.
  }
  if (result != 0 && result != -1) {
    fail("process_stream result");
  }
  std::fflush(report);
  if (fuzz_chain::count_report_blocks(report_text, report_size) != frames_seen) {
    fail("a report without one block per frame");
  }
  if (stream_copy) {
    ::dup2(::fileno(sink), 1);
    read_back(stdout_file, copied);
    if (copied.size() != file_size || std::memcmp(copied.data(), file, file_size) != 0) {
      fail("the pass-through copy differs from the input");
    }
  }
  if (option(3)) {
    remove_split_files();
  }
  if (option(8)) {
    read_back(mkv_file, copied);
    static constexpr std::uint8_t ebml[] = {0x1a, 0x45, 0xdf, 0xa3};
    if (!copied.empty() && (copied.size() < 4 || std::memcmp(copied.data(), ebml, 4) != 0)) {
      fail("an MKV file without the EBML magic");
    }
  }
  return 0;
}
