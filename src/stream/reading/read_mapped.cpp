#include "stream/reading/read_mapped.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "stream/diag.hpp"
#include "stream/reading/frame_start.hpp"
#include "stream/reading/frame_steps.hpp"
#include "stream/reading/mmap_window.hpp"
#include "stream/settings.hpp"

namespace tapestamp {
namespace {

// The window's pages are mapped in ahead of the frames in steps of this many bytes: one call
// per step costs far less than a page fault per page touched, and a stream that stops after a
// few frames does not pay for a whole window.
constexpr off_t prefault_step = 2 * 1024 * 1024;

// Removes the window, reporting a failure. Returns false when munmap failed.
bool unmap_reported(mmap_window& window) {
  if (!window.unmap()) {
    diag("munmap() failed: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

// After a failure: the file from `offset` to `end`, read anew, to the handlers that keep the
// stream's bytes.
void drain_tail(run_state& run, int fd, off_t offset, off_t end) {
  if (!run.keep_tail || offset >= end) {
    return;
  }
  const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[FRAME_SIZE_625_50]);
  if (!buffer) {
    diag("malloc() failed: %s\n", std::strerror(ENOMEM));
    return;
  }
  tail_copy tail(run, nullptr);
  while (offset < end) {
    const off_t left = end - offset;
    const std::size_t want = left < static_cast<off_t>(FRAME_SIZE_625_50)
                                 ? static_cast<std::size_t>(left)
                                 : FRAME_SIZE_625_50;
    const ssize_t n = ::pread(fd, buffer.get(), want, offset);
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
    tail.put(buffer.get(), static_cast<std::size_t>(n));
    offset += n;
  }
}

}  // namespace

int read_mapped(run_state& run, int fd, std::size_t window_max) {
  const dv_decoder_ptr decoder = new_decoder();
  if (!decoder) {
    return -1;
  }
  frame_start_test starts;
  if (!starts.ready()) {
    return -1;
  }
  const off_t page_size = tapestamp::page_size();
  if (page_size == -1) {
    return -1;
  }
  off_t file_size = ::lseek(fd, 0, SEEK_END);
  if (file_size < 0) {
    diag("lseek() failed: %s\n", std::strerror(errno));
    return -1;
  }
  if (file_size == 0 || max_frames == 0) {
    return end_call(run);
  }
  // A window must always reach a whole 625/50 frame past the page its frame starts in.
  const auto cap =
      static_cast<off_t>(window_max < FRAME_SIZE_625_50 + static_cast<std::size_t>(page_size)
                             ? FRAME_SIZE_625_50 + static_cast<std::size_t>(page_size)
                             : window_max);

  mmap_window window;
  skipped_bytes skipped(run);
  off_t prefaulted = 0;  // the file offset up to which the window's pages are mapped in
  off_t offset = 0;      // where the next frame is looked for
  for (std::uint64_t frame = 0; frame < max_frames;) {
    // Mapped pages that a truncation has cut off the file fault when read, so a file that
    // shrank since the last frame ends where it ends now, as it would for read().
    struct stat now {};
    if (::fstat(fd, &now) == 0 && now.st_size < file_size) {
      file_size = now.st_size;
    }
    if (offset >= file_size) {
      break;
    }
    if (!window.mapped() || offset < window.offset() ||
        offset + static_cast<off_t>(FRAME_SIZE_625_50) >
            window.offset() + static_cast<off_t>(window.length())) {
      if (!unmap_reported(window)) {
        return -1;
      }
      const off_t window_offset = offset / page_size * page_size;
      const off_t reach = file_size - offset + page_size;
      const auto window_length = static_cast<std::size_t>(reach < cap ? reach : cap);
      window = mmap_window::map(fd, window_offset, window_length);
      if (!window.mapped()) {
        skipped.close();
        diag("mmap() failed: %s\n", std::strerror(errno));
        drain_tail(run, fd, offset, file_size);
        return -1;
      }
      prefaulted = window_offset;
    }
    // Pages past the end of the file are left alone: touching them faults.
    const off_t window_end = window.offset() + static_cast<off_t>(window.length());
    const off_t held_end = window_end < file_size ? window_end : file_size;
    const off_t frame_end = offset + static_cast<off_t>(FRAME_SIZE_625_50);
    if (prefaulted < frame_end && prefaulted < file_size) {
      const off_t step_end = prefaulted + prefault_step;
      const off_t end = step_end < file_size ? step_end : file_size;
      window.prefault(static_cast<std::size_t>(prefaulted - window.offset()),
                      static_cast<std::size_t>(end - prefaulted));
      prefaulted = step_end;
    }
    const std::uint8_t* const bytes = window.bytes().data() + (offset - window.offset());
    const auto held = static_cast<std::size_t>(held_end - offset);
    const bool at_end = held_end == file_size;
    const frame_start_answer found = starts.at(bytes, held, at_end, decoder.get());
    if (found.kind == frame_start_kind::none) {
      // The search reads on through the window: its pages are mapped in at once.
      if (prefaulted < held_end) {
        window.prefault(static_cast<std::size_t>(prefaulted - window.offset()),
                        static_cast<std::size_t>(held_end - prefaulted));
        prefaulted = held_end;
      }
      const std::size_t passed = starts.next(bytes, held, at_end);
      skipped.pass(bytes, passed, offset);
      offset += static_cast<off_t>(passed);
      continue;
    }
    skipped.close();
    // A frame start cut by the end of the file is a premature end: nothing may read the
    // window past the file's last byte. (With the frame's bytes held, more is never asked.)
    if (found.kind != frame_start_kind::frame) {
      report_premature_end(run.stream, held);
      drain_tail(run, fd, offset, file_size);
      return -1;
    }
    if (!parse_found_frame(decoder.get(), bytes, found.parsed)) {
      drain_tail(run, fd, offset, file_size);
      return -1;
    }
    frame_start_test::prefetch(bytes + found.size, held - found.size);
    const int result = hand_out(run, frame, decoder.get(), bytes, found.size, offset);
    if (result == -1) {
      drain_tail(run, fd, offset, file_size);
    }
    if (result != 1) {
      return unmap_reported(window) && !skipped.any() ? result : -1;
    }
    offset += static_cast<off_t>(found.size);
    ++frame;
  }
  // A stream that ends inside skipped bytes fails as one cut inside a frame does.
  if (skipped.open()) {
    skipped.close();
    return -1;
  }
  const int result = end_call(run);
  if (!unmap_reported(window)) {
    return -1;
  }
  return skipped.any() ? -1 : result;
}

}  // namespace tapestamp
