#include "stream/reading/read_buffered.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "stream/diag.hpp"
#include "stream/reading/frame_start.hpp"
#include "stream/reading/frame_steps.hpp"
#include "stream/reading/pass_through.hpp"
#include "stream/settings.hpp"

namespace tapestamp {
namespace {

// Reads until the buffer holds `capacity` bytes or the input ends. Returns false after
// reporting a read error.
bool fill(pass_through& input, std::uint8_t* buffer, std::size_t capacity, std::size_t& held,
          bool& at_end) {
  while (held < capacity && !at_end) {
    const ssize_t n = input.read(buffer + held, capacity - held);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      diag("read() failed: %s\n", std::strerror(errno));
      return false;
    }
    if (n == 0) {
      at_end = true;
    }
    held += static_cast<std::size_t>(n);
  }
  return true;
}

// After a failure: hands the `held` bytes at `bytes` and then, while `can_read`, the rest of the
// input, read into `scratch` (room for a 625/50 frame, which may be where `bytes` were), to
// `tail`.
void drain_tail(pass_through& input, const std::uint8_t* bytes, std::size_t held, bool can_read,
                std::uint8_t* scratch, tail_copy& tail) {
  if (held > 0) {
    tail.put(bytes, held);
  }
  while (can_read) {
    const ssize_t n = input.read(scratch, FRAME_SIZE_625_50);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      diag("read() failed: %s\n", std::strerror(errno));
      return;
    }
    if (n == 0) {
      return;
    }
    tail.put(scratch, static_cast<std::size_t>(n));
  }
}

}  // namespace

// Bytes the buffer holds: two 625/50 frames, so that the search for a frame start can judge a
// whole frame's worth of positions between two moves of the bytes to the buffer's front.
constexpr std::size_t buffer_size = 2 * FRAME_SIZE_625_50;

// The buffered path: frames are read into one buffer, handed out in place, and the bytes not
// yet handed out are moved to the buffer's front once a frame no longer fits behind them. In
// pass-through mode the input is read and copied to descriptor 1 through `input`.
int read_buffered(run_state& run, int fd, int stream_copy, const std::uint8_t* already_read,
                  std::size_t already_size) {
  const dv_decoder_ptr decoder = new_decoder();
  if (!decoder) {
    return -1;
  }
  frame_start_test starts;
  if (!starts.ready()) {
    return -1;
  }
  const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[buffer_size]);
  if (!buffer) {
    diag("malloc() failed: %s\n", std::strerror(ENOMEM));
    return -1;
  }
  // Nothing of a failed stream is lost: what follows the last frame handled still reaches
  // the pass-through copy and the handlers that keep the stream's bytes.
  pass_through input(fd, stream_copy != 0 ? 1 : -1, FRAME_SIZE_625_50, already_read, already_size);
  tail_copy tail(run, stream_copy != 0 ? &input : nullptr);
  const bool tail_wanted = stream_copy != 0 || run.keep_tail;
  if (already_size > 0) {
    std::memcpy(buffer.get(), already_read, already_size);
  }
  skipped_bytes skipped(run);
  std::size_t begin = 0;  // the first byte not yet handed out or skipped
  std::size_t held = already_size;
  off_t base = 0;  // where the buffer's first byte is in the stream
  bool at_end = false;
  for (std::uint64_t frame = 0; frame < max_frames;) {
    if (buffer_size - begin < FRAME_SIZE_625_50) {
      std::memmove(buffer.get(), buffer.get() + begin, held - begin);
      held -= begin;
      base += static_cast<off_t>(begin);
      begin = 0;
    }
    // A frame is read as it comes; while searching, the buffer is filled as far as it goes,
    // so that the search costs a read per buffer and not per position judged.
    const std::size_t fill_to = skipped.open() ? buffer_size : begin + FRAME_SIZE_625_50;
    if (!fill(input, buffer.get(), fill_to, held, at_end)) {
      skipped.close();
      if (tail_wanted) {
        drain_tail(input, buffer.get() + begin, held - begin, false, buffer.get(), tail);
      }
      return -1;
    }
    std::uint8_t* const bytes = buffer.get() + begin;
    if (held == begin) {
      break;
    }
    const frame_start_answer found = starts.at(bytes, held - begin, at_end, decoder.get());
    if (found.kind == frame_start_kind::none) {
      const std::size_t passed = starts.next(bytes, held - begin, at_end);
      skipped.pass(bytes, passed, base + static_cast<off_t>(begin));
      if (stream_copy && !copy_out(run, input, bytes, passed)) {
        skipped.close();
        // As for a frame below: the stream ends here, and the handlers keep the rest.
        if (run.keep_tail) {
          tail_copy handlers_only(run, nullptr);
          drain_tail(input, bytes + passed, held - begin - passed, !at_end, buffer.get(),
                     handlers_only);
        }
        return -1;
      }
      begin += passed;
      continue;
    }
    skipped.close();
    if (found.kind != frame_start_kind::frame) {
      report_premature_end(run.stream, held - begin);
      if (tail_wanted) {
        drain_tail(input, bytes, held - begin, false, buffer.get(), tail);
      }
      return -1;
    }
    if (!parse_found_frame(decoder.get(), bytes, found.parsed)) {
      if (tail_wanted) {
        drain_tail(input, bytes, held - begin, !at_end, buffer.get(), tail);
      }
      return -1;
    }
    const int result = hand_out(run, frame, decoder.get(), bytes, found.size, -1);
    if (result == -1 && tail_wanted) {
      drain_tail(input, bytes, held - begin, !at_end, buffer.get(), tail);
    }
    if (result != 1) {
      return skipped.any() ? -1 : result;
    }
    if (stream_copy && !copy_out(run, input, bytes, found.size)) {
      // Standard output is gone (its reader left, a full disk): the stream ends here as it
      // would at its end, so that every output is complete for the frames handled. The
      // handlers that keep the stream still get the rest of it.
      if (run.keep_tail) {
        tail_copy handlers_only(run, nullptr);
        drain_tail(input, bytes + found.size, held - begin - found.size, !at_end, buffer.get(),
                   handlers_only);
      }
      end_call(run);
      return -1;
    }
    begin += found.size;
    ++frame;
  }
  // A stream that ends inside skipped bytes fails as one cut inside a frame does.
  if (skipped.open()) {
    skipped.close();
    return -1;
  }
  const int result = end_call(run);
  return skipped.any() ? -1 : result;
}

}  // namespace tapestamp
