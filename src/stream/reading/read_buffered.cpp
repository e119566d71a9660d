#include "stream/reading/read_buffered.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "stream/diag.hpp"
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

// After a failure: hands the `held` bytes at the buffer's front and then, while `can_read`,
// the rest of the input to `tail`.
void drain_tail(pass_through& input, std::uint8_t* buffer, std::size_t held, bool can_read,
                tail_copy& tail) {
  if (held > 0) {
    tail.put(buffer, held);
  }
  while (can_read) {
    const ssize_t n = input.read(buffer, FRAME_SIZE_625_50);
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
    tail.put(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

// The buffered path: frames are read into one buffer that holds a 625/50 frame, handed out
// in place, and the bytes read past a frame are moved to the buffer's front. In pass-through
// mode the input is read and copied to descriptor 1 through `input`.
int read_buffered(run_state& run, int fd, int stream_copy, const std::uint8_t* already_read,
                  std::size_t already_size) {
  const dv_decoder_ptr decoder = new_decoder();
  if (!decoder) {
    return -1;
  }
  const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[FRAME_SIZE_625_50]);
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
  std::size_t held = already_size;
  bool at_end = false;
  for (std::uint64_t frame = 0; frame < max_frames; ++frame) {
    if (!fill(input, buffer.get(), FRAME_SIZE_625_50, held, at_end)) {
      if (tail_wanted) {
        drain_tail(input, buffer.get(), held, false, tail);
      }
      return -1;
    }
    if (held == 0) {
      break;
    }
    if (held < FRAME_SIZE_525_60) {
      report_premature_end(run.stream, held);
      if (tail_wanted) {
        drain_tail(input, buffer.get(), held, false, tail);
      }
      return -1;
    }
    const std::size_t size = parse_frame(run.stream, decoder.get(), buffer.get(), held);
    if (size == 0) {
      if (tail_wanted) {
        drain_tail(input, buffer.get(), held, !at_end, tail);
      }
      return -1;
    }
    const int result = hand_out(run, frame, decoder.get(), buffer.get(), size, -1);
    if (result == -1 && tail_wanted) {
      drain_tail(input, buffer.get(), held, !at_end, tail);
    }
    if (result != 1) {
      return result;
    }
    if (stream_copy && !copy_out(run, input, buffer.get(), size)) {
      // Standard output is gone (its reader left, a full disk): the stream ends here as it
      // would at its end, so that every output is complete for the frames handled. The
      // handlers that keep the stream still get the rest of it.
      if (run.keep_tail) {
        tail_copy handlers_only(run, nullptr);
        drain_tail(input, buffer.get() + size, held - size, !at_end, handlers_only);
      }
      end_call(run);
      return -1;
    }
    held -= size;
    std::memmove(buffer.get(), buffer.get() + size, held);
  }
  return end_call(run);
}

}  // namespace tapestamp
