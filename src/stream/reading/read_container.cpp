#include "stream/reading/read_container.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "modules/media_module.hpp"
#include "stream/diag.hpp"
#include "stream/media_table.hpp"
#include "stream/reading/frame_steps.hpp"
#include "stream/reading/mmap_window.hpp"
#include "stream/reading/pass_through.hpp"
#include "stream/reading/read_mapped.hpp"
#include "stream/settings.hpp"

namespace tapestamp {
namespace {

// Pages are mapped in ahead of the frames in steps of this many bytes, as read_mapped does.
constexpr off_t prefault_step = 2 * 1024 * 1024;

}  // namespace

int container_kind(const std::uint8_t* bytes, std::size_t size) {
  if (size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "AVI ", 4) == 0) {
    return media_avi;
  }
  if (size >= 4 && bytes[0] == 0x1a && bytes[1] == 0x45 && bytes[2] == 0xdf && bytes[3] == 0xa3) {
    return media_matroska;
  }
  if (size >= 8) {
    for (const char* atom : {"ftyp", "moov", "mdat", "wide", "free", "skip"}) {
      if (std::memcmp(bytes + 4, atom, 4) == 0) {
        return media_quicktime;
      }
    }
  }
  return 0;
}

namespace {

// The input as the module reads it: a regular file at offsets of our own (pread, so the
// descriptor's position stays), or any other input read on in order, the bytes read before
// first. In order, every byte read goes to the pass-through copy at once.
class container_input {
 public:
  container_input(run_state& run, int fd, bool regular, int stream_copy,
                  const std::uint8_t* already_read, std::size_t already_size)
      : run_(run),
        fd_(fd),
        regular_(regular),
        copy_wanted_(stream_copy != 0),
        in_order_(fd, copy_wanted_ && !regular ? 1 : -1, FRAME_SIZE_625_50, already_read,
                  already_size),
        already_(already_read),
        already_size_(already_size) {
    callbacks_.opaque = this;
    callbacks_.read = [](void* self, std::uint8_t* buffer, int size) {
      return static_cast<container_input*>(self)->read(buffer, static_cast<std::size_t>(size));
    };
    callbacks_.seek = nullptr;
    if (regular) {
      callbacks_.seek = [](void* self, std::int64_t offset, int whence) {
        return static_cast<container_input*>(self)->seek(offset, whence);
      };
    }
  }

  const media_input* callbacks() const { return &callbacks_; }
  // A read failed (reported); the module's own message about it adds nothing.
  bool read_failed() const { return read_failed_; }

  // How far the input reaches: a regular file's size, or the bytes read from any other input.
  std::int64_t reach() const {
    struct stat status {};
    if (regular_) {
      return ::fstat(fd_, &status) == 0 ? status.st_size : offset_;
    }
    return read_in_order_;
  }

