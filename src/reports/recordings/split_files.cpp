// One file per recording: every frame goes, as read, into the file of its recording, and the
// bytes where no frame starts and those that follow the last frame of a failed stream into the
// file of the recording they follow (bytes before a stream's first frame into the file of its
// first recording), so that the files of an input joined in order give back the input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "reports/reports.hpp"
#include "reports/time_text.hpp"
#include "stream/diag.hpp"
#include "stream/frame/time_zone.hpp"
#include "stream/outputs/background_copy.hpp"
#include "stream/reading/unique_fd.hpp"
#include "stream/run_state.hpp"

namespace tapestamp {
namespace {

// The file being written and what is known of the stream's writing.
struct split_state : report_state {
  unique_fd file;
  std::string name;
  bool dated = false;   // the recording has a first recorded time
  std::tm first{};      // that time, the camcorder's wall-clock time
  bool failed = false;  // writing this stream failed: nothing more is written for it
  // A container input: its parts are written by the container, and the file held is only
  // the part's name claimed (closed once claimed).
  container_parts* parts = nullptr;
  bool part_open = false;
  // Frames of a seekable input not yet handed to the copy: the range of the input they
  // cover. The kernel copies long ranges much faster than one frame at a time.
  int input = -1;
  off_t pending_offset = 0;
  std::size_t pending_size = 0;
  background_copy copier;
  // Bytes skipped before the stream's first frame, which go into the file of its first
  // recording once that file's name is known: their range when the input is seekable, else a
  // file of their own (they may be many), without a name.
  off_t lead_offset = 0;
  off_t lead_size = 0;
  unique_fd lead_file;
};

// The file name of the recording `facts` starts: the prefix, the recording's number in at
// least three digits, and its first recorded time or "undated".
// The extension is the container's (".avi", ".mov", ".mkv") when the input is one.
std::string file_name(const char* prefix, const frame_facts& facts, const char* extension) {
  char recorded[recorded_text_size] = "undated";
  if (facts.dated) {
    format_recorded_time(facts.recorded, '_', '-', recorded);
  }
  char tail[recorded_text_size + 24];
  std::snprintf(tail, sizeof tail, "%03u_%s%s", facts.recording, recorded, extension);
  return std::string(prefix != nullptr ? prefix : "") + tail;
}

void report_write_error(split_state& state) {
  diag("write() (file `%s') failed: %s\n", state.name.c_str(), std::strerror(errno));
}

// Writes all of `size` bytes to the file. Returns false after reporting an error.
bool write_bytes(split_state& state, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(state.file.get(), bytes, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      report_write_error(state);
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Ranges of the input are handed to the copy once they reach this size, cut where the
// input's offset is a multiple of copy_alignment: the kernel copies long ranges that start and
// end on page boundaries much faster than short or unaligned ones.
constexpr std::size_t pending_most = 64 * 1024 * 1024;
constexpr off_t copy_alignment = 64 * 1024;

// Reports a failure of the background copy into the file held.
void report_copy_error(split_state& state, int error, bool reading) {
  if (reading) {
    diag("read() failed: %s\n", std::strerror(error));
  } else {
    diag("write() (file `%s') failed: %s\n", state.name.c_str(), std::strerror(error));
  }
}

// Hands the pending range to the copy.
void submit_pending(split_state& state) {
  if (state.pending_size > 0) {
    state.copier.submit(state.input, state.pending_offset, state.pending_size, state.file.get());
    state.pending_size = 0;
  }
}

// Hands the pending range up to its last aligned offset to the copy.
void submit_aligned(split_state& state) {
  const off_t end = state.pending_offset + static_cast<off_t>(state.pending_size);
  const off_t cut = end / copy_alignment * copy_alignment;
  if (cut <= state.pending_offset) {
    submit_pending(state);
    return;
  }
  const auto size = static_cast<std::size_t>(cut - state.pending_offset);
  state.copier.submit(state.input, state.pending_offset, size, state.file.get());
  state.pending_offset = cut;
  state.pending_size -= size;
}

// Copies everything pending into the file and waits for it. Returns false after reporting
// an error.
bool copy_pending(split_state& state) {
  submit_pending(state);
  bool reading = false;
  const int error = state.copier.wait(reading);
  if (error != 0) {
    report_copy_error(state, error, reading);
    return false;
  }
  return true;
}

// Adds the frame at `offset` of the seekable input to the pending range. Returns false
// after reporting an error of the copies made so far.
bool copy_later(split_state& state, int input, off_t offset, std::size_t size) {
  if (state.copier.failed()) {
    return copy_pending(state);
  }
  if (state.pending_size > 0 &&
      (input != state.input ||
       offset != state.pending_offset + static_cast<off_t>(state.pending_size))) {
    submit_pending(state);
  }
  if (state.pending_size == 0) {
    state.input = input;
    state.pending_offset = offset;
  }
  state.pending_size += size;
  if (state.pending_size >= pending_most) {
    submit_aligned(state);
  }
  return true;
}

// Ends the writing of the stream after an error, which was told; the file keeps what was
// written. The stream and the other outputs go on; the output's failure is taken down, and
// the run fails in the end.
void fail_stream(split_state& state, output_file& output) {
  output.note_failure(EIO);
  bool reading = false;
  state.pending_size = 0;
  state.copier.wait(reading);  // what it held was told already, or is lost with the file
  state.file.reset();
  if (state.part_open) {
    state.part_open = false;
    state.parts->close();
  }
  state.failed = true;
}

// Dates the part of a container just finished. Returns false after reporting an error.
bool finish_part(split_state& state) {
  state.part_open = false;
  if (!state.parts->close()) {
    return false;
  }
  std::time_t instant = 0;
  if (state.dated && user_local_instant(state.first, instant)) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {instant, 0}};
    if (::utimensat(AT_FDCWD, state.name.c_str(), times, 0) != 0) {
      diag("utimensat() (file `%s') failed: %s\n", state.name.c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

// Dates the file held and closes it. Returns false after reporting an error.
bool finish_file(split_state& state) {
  if (state.part_open) {
    return finish_part(state);
  }
  if (!state.file) {
    return true;
  }
  if (!copy_pending(state)) {
    state.file.reset();
    return false;
  }
  bool ok = true;
  std::time_t instant = 0;
  if (state.dated && user_local_instant(state.first, instant)) {
    // The access time is left alone; only the modification time tells when it was recorded.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {instant, 0}};
    if (::futimens(state.file.get(), times) != 0) {
      diag("futimens() (file `%s') failed: %s\n", state.name.c_str(), std::strerror(errno));
      ok = false;
    }
  }
  // close() is where a file system that writes late reports the data it could not store.
  const int fd = state.file.release();
  if (::close(fd) != 0) {
    diag("close() (file `%s') failed: %s\n", state.name.c_str(), std::strerror(errno));
    ok = false;
  }
  return ok;
}

// Keeps `size` bytes skipped before the stream's first frame. Returns false after reporting an
// error.
bool keep_lead(split_state& state, const stream_facts& stream, const std::uint8_t* bytes,
               std::size_t size, off_t offset) {
  if (state.lead_size == 0) {
    state.lead_offset = offset;
  }
  state.lead_size += static_cast<off_t>(size);
  if (stream.seekable) {
    return true;
  }
  if (!state.lead_file) {
    std::FILE* const file = std::tmpfile();
    if (file == nullptr) {
      diag("tmpfile() failed: %s\n", std::strerror(errno));
      return false;
    }
    state.lead_file.reset(::fcntl(fileno(file), F_DUPFD_CLOEXEC, 0));
    std::fclose(file);
    if (!state.lead_file) {
      diag("tmpfile() failed: %s\n", std::strerror(errno));
      return false;
    }
  }
  while (size > 0) {
    const ssize_t n = ::write(state.lead_file.get(), bytes, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      diag("write() failed: %s\n", std::strerror(errno));
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Forgets the bytes kept before the stream's first frame.
void drop_lead(split_state& state) {
  state.lead_size = 0;
  state.lead_file.reset();
}

// Puts the bytes kept before the stream's first frame into the file just created. Returns
// false after reporting an error.
bool write_lead(split_state& state, const stream_facts& stream) {
  if (state.lead_size == 0) {
    return true;
  }
  if (!state.lead_file) {
    const bool kept =
        copy_later(state, stream.fd, state.lead_offset, static_cast<std::size_t>(state.lead_size));
    drop_lead(state);
    return kept;
  }
  std::uint8_t buffer[65536];
  for (off_t at = 0; at < state.lead_size;) {
    const ssize_t n = ::pread(state.lead_file.get(), buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      diag("read() failed: %s\n", std::strerror(n < 0 ? errno : EIO));
      drop_lead(state);
      return false;
    }
    if (!write_bytes(state, buffer, static_cast<std::size_t>(n))) {
      drop_lead(state);
      return false;
    }
    at += n;
  }
  drop_lead(state);
  return true;
}

// Finishes the file of the recording before, then creates the file of the one that `facts`
// starts. Returns false after reporting an error.
bool start_file(split_state& state, const char* prefix, const frame_facts& facts,
                const stream_facts& stream) {
  if (!finish_file(state)) {
    return false;
  }
  state.parts = stream.container;
  state.name = file_name(prefix, facts, state.parts != nullptr ? state.parts->extension() : ".dv");
  state.dated = facts.dated;
  state.first = facts.recorded;
  state.file = unique_fd(::open(state.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!state.file) {
    diag("open(\"%s\"...) failed: %s\n", state.name.c_str(), std::strerror(errno));
    return false;
  }
  if (state.parts != nullptr) {
    // The name is ours now; the container writes the part into it.
    state.file.reset();
    char time_code[time_code_text_size];
    if (facts.timecode.present) {
      format_time_code(facts.timecode, time_code);
    }
    state.part_open =
        state.parts->open(state.name.c_str(), facts.timecode.present ? time_code : nullptr);
    return state.part_open;
  }
  return write_lead(state, stream);
}

split_state& state_of(const handler_context& context) {
  return *static_cast<split_state*>(context.state);
}

void split_stream_tail(const handler_context& context, const std::uint8_t* bytes,
                       std::size_t size) {
  split_state& state = state_of(context);
  if (!state.failed && state.file && (!copy_pending(state) || !write_bytes(state, bytes, size))) {
    fail_stream(state, *context.output);
  }
}

void split_stream_skipped(const handler_context& context, const std::uint8_t* bytes,
                          std::size_t size, off_t offset) {
  split_state& state = state_of(context);
  const stream_facts& stream = *context.input;
  if (state.failed || state.part_open) {
    return;
  }
  bool kept = true;
  if (!state.file) {
    kept = keep_lead(state, stream, bytes, size, offset);
  } else if (stream.seekable) {
    kept = copy_later(state, stream.fd, offset, size);
  } else {
    kept = write_bytes(state, bytes, size);
  }
  if (!kept) {
    drop_lead(state);
    fail_stream(state, *context.output);
  }
}

void split_stream_closed(const handler_context& context) {
  split_state& state = state_of(context);
  drop_lead(state);
  // A failed stream's last file has had its tail by now.
  if (!finish_file(state)) {
    context.output->note_failure(EIO);
  }
  state.failed = false;
}

void split_run_finished(const handler_context& context) { state_of(context).copier.stop(); }

}  // namespace

const report_events split_events = {.stream_tail = split_stream_tail,
                                    .stream_skipped = split_stream_skipped,
                                    .stream_closed = split_stream_closed,
                                    .run_finished = split_run_finished,
                                    .input_failed = nullptr};

std::unique_ptr<report_state> new_split_state() { return std::make_unique<split_state>(); }

int split_handler(int frame, dv_decoder_t* /*decoder*/, const std::uint8_t* bytes,
                  const handler_context* context) {
  split_state& state = state_of(*context);
  if (frame < 0) {
    if (!state.failed && !finish_file(state)) {
      fail_stream(state, *context->output);
    }
    return 1;
  }
  if (state.failed) {
    return 1;
  }
  const frame_facts& facts = *context->facts;
  const stream_facts& stream = *context->input;
  if (facts.starts != recording_reason::none && !start_file(state, context->path, facts, stream)) {
    fail_stream(state, *context->output);
    return 1;
  }
  if (state.part_open) {
    if (!state.parts->write_frame()) {
      fail_stream(state, *context->output);
    }
    return 1;
  }
  if (!state.file) {
    return 1;
  }
  const bool written = stream.seekable ? copy_later(state, stream.fd, stream.offset, facts.size)
                                       : write_bytes(state, bytes, facts.size);
  if (!written) {
    fail_stream(state, *context->output);
  }
  return 1;
}

}  // namespace tapestamp
