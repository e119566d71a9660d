#include "stream/reading/read_merge.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "stream/diag.hpp"
#include "stream/merge/merge_build.hpp"
#include "stream/merge/merge_frame.hpp"
#include "stream/merge/merge_match.hpp"
#include "stream/reading/frame_start.hpp"
#include "stream/reading/frame_steps.hpp"
#include "stream/reading/read_container.hpp"
#include "stream/reading/unique_fd.hpp"
#include "stream/settings.hpp"

namespace tapestamp {
namespace {

// The first pass reads each input through a buffer of this size, a few frames at a time.
constexpr std::size_t scan_buffer_size = 1024 * 1024;
// Gaps between two frames of the tape longer than this are not counted as missing frames:
// their packs more likely belong to two places of the tape.
constexpr std::int64_t longest_gap_seconds = 600;

struct input_record {
  const char* name = nullptr;
  unique_fd fd;    // the input, or the temporary file holding what standard input gave
  bool ok = true;  // read whole and taken into the merge
  std::vector<merge_frame> frames;
  unsigned long long skipped = 0;  // bytes between frames passed over
  unsigned long long repeats = 0;
  unsigned long long off_speed = 0;
  unsigned long long whole = 0;  // frames of the merge taken whole from this input
};

bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A temporary file that no one else can open, for what standard input gives.
unique_fd open_spool() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') {
    dir = "/tmp";
  }
  unique_fd spool(::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (spool) {
    return spool;
  }
  std::string path = std::string(dir) + "/tapestamp-merge-XXXXXX";
  spool.reset(::mkostemp(path.data(), O_CLOEXEC));
  if (spool) {
    ::unlink(path.c_str());
  }
  return spool;
}

// A stretch of an input's bytes that the first pass looks at: `held` bytes from the input's
// byte `start`; `at_end`: the input ends after them.
struct scan_span {
  const std::uint8_t* data = nullptr;
  std::uint64_t start = 0;
  std::size_t held = 0;
  bool at_end = false;
};

// An input read through a buffer small enough to stay in the processor's cache while its
// frames are looked at; standard input is copied into the spool (spool >= 0) as it comes.
class buffer_source {
 public:
  buffer_source(int fd, int spool, const char* name)
      : fd_(fd),
        spool_(spool),
        name_(name),
        buffer_(new (std::nothrow) std::uint8_t[scan_buffer_size]) {}

  bool ready() const { return buffer_ != nullptr; }