  // Puts the rest of the input through to the copy: what the module left unread of a pipe,
  // or the whole of a regular file. Returns false when the copy failed, now or before.
  bool finish_copy() {
    if (!copy_wanted_) {
      return true;
    }
    if (regular_) {
      return copy_file();
    }
    const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow)
                                                     std::uint8_t[FRAME_SIZE_625_50]);
    if (!buffer) {
      diag("malloc() failed: %s\n", std::strerror(ENOMEM));
      return false;
    }
    while (!read_failed_ && !copy_failed_ && read(buffer.get(), FRAME_SIZE_625_50) > 0) {
    }
    return !copy_failed_;
  }

 private:
  int read(std::uint8_t* buffer, std::size_t size) {
    if (regular_) {
      for (;;) {
        const ssize_t n = ::pread(fd_, buffer, size, offset_);
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n < 0) {
          return failed_read();
        }
        offset_ += n;
        return static_cast<int>(n);
      }
    }
    std::size_t got = 0;
    if (already_used_ < already_size_) {
      got = std::min(size, already_size_ - already_used_);
      std::memcpy(buffer, already_ + already_used_, got);
      already_used_ += got;
    } else {
      for (;;) {
        const ssize_t n = in_order_.read(buffer, size);
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n < 0) {
          return failed_read();
        }
        got = static_cast<std::size_t>(n);
        break;
      }
    }
    read_in_order_ += static_cast<std::int64_t>(got);
    if (copy_wanted_ && !copy_failed_ && got > 0 && !copy_out(run_, in_order_, buffer, got)) {
      copy_failed_ = true;
    }
    return static_cast<int>(got);
  }

  int failed_read() {
    const int error = errno;
    diag("read() failed: %s\n", std::strerror(error));
    read_failed_ = true;
    run_.stream.failure = stream_failure::read_error;
    run_.stream.error = error;
    return -1;
  }

  std::int64_t seek(std::int64_t offset, int whence) {
    struct stat status {};
    switch (whence) {
      case SEEK_SET:
        offset_ = offset;
        break;
      case SEEK_CUR:
        offset_ += offset;
        break;
      case SEEK_END:
      case media_seek_size:
        if (::fstat(fd_, &status) != 0) {
          return -1;
        }
        if (whence == media_seek_size) {
          return status.st_size;
        }
        offset_ = status.st_size + offset;
        break;
      default:
        return -1;
    }
    return offset_;
  }

  // The whole regular file, from the start, to descriptor 1.
  bool copy_file() {
    const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow)
                                                     std::uint8_t[FRAME_SIZE_625_50]);
    if (!buffer) {
      diag("malloc() failed: %s\n", std::strerror(ENOMEM));
      return false;
    }
    if (::lseek(fd_, 0, SEEK_SET) < 0) {
      diag("lseek() failed: %s\n", std::strerror(errno));
      return false;
    }
    pass_through copy(fd_, 1, FRAME_SIZE_625_50);
    for (;;) {
      const ssize_t n = copy.read(buffer.get(), FRAME_SIZE_625_50);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        diag("read() failed: %s\n", std::strerror(errno));
        return false;
      }
      if (n == 0) {
        return true;
      }
      if (!copy_out(run_, copy, buffer.get(), static_cast<std::size_t>(n))) {
        return false;
      }
    }
  }

  run_state& run_;
  int fd_;
  bool regular_;
  bool copy_wanted_;
  pass_through in_order_;  // a pipe (or device) read on in order, copied when wanted
  const std::uint8_t* already_;
  std::size_t already_size_;
  std::size_t already_used_ = 0;
  off_t offset_ = 0;  // a regular file: where the module reads next
  std::int64_t read_in_order_ = 0;
  bool read_failed_ = false;
  bool copy_failed_ = false;
  media_input callbacks_{};
};

// The split files of a container input, written by the module from the reader's packets.
class module_parts final : public container_parts {
 public:
  module_parts(const media_module& module, media_reader* reader)
      : module_(module), reader_(reader) {}
  module_parts(const module_parts&) = delete;
  module_parts& operator=(const module_parts&) = delete;
  ~module_parts() { close(); }

  const char* extension() const override { return module_.split_extension(reader_); }

  bool open(const char* path, const char* time_code) override {
    char message[512];
    open_ = module_.open_split(reader_, path, time_code, message, sizeof message);
    return open_ != nullptr || failed(message);
  }

  bool write_frame() override {
    char message[512];
    return open_ == nullptr || module_.split_packet(open_, reader_, message, sizeof message) == 0 ||
           failed(message);
  }

  bool close() override {
    if (open_ == nullptr) {
      return true;
    }
    media_split* const part = open_;
    open_ = nullptr;
    char message[512];
    return module_.close_split(part, reader_, message, sizeof message) == 0 || failed(message);
  }

 private:
  static bool failed(const char* message) {
    diag("cannot write split file: %s\n", message);
    return false;
  }

  const media_module& module_;
  media_reader* reader_;
  media_split* open_ = nullptr;
};

struct reader_closer {
  const media_module* module;
  void operator()(media_reader* reader) const { module->close_reader(reader); }
};
using reader_ptr = std::unique_ptr<media_reader, reader_closer>;

