// Fuzz target: the parts of the tool that need no descriptors, run in memory at many times the
// rate of the whole-process target (fuzz_stream.cpp, which keeps the descriptor paths). An
// input (fuzz_input.hpp) becomes a stream in memory, which is walked frame by frame as the
// readers walk a file: libdv's parse, the frame facts (recorded time, recording starts, the
// recording-start mark, the damage), and the information report, the subtitles in every format,
// the recordings list and the health report in every format, written to a memory stream. The
// option bits are those of the whole-process target where they apply: bits 4..5 subtitle
// format, 6..8 recordings format, 10..11 clock offset, 12 the first-date line, 13 the report
// with both pack dumps, 14 a long subtitle text format, 15 a boundary, 16 the stream read
// twice in one run, 17..18 health format.
// Checks: nothing reads past the stream's last byte, the search for the next frame start stops
// where the frame-start test first answers, every frame handed out has a size and
// times that follow from the frames before, a recorded time is a valid calendar time, a
// frame's damage counts hold together, and the report has one block per frame.
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "fuzz_chain.hpp"
#include "fuzz_input.hpp"
#include "reports/reports.hpp"
#include "stream/frame/frame_facts.hpp"
#include "stream/frame/recorded_time.hpp"
#include "stream/frame/time_zone.hpp"
#include "stream/frame_reader.hpp"
#include "stream/reading/dv_decoder.hpp"
#include "stream/reading/frame_start.hpp"
#include "stream/reading/frame_steps.hpp"
#include "stream/run_state.hpp"
#include "stream/settings.hpp"

namespace {

fuzz_input::stream_plan plan;
// The stream is copied to end right before an inaccessible page, so that reading past its
// last byte faults, also inside libdv, which is not instrumented.
constexpr std::size_t guarded_capacity = 1 << 20;
std::uint8_t* guarded_end = nullptr;
char* report_text = nullptr;
std::size_t report_size = 0;
std::FILE* report = nullptr;  // a memory stream, emptied for every input
std::FILE* sink = nullptr;    // where the other outputs go

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_memory: %s\n", what);
  std::abort();
}

bool option(std::uint32_t bit) { return (plan.options >> bit & 1) != 0; }

// What the checking handler has seen of the current stream.
std::uint64_t frames_seen = 0;
std::int64_t next_ticks = 0;

bool valid_time(const std::tm& t) {
  return t.tm_mon >= 0 && t.tm_mon < 12 && t.tm_mday >= 1 && t.tm_mday <= 31 && t.tm_hour >= 0 &&
         t.tm_hour < 24 && t.tm_min >= 0 && t.tm_min < 60 && t.tm_sec >= 0 && t.tm_sec < 60 &&
         t.tm_wday >= 0 && t.tm_wday < 7 && t.tm_yday >= 0 && t.tm_yday < 366;
}

// Last in the chain: checks the facts of every frame handed out.
int check_handler(int frame, dv_decoder_t* decoder, const std::uint8_t* /*bytes*/,
                  const tapestamp::handler_context* context) {
  if (frame < 0) {
    return 1;
  }
  const tapestamp::frame_facts& facts = *context->facts;
  const bool pal = dv_is_PAL(decoder) != 0;
  if (facts.frame != frames_seen || facts.pal != pal ||
      facts.size != (pal ? tapestamp::FRAME_SIZE_625_50 : tapestamp::FRAME_SIZE_525_60) ||
      facts.stream_ticks != next_ticks) {
    fail("frame facts that do not follow from the frames before");
  }
  if (facts.dated) {
    if (!valid_time(facts.frame_recorded) || !valid_time(facts.recorded) ||
        tapestamp::wall_seconds(facts.recorded) !=
            tapestamp::wall_seconds(facts.frame_recorded) + tapestamp::clock_offset) {
      fail("a recorded time that is no calendar time");
    }
  }
  if (!fuzz_chain::health_holds_together(facts.health, pal)) {
    fail("damage counts that do not hold together");
  }
  if ((frame == 0) != (facts.starts == tapestamp::recording_reason::stream_start)) {
    fail("a stream that does not start a recording at its first frame only");
  }
  ++frames_seen;
  next_ticks += facts.duration_ticks;
  return 1;
}

void make_chain(tapestamp::run_state& run) {
  fuzz_chain::add_report(run, report, option(13));

  // Right after the report, so that a stop asked by a later handler leaves both counts alike.
  run.add_slot(check_handler, nullptr, nullptr, nullptr);

  fuzz_chain::add_subtitles_and_recordings(run, plan.options, sink);
  fuzz_chain::add_health(run, plan.options >> 17 & 3, sink);

  if (option(12)) {
    run.add_slot(tapestamp::date1_handler, nullptr, nullptr, run.borrow_output(sink));
  }
}

void make_guarded_area() {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* area = ::mmap(nullptr, guarded_capacity + page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) {
    fail("mmap");
  }
  guarded_end = static_cast<std::uint8_t*>(area) + guarded_capacity;
  if (::mprotect(guarded_end, page, PROT_NONE) != 0) {
    fail("mprotect");
  }
}