  // Moves the span on to start at its byte `at` (which becomes 0) and fills it. Returns false
  // after reporting a failure.
  bool advance(scan_span& span, std::size_t& at) {
    std::uint8_t* const data = buffer_.get();
    std::memmove(data, data + at, span.held - at);
    span.data = data;
    span.start += at;
    span.held -= at;
    at = 0;
    while (span.held < scan_buffer_size && !span.at_end) {
      const ssize_t n = ::read(fd_, data + span.held, scan_buffer_size - span.held);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        diag("merge: reading `%s' failed: %s\n", name_, std::strerror(errno));
        return false;
      }
      if (n == 0) {
        span.at_end = true;
      } else if (spool_ >= 0 && !write_all(spool_, data + span.held, static_cast<std::size_t>(n))) {
        diag("merge: keeping standard input in a temporary file failed: %s\n",
             std::strerror(errno));
        return false;
      }
      span.held += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  int spool_;
  const char* name_;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

// The first pass over one input: the facts of every frame. Returns false after reporting a
// failure.
bool scan_input(buffer_source& bytes, input_record& input) {
  if (!bytes.ready()) {
    diag("malloc() failed: %s\n", std::strerror(ENOMEM));
    return false;
  }
  // The frame-start test the raw readers use: stray bytes between frames are passed over, and
  // a frame cut short by the next one is no frame.
  frame_start_test starts;
  if (!starts.ready()) {
    return false;
  }
  scan_span span;
  std::size_t at = 0;
  if (!bytes.advance(span, at)) {
    return false;
  }
  if (container_kind(span.data, span.held) != 0) {
    // Files in containers are unpacked before they are scanned; a pipe cannot be read twice.
    diag("merge: `%s' is a container file: only raw DV can be merged from standard input\n",
         input.name);
    return false;
  }
  bool want_more = false;
  for (;;) {
    if (!span.at_end && (want_more || span.held - at < FRAME_SIZE_625_50)) {
      if (!bytes.advance(span, at)) {
        return false;
      }
      want_more = false;
    }
    if (at >= span.held) {
      break;
    }
    const std::uint8_t* const data = span.data;
    const std::size_t held = span.held;
    const frame_start_answer answer = starts.at(data + at, held - at, span.at_end);
    const std::size_t size = answer.size;
    switch (answer.kind) {
      case frame_start_kind::frame:
        input.frames.push_back(read_merge_frame(data + at, size, span.start + at));
        at += size;
        break;
      case frame_start_kind::more:
        want_more = true;
        break;
      case frame_start_kind::cut:
        diag("merge: `%s' ends inside a frame: its last %zu bytes are left out\n", input.name,
             held - at);
        return false;
      case frame_start_kind::none: {
        const std::size_t next = at + starts.next(data + at, held - at, span.at_end);
        input.skipped += next - at;
        at = next;
        break;
      }
    }
  }
  if (input.frames.empty()) {
    diag("merge: `%s' holds no DV frame\n", input.name);
    return false;
  }
  return true;
}

// Opens input `name` ("-": standard input, kept in a spool) and reads its frames' facts.
bool read_input(input_record& input, bool& stdin_taken) {
  if (std::strcmp(input.name, "-") == 0) {
    if (stdin_taken) {
      diag("merge: standard input can be merged once only\n");
      return false;
    }
    stdin_taken = true;
    input.fd = open_spool();
    if (!input.fd) {
      diag("merge: no temporary file for standard input: %s\n", std::strerror(errno));
      return false;
    }
    buffer_source source(0, input.fd.get(), input.name);
    return scan_input(source, input);
  }
  input.fd.reset(::open(input.name, O_RDONLY | O_CLOEXEC));
  if (!input.fd) {
    diag("open(\"%s\"...) failed: %s\n", input.name, std::strerror(errno));
    return false;
  }
  // A capture in a container is merged from its DV frames laid end to end in a temporary
  // file, which both passes read as a raw capture.
  std::uint8_t start[container_magic_size];
  const ssize_t started = ::pread(input.fd.get(), start, sizeof start, 0);
  const int kind = started > 0 ? container_kind(start, static_cast<std::size_t>(started)) : 0;
  int unpacked = 1;
  if (kind != 0) {
    unique_fd frames = open_spool();
    if (!frames) {
      diag("merge: no temporary file for the frames of `%s': %s\n", input.name,
           std::strerror(errno));
      return false;
    }
    unpacked = container_to_raw(input.fd.get(), input.name, kind, frames.get());
    if (unpacked < 0) {
      return false;
    }
    if (::lseek(frames.get(), 0, SEEK_SET) != 0) {
      diag("lseek() failed: %s\n", std::strerror(errno));
      return false;
    }
    input.fd = std::move(frames);
  }
  ::posix_fadvise(input.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  buffer_source source(input.fd.get(), -1, input.name);
  return scan_input(source, input) && unpacked == 1;
}

// Frames of the tape between two consecutive frames of the merge that no input has.
unsigned long long missing_between(const merge_frame& a, const merge_frame& b) {
  if (a.is(merge_frame::pal) != b.is(merge_frame::pal)) {
    return 0;
  }
  const std::int64_t rate = a.is(merge_frame::pal) ? 25 : 30;
  const std::int64_t longest = longest_gap_seconds * rate;
  if (a.abst >= 0 && b.abst >= 0) {
    const std::int64_t tracks = a.is(merge_frame::pal) ? 12 : 10;
    const std::int64_t step = std::int64_t{b.abst} - a.abst;
    if (step > tracks && step % tracks == 0 && step / tracks <= longest) {
      return static_cast<unsigned long long>(step / tracks - 1);
    }
    return 0;
  }
  if (a.timecode >= 0 && b.timecode >= 0) {
    const std::int64_t step = std::int64_t{b.timecode} - a.timecode;
    if (step <= 1 || step > longest) {
      return 0;
    }
    // Recorded times that say the two frames were not recorded one after the other leave a
    // jump of the time code unexplained: not counted.
    if (a.recorded != merge_frame::no_time && b.recorded != merge_frame::no_time) {
      const std::int64_t seconds = b.recorded - a.recorded;
      if (seconds < 0 || seconds > step / rate + 2) {
        return 0;
      }
    }
    return static_cast<unsigned long long>(step - 1);
  }
  return 0;
}

void write_out(output_file* output, const std::uint8_t* bytes, std::size_t size) {
  if (output == nullptr || output->failed()) {
    return;
  }
  if (std::fwrite(bytes, 1, size, output->get()) != size) {
    if (errno == EPIPE) {
      output->note_reader_gone();
    }
    output->note_failure();
  }
}

// Appends "," and `number` to a line of the report.
void add_field(std::string& line, unsigned long long number) {
  char text[24];
  std::snprintf(text, sizeof text, ",%llu", number);
  line += text;
}

void report_header(output_file& report, std::size_t inputs) {
  std::string line = "frame";
  char text[64];
  for (std::size_t n = 1; n <= inputs; ++n) {
    std::snprintf(text, sizeof text, ",input%zu_frame,input%zu_offset", n, n);
    line += text;
  }
  line += ",base";
  for (std::size_t n = 1; n <= inputs; ++n) {
    std::snprintf(text, sizeof text, ",input%zu_blocks", n);
    line += text;
  }
  line += ",damaged_before,damaged_after\n";
  report.put(line);
}

void report_row(output_file& report, unsigned long long frame, const tape_frames& tape,
                std::size_t t, const std::vector<input_record>& inputs, const built_frame& built) {
  std::string line = std::to_string(frame);
  for (std::size_t n = 0; n < inputs.size(); ++n) {
    const std::int32_t copy = tape.copy(t, n);
    if (copy < 0) {
      line += ",-,-";
    } else {
      add_field(line, static_cast<unsigned long long>(copy));
      add_field(line, inputs[n].frames[static_cast<std::size_t>(copy)].offset);
    }
  }
  add_field(line, built.base + 1);
  for (std::size_t n = 0; n < inputs.size(); ++n) {
    if (n == built.base) {
      line += ",-";
    } else {
      add_field(line, built.blocks_from[n]);
    }
  }
  add_field(line, built.damaged_before);
  add_field(line, built.video_after + built.audio_after);
  line += '\n';
  report.put(line);
}

struct merge_totals {
  unsigned long long frames = 0;
  unsigned long long repaired = 0;
  unsigned long long repaired_video = 0;
  unsigned long long repaired_audio = 0;
  unsigned long long damaged = 0;
  unsigned long long damaged_video = 0;
  unsigned long long damaged_audio = 0;
  unsigned long long meta = 0;  // frames whose header, subcode and VAUX came from another copy
  unsigned long long missing = 0;
};

void report_totals(const merge_totals& totals, const std::vector<input_record>& inputs) {
  unsigned long long repeats = 0;
  unsigned long long off_speed = 0;
  for (const input_record& input : inputs) {
    repeats += input.repeats;
    off_speed += input.off_speed;
  }
  diag("merge: %llu frames out\n", totals.frames);
  for (const input_record& input : inputs) {
    if (input.ok) {
      diag("merge: taken whole from `%s': %llu frames\n", input.name, input.whole);
    }
  }
  diag("merge: repaired from blocks: %llu frames, %llu video and %llu audio blocks\n",
       totals.repaired, totals.repaired_video, totals.repaired_audio);
  diag("merge: header, subcode and VAUX from another copy: %llu frames\n", totals.meta);
  diag("merge: still damaged: %llu frames, %llu video and %llu audio blocks\n", totals.damaged,
       totals.damaged_video, totals.damaged_audio);
  diag("merge: missing from every input: %llu frames\n", totals.missing);
  diag("merge: dropped: %llu repeated frames, %llu frames not at normal play\n", repeats,
       off_speed);
}

// Counts where the blocks of frame `built`, made of the copies at hand, came from.
void count_built(const built_frame& built, const std::vector<frame_copy>& copies,
                 merge_totals& totals, std::vector<input_record>& inputs) {
  ++totals.frames;
  if (built.meta_from >= 0) {
    ++totals.meta;
  }
  if (built.whole) {
    ++inputs[built.base].whole;
    return;
  }
  unsigned taken = 0;
  for (const unsigned blocks : built.blocks_from) {
    taken += blocks;
  }
  if (taken > 0) {
    ++totals.repaired;
    // Video and audio blocks repaired: what the base lacked less what is still lacking.
    const merge_frame* base = nullptr;
    for (const frame_copy& copy : copies) {
      if (copy.input == built.base) {
        base = copy.facts;
      }
    }
    const unsigned video_before = base->video_damaged;
    const unsigned audio_before = base->audio_damaged;
    totals.repaired_video +=
        video_before > built.video_after ? video_before - built.video_after : 0;
    totals.repaired_audio +=
        audio_before > built.audio_after ? audio_before - built.audio_after : 0;
  }
  if (built.video_after + built.audio_after > 0) {
    ++totals.damaged;
    totals.damaged_video += built.video_after;
    totals.damaged_audio += built.audio_after;
  }
}

bool read_copy(const input_record& input, const merge_frame& frame, std::uint8_t* bytes) {
  const std::size_t size = frame.is(merge_frame::pal) ? FRAME_SIZE_625_50 : FRAME_SIZE_525_60;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n =
        ::pread(input.fd.get(), bytes + done, size - done, static_cast<off_t>(frame.offset + done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      diag("merge: reading `%s' again failed: %s\n", input.name,
           n < 0 ? std::strerror(errno) : "the file is shorter");
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Frames that go out as one copy has them, with nothing else of the run to see them, are
// copied from file to file by the kernel, each run of adjacent frames in one go, as cp copies.
class file_copy {
 public:
  explicit file_copy(output_file& to) : to_(to) {}
  file_copy(const file_copy&) = delete;
  file_copy& operator=(const file_copy&) = delete;

  // Adds `size` bytes of input from `offset`; what was pending goes first unless they follow it.
  void add(const input_record& input, std::uint64_t offset, std::size_t size) {
    if (&input != input_ || offset != offset_ + length_) {
      flush();
      input_ = &input;
      offset_ = offset;
    }
    length_ += size;
  }

  // Copies what is pending. Returns false after reporting that the input could not be read.
  bool flush() {
    bool read = true;
    if (length_ > 0 && !to_.failed()) {
      if (std::fflush(to_.get()) != 0) {
        to_.note_failure();
      } else {
        read = copy();
      }
    }
    offset_ += length_;
    length_ = 0;
    return read;
  }

 private:
  bool copy() {
    const int out = ::fileno(to_.get());
    auto from = static_cast<off_t>(offset_);
    std::size_t left = length_;
    while (left > 0) {
      const ssize_t n = ::copy_file_range(input_->fd.get(), &from, out, nullptr, left, 0);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;  // another file system, a pipe, an old kernel: read and written below
      }
      left -= static_cast<std::size_t>(n);
    }
    std::uint8_t buffer[64 * 1024];
    while (left > 0) {
      const std::size_t want = left < sizeof buffer ? left : sizeof buffer;
      const ssize_t n = ::pread(input_->fd.get(), buffer, want, from);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        diag("merge: reading `%s' again failed: %s\n", input_->name,
             n < 0 ? std::strerror(errno) : "the file is shorter");
        return false;
      }
      if (!write_all(out, buffer, static_cast<std::size_t>(n))) {
        if (errno == EPIPE) {
          to_.note_reader_gone();
        }
        to_.note_failure();
        return true;
      }
      from += n;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  }

  output_file& to_;
  const input_record* input_ = nullptr;
  std::uint64_t offset_ = 0;
  std::size_t length_ = 0;
};

}  // namespace

int read_merge(run_state& run, const merge_request& request) {
  const char* const standard_input[] = {"-"};
  const char* const* names = request.input_count > 0 ? request.inputs : standard_input;
  const std::size_t count =
      request.input_count > 0 ? static_cast<std::size_t>(request.input_count) : 1;
  std::vector<input_record> inputs(count);
  bool failed = false;
  bool stdin_taken = false;

  // The first pass: every input's frames, then the tape they make together.
  tape_frames tape(count);
  const char* reference = nullptr;  // the first input taken into the merge
  for (std::size_t n = 0; n < count; ++n) {
    input_record& input = inputs[n];
    input.name = names[n];
    if (verbose && std::strcmp(input.name, "-") == 0) {
      diag("processing stdin...\n");
    } else if (verbose) {
      diag("processing file `%s'...\n", input.name);
    }
    input.ok = read_input(input, stdin_taken);
    // A cut input still gives the frames before its end.
    if (!input.ok) {
      failed = true;
      if (input.frames.empty()) {
        continue;
      }
    }
    mark_repeats(input.frames);
    const bool tape_empty = tape.size() == 0;
    const bool paired = tape.add_input(n, input.frames) > 0;
    for (const merge_frame& frame : input.frames) {
      input.repeats += frame.is(merge_frame::repeat) ? 1u : 0u;
      input.off_speed += frame.is(merge_frame::off_speed) ? 1u : 0u;
    }
    if (!paired && !tape_empty && input.frames.size() > input.repeats + input.off_speed) {
      bool other_system = true;
      for (std::size_t t = 0; t < tape.size() && other_system; ++t) {
        other_system =
            tape.key(t).is(merge_frame::pal) != input.frames.front().is(merge_frame::pal);
      }
      if (other_system) {
        diag("merge: `%s' is of the other TV system than `%s': left out\n", input.name, reference);
      } else {
        diag("merge: `%s' has no frame in common with `%s': left out\n", input.name, reference);
      }
      input.ok = false;
      input.frames.clear();
      input.repeats = 0;
      input.off_speed = 0;
      failed = true;
      continue;
    }
    if (reference == nullptr && tape.size() > 0) {
      reference = input.name;
    }
    if (input.skipped > 0) {
      diag("merge: `%s': %llu bytes between frames passed over\n", input.name, input.skipped);
    }
  }

  tape.put_in_order();

  // The second pass: each frame of the tape made, written and handed out.
  const std::unique_ptr<std::uint8_t[]> buffers(new (std::nothrow)
                                                    std::uint8_t[(count + 1) * FRAME_SIZE_625_50]);
  const dv_decoder_ptr decoder = new_decoder();
  if (!buffers || !decoder) {
    if (!buffers) {
      diag("malloc() failed: %s\n", std::strerror(ENOMEM));
    }
    return -1;
  }
  std::uint8_t* const out = buffers.get() + count * FRAME_SIZE_625_50;
  if (request.report != nullptr) {
    report_header(*request.report, count);
  }
  begin_stream(run, -1, request.name, false);
  merge_totals totals;
  built_frame built;
  built.blocks_from.resize(count);
  std::vector<frame_copy> copies;
  bool handing = run.has_handlers();
  bool stream_failed = false;
  // Nothing but the merged file sees the frames: those taken whole need not pass through here.
  const bool kernel_copies = !handing && request.copy == nullptr;
  file_copy whole_frames(*request.merged);
  const std::size_t frames_out =
      tape.size() < max_frames ? tape.size() : static_cast<std::size_t>(max_frames);
  for (std::size_t t = 0; t < frames_out; ++t) {
    copies.clear();
    // The first copy without damage goes out as it is when its packs say what the tape
    // frame's do: then it is the only copy read.
    std::size_t alone = count;
    for (std::size_t n = 0; n < count && alone == count; ++n) {
      const std::int32_t index = tape.copy(t, n);
      if (index >= 0) {
        const merge_frame& frame = inputs[n].frames[static_cast<std::size_t>(index)];
        if (frame.damaged() == 0 && !frame.is(merge_frame::dropout)) {
          alone = goes_out_whole(frame, tape.key(t)) ? n : count + 1;
        }
      }
    }
    if (t > 0) {
      totals.missing += missing_between(tape.key(t - 1), tape.key(t));
    }
    if (kernel_copies && alone < count) {
      const merge_frame& frame =
          inputs[alone].frames[static_cast<std::size_t>(tape.copy(t, alone))];
      built.base = alone;
      built.size = frame.is(merge_frame::pal) ? FRAME_SIZE_625_50 : FRAME_SIZE_525_60;
      built.whole = true;
      built.meta_from = -1;
      built.damaged_before = 0;
      built.video_after = 0;
      built.audio_after = 0;
      std::fill(built.blocks_from.begin(), built.blocks_from.end(), 0u);
      count_built(built, copies, totals, inputs);
      whole_frames.add(inputs[alone], frame.offset, built.size);
      if (request.report != nullptr) {
        report_row(*request.report, totals.frames - 1, tape, t, inputs, built);
      }
      continue;
    }
    if (!whole_frames.flush()) {
      failed = true;
    }
    for (std::size_t n = 0; n < count; ++n) {
      const std::int32_t index = tape.copy(t, n);
      if (index < 0 || (alone < count && n != alone)) {
        continue;
      }
      const merge_frame& frame = inputs[n].frames[static_cast<std::size_t>(index)];
      std::uint8_t* bytes = buffers.get() + n * FRAME_SIZE_625_50;
      if (!read_copy(inputs[n], frame, bytes)) {
        failed = true;
        continue;
      }
      copies.push_back({n, &frame, bytes});
    }
    if (copies.empty()) {
      continue;
    }
    build_frame(tape.key(t), copies, out, built);
    count_built(built, copies, totals, inputs);
    write_out(request.merged, out, built.size);
    write_out(request.copy, out, built.size);
    if (request.report != nullptr) {
      report_row(*request.report, totals.frames - 1, tape, t, inputs, built);
    }
    if (handing) {
      const std::size_t size = parse_frame(run.stream, decoder.get(), out, built.size);
      const int result =
          size == built.size ? hand_out(run, totals.frames - 1, decoder.get(), out, size, -1) : 1;
      if (result != 1) {
        handing = false;
        stream_failed = result == -1;
      }
    }
    // With the merged file failed and no handler left, nothing more can be written.
    if (request.merged->failed() && !handing) {
      break;
    }
  }
  if (!whole_frames.flush()) {
    failed = true;
  }
  if (handing && end_call(run) != 0) {
    stream_failed = true;
  }
  close_stream(run);
  report_totals(totals, inputs);
  return failed || stream_failed ? -1 : 0;
}

}  // namespace tapestamp