// Hands the DV video packets of an open reader to the chain, one at a time.
int hand_out_packets(const media_module& module, media_reader* reader, const char* shown,
                     const container_input& input, run_state& run) {
  const dv_decoder_ptr decoder = new_decoder();
  if (!decoder) {
    return -1;
  }
  char message[256];
  std::int64_t frames_end = 0;  // where the last frame handed out ends in the input, if known
  for (std::uint64_t frame = 0; frame < max_frames; ++frame) {
    media_packet packet{};
    const int got = module.read_packet(reader, &packet, message, sizeof message);
    if (got == media_end) {
      break;
    }
    if (got == media_failed) {
      if (!input.read_failed()) {
        diag("%s: %s\n", shown, message);
        run.stream.failure = stream_failure::read_error;
      }
      return -1;
    }
    // A container cut short or damaged ends as a raw stream cut inside its last frame does:
    // with what is left of the frame, or else of the input after the last whole frame.
    if (got == media_cut || packet.size < FRAME_SIZE_525_60) {
      const std::int64_t left = input.reach() - frames_end;
      report_premature_end(run.stream, got != media_cut && packet.size > 0
                                           ? packet.size
                                           : static_cast<std::size_t>(left > 0 ? left : 0));
      return -1;
    }
    if (packet.pos >= 0) {
      frames_end = packet.pos + static_cast<std::int64_t>(packet.size);
    }
    const std::size_t size = parse_frame(run.stream, decoder.get(), packet.data, packet.size);
    if (size == 0) {
      return -1;
    }
    const int result =
        hand_out(run, frame, decoder.get(), packet.data, size, static_cast<off_t>(packet.pos));
    if (result != 1) {
      return result;
    }
  }
  return end_call(run);
}

// Hands out the frames of a regular file where its index says they lie, through a read-only
// window that slides over the file as read_mapped's does: nothing is copied, and the frames
// are read once. Returns as hand_out_packets does.
int hand_out_indexed(const media_module& module, media_reader* reader, int fd, run_state& run) {
  const dv_decoder_ptr decoder = new_decoder();
  if (!decoder) {
    return -1;
  }
  const off_t page_size = tapestamp::page_size();
  if (page_size == -1) {
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    diag("fstat() failed: %s\n", std::strerror(errno));
    return -1;
  }
  const off_t file_size = status.st_size;
  const std::size_t frames = module.index_size(reader);
  mmap_window window;
  off_t prefaulted = 0;
  off_t frames_end = 0;
  for (std::uint64_t frame = 0; frame < frames && frame < max_frames; ++frame) {
    const media_frame_location at = module.index_entry(reader, frame);
    // A frame the file no longer holds in full ends the stream as a cut raw stream does,
    // counted as the demuxer's packets count it: the bytes after the last whole frame.
    const off_t left = file_size - at.offset;
    const off_t have = at.size < left ? at.size : (left > 0 ? left : 0);
    if (have < static_cast<off_t>(FRAME_SIZE_525_60)) {
      report_premature_end(run.stream, static_cast<std::size_t>(file_size - frames_end));
      return -1;
    }
    frames_end = at.offset + have;
    const off_t frame_end = at.offset + have;
    if (!window.mapped() || at.offset < window.offset() ||
        frame_end > window.offset() + static_cast<off_t>(window.length())) {
      if (!window.unmap()) {
        diag("munmap() failed: %s\n", std::strerror(errno));
        return -1;
      }
      const off_t start = at.offset / page_size * page_size;
      const off_t reach = file_size - start;
      const off_t most = static_cast<off_t>(MAP_WINDOW_MAX);
      const off_t length = reach < most ? reach : most;
      window = mmap_window::map(fd, start, static_cast<std::size_t>(length));
      if (!window.mapped()) {
        diag("mmap() failed: %s\n", std::strerror(errno));
        return -1;
      }
      prefaulted = start;
    }
    // The pages are mapped in ahead of the frames, a step at a time.
    if (prefaulted < frame_end) {
      const off_t window_end = window.offset() + static_cast<off_t>(window.length());
      const off_t step_end =
          frame_end + prefault_step < window_end ? frame_end + prefault_step : window_end;
      window.prefault(static_cast<std::size_t>(prefaulted - window.offset()),
                      static_cast<std::size_t>(step_end - prefaulted));
      prefaulted = step_end;
    }
    const std::uint8_t* const bytes = window.bytes().data() + (at.offset - window.offset());
    const std::size_t size =
        parse_frame(run.stream, decoder.get(), bytes, static_cast<std::size_t>(have));
    if (size == 0) {
      return -1;
    }
    const int result = hand_out(run, frame, decoder.get(), bytes, size, at.offset);
    if (result != 1) {
      return window.unmap() ? result : -1;
    }
  }
  const int result = end_call(run);
  if (!window.unmap()) {
    diag("munmap() failed: %s\n", std::strerror(errno));
    return -1;
  }
  return result;
}

}  // namespace