struct stream_view {
  const std::uint8_t* bytes;
  std::size_t size;
};

// Checks the search's answer at a position where no frame starts: it moves on, stays within
// the bytes held, passes over no position where the frame-start test would answer, and stops
// at one where it does or at the end. The positions passed over are checked up to a bound, so
// that a long junk run costs linear time.
void check_search(tapestamp::frame_start_test& starts, const std::uint8_t* bytes, std::size_t held,
                  std::size_t passed) {
  if (passed == 0 || passed > held) {
    fail("the search stops outside the bytes after the position");
  }
  const std::size_t checked = passed < 4096 ? passed : 4096;
  for (std::size_t p = 1; p < checked; ++p) {
    if (starts.at(bytes + p, held - p, true).kind != tapestamp::frame_start_kind::none) {
      fail("the search passes over a frame start");
    }
  }
  if (passed < held &&
      starts.at(bytes + passed, held - passed, true).kind == tapestamp::frame_start_kind::none) {
    fail("the search stops where no frame starts");
  }
}

// Walks the stream as the raw readers walk a file: each frame is looked for where the one
// before ended, and the bytes where none starts are skipped up to the next frame start.
// Returns the stream's result.
int walk(const stream_view& stream, tapestamp::run_state& run) {
  tapestamp::begin_stream(run, -1, "fuzz", true);
  frames_seen = 0;
  next_ticks = 0;
  int result = 0;
  const tapestamp::dv_decoder_ptr decoder = tapestamp::new_decoder();
  tapestamp::frame_start_test starts;
  if (!decoder || !starts.ready()) {
    fail("dv_decoder_new");
  }
  tapestamp::skipped_bytes skipped(run);
  std::size_t offset = 0;
  for (std::uint64_t frame = 0;;) {
    if (frame >= tapestamp::max_frames || offset == stream.size) {
      if (skipped.open()) {
        skipped.close();
        result = -1;
      } else {
        result = tapestamp::end_call(run);
      }
      break;
    }
    const std::size_t remaining = stream.size - offset;
    const std::uint8_t* const bytes = stream.bytes + offset;
    const tapestamp::frame_start_answer found = starts.at(bytes, remaining, true, decoder.get());
    if (found.kind == tapestamp::frame_start_kind::none) {
      const std::size_t passed = starts.next(bytes, remaining, true);
      check_search(starts, bytes, remaining, passed);
      skipped.pass(bytes, passed, static_cast<off_t>(offset));
      offset += passed;
      continue;
    }
    skipped.close();
    if (found.kind != tapestamp::frame_start_kind::frame) {
      if (found.kind == tapestamp::frame_start_kind::more || remaining >= found.size) {
        fail("a frame start neither whole nor cut at the end");
      }
      tapestamp::report_premature_end(run.stream, remaining);
      result = -1;
      break;
    }
    if (!tapestamp::parse_found_frame(decoder.get(), bytes, found.parsed)) {
      result = -1;
      break;
    }
    const int handed = tapestamp::hand_out(run, frame, decoder.get(), bytes, found.size,
                                           static_cast<off_t>(offset));
    if (handed != 1) {
      result = handed == -1 ? -1 : 0;
      break;
    }
    offset += found.size;
    ++frame;
  }
  tapestamp::close_stream(run);
  return skipped.any() ? -1 : result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  sink = std::fopen("/dev/null", "w");
  report = ::open_memstream(&report_text, &report_size);
  if (sink == nullptr || report == nullptr) {
    fail("output streams");
  }
  plan.stream.reserve(fuzz_input::max_frames_in_stream * tapestamp::FRAME_SIZE_625_50 + 65536);
  make_guarded_area();
  tapestamp::work_in_utc();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!fuzz_input::decode(data, size, plan)) {
    return 0;
  }
  if (plan.stream.size() > guarded_capacity) {
    return 0;
  }
  std::uint8_t* const start = guarded_end - plan.stream.size();
  if (!plan.stream.empty()) {
    std::memcpy(start, plan.stream.data(), plan.stream.size());
  }
  const stream_view stream{start, plan.stream.size()};
  tapestamp::max_frames = plan.frame_limit;
  static constexpr std::int64_t offsets[] = {0, 3600, -86400 * 31 - 1, 86400LL * 366 * 60};
  tapestamp::clock_offset = offsets[plan.options >> 10 & 3];

  std::rewind(report);
  tapestamp::run_state run;
  make_chain(run);
  std::uint64_t frames = 0;
  for (int pass = 0; pass < (option(16) ? 2 : 1); ++pass) {
    walk(stream, run);
    frames += frames_seen;
  }
  tapestamp::finish_run(run);
  std::fflush(report);
  if (fuzz_chain::count_report_blocks(report_text, report_size) != frames) {
    fail("a report without one block per frame");
  }
  return 0;
}