int read_container(run_state& run, int fd, const char* name, int kind, bool regular,
                   int stream_copy, const std::uint8_t* already_read, std::size_t already_size) {
  const char* const shown = name != nullptr ? name : "stdin";
  container_input input(run, fd, regular, stream_copy, already_read, already_size);
  std::string missing;
  const media_module* module = media_table(&missing);
  if (module == nullptr) {
    diag("%s: cannot read containers: %s\n", shown, missing.c_str());
    run.stream.failure = stream_failure::no_module;
  } else {
    char message[256];
    const int wanted = kind | (run.keep_tail ? media_keep_others : 0);
    const reader_ptr reader(
        module->open_reader(input.callbacks(), wanted, verbose, message, sizeof message),
        reader_closer{module});
    if (!reader) {
      if (!input.read_failed()) {
        diag("%s: %s\n", shown, message);
        // The module's messages: "no DV video stream (found ...)" or "cannot be read ...".
        run.stream.failure = std::strncmp(message, "no DV", 5) == 0 ? stream_failure::other_codec
                                                                    : stream_failure::bad_head;
      }
    } else {
      module_parts parts(*module, reader.get());
      run.stream.container = &parts;
      // A regular file whose index lists every frame is read where the frames lie; split
      // parts need the other streams' packets, which only the demuxer gives.
      const bool indexed =
          regular && use_mmap != 0 && !run.keep_tail && module->index_size(reader.get()) > 0;
      int result = indexed ? hand_out_indexed(*module, reader.get(), fd, run)
                           : hand_out_packets(*module, reader.get(), shown, input, run);
      // Nothing is lost: the copy gets the input's every byte, also after a failure.
      if (!input.finish_copy()) {
        result = -1;
      }
      // The handlers finish the parts while the reader is still there.
      close_stream(run);
      run.stream.container = nullptr;
      return result;
    }
  }
  input.finish_copy();
  close_stream(run);
  return -1;
}

int container_to_raw(int fd, const char* name, int kind, int out) {
  // A run of its own with no pass-through copy: nothing of it is written anywhere.
  run_state quiet;
  container_input input(quiet, fd, true, 0, nullptr, 0);
  std::string missing;
  const media_module* module = media_table(&missing);
  if (module == nullptr) {
    diag("%s: cannot read containers: %s\n", name, missing.c_str());
    return -1;
  }
  char message[256];
  const reader_ptr reader(
      module->open_reader(input.callbacks(), kind, verbose, message, sizeof message),
      reader_closer{module});
  if (!reader) {
    if (!input.read_failed()) {
      diag("%s: %s\n", name, message);
    }
    return -1;
  }
  for (;;) {
    media_packet packet{};
    const int got = module->read_packet(reader.get(), &packet, message, sizeof message);
    if (got == media_end) {
      return 1;
    }
    if (got == media_failed) {
      if (!input.read_failed()) {
        diag("%s: %s\n", name, message);
      }
      return -1;
    }
    if (got == media_cut) {
      diag("merge: `%s' ends inside a frame: its last frame is left out\n", name);
      return 0;
    }
    // A packet that is no whole frame is written too: the merge's frame-start test passes over
    // it as it passes over stray bytes in a raw capture.
    for (std::size_t done = 0; done < packet.size;) {
      const ssize_t n = ::write(out, packet.data + done, packet.size - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        diag("merge: cannot keep the frames of `%s' in a temporary file: %s\n", name,
             std::strerror(n < 0 ? errno : ENOSPC));
        return -1;
      }
      done += static_cast<std::size_t>(n);
    }
  }
}

}  // namespace tapestamp
