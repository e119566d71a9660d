// Runs one input: chooses the reader that suits its descriptor and brackets the stream.
#include "stream/frame_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stream/diag.hpp"
#include "stream/reading/frame_steps.hpp"
#include "stream/reading/pass_through.hpp"
#include "stream/reading/read_buffered.hpp"
#include "stream/reading/read_container.hpp"
#include "stream/reading/read_mapped.hpp"
#include "stream/settings.hpp"

namespace tapestamp {
namespace {

// Reads the first bytes of an input that cannot be looked at without reading, up to a
// buffer's worth or the end. Returns false after reporting a read error.
bool read_start(int fd, std::uint8_t (&start)[container_magic_size], std::size_t& started) {
  while (started < sizeof start) {
    const ssize_t n = ::read(fd, start + started, sizeof start - started);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const int error = errno;
      diag("read() failed: %s\n", std::strerror(error));
      errno = error;
      return false;
    }
    if (n == 0) {
      break;
    }
    started += static_cast<std::size_t>(n);
  }
  return true;
}

// The bytes read before a failure, to the pass-through copy: nothing is lost.
void copy_start(run_state& run, const std::uint8_t* start, std::size_t started) {
  pass_through out(-1, 1, 0);
  if (started > 0) {
    copy_out(run, out, start, started);
  }
}

}  // namespace

int process_stream(run_state& run, int fd, const char* name, int stream_copy) {
  if (verbose) {
    if (name != nullptr) {
      diag("processing file `%s'...\n", name);
    } else {
      diag("processing stdin...\n");
    }
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    if (name != nullptr) {
      diag("fstat(%d) failed (file `%s'): %s\n", fd, name, std::strerror(error));
    } else {
      diag("fstat(0) failed: %s\n", std::strerror(error));
    }
    input_failed(run, name, stream_failure::unopened, error);
    return -1;
  }
  // Which reader goes is decided by the first bytes: a regular file is looked at where it
  // is, any other input is read, and the bytes read are handed on to the reader.
  const bool regular = S_ISREG(status.st_mode);
  std::uint8_t start[container_magic_size];
  std::size_t started = 0;
  if (regular) {
    const ssize_t n = ::pread(fd, start, sizeof start, ::lseek(fd, 0, SEEK_CUR));
    started = n > 0 ? static_cast<std::size_t>(n) : 0;
  } else if (!read_start(fd, start, started)) {
    const int error = errno;
    if (stream_copy) {
      copy_start(run, start, started);
    }
    input_failed(run, name, stream_failure::read_error, error);
    return -1;
  }
  const int kind = container_kind(start, started);
  const bool mapped = regular && use_mmap && !stream_copy && kind == 0;
  begin_stream(run, fd, name, mapped);
  run.stream.kind = kind;
  if (regular) {
    // The mapping and the container reader read the whole file; the buffered reader starts
    // where the descriptor stands.
    const off_t at = mapped || kind != 0 ? 0 : ::lseek(fd, 0, SEEK_CUR);
    run.stream.size = at >= 0 && at <= status.st_size ? status.st_size - at : -1;
  }
  const std::uint8_t* const already = regular ? nullptr : start;
  const std::size_t already_size = regular ? 0 : started;
  if (kind != 0) {
    return read_container(run, fd, name, kind, regular, stream_copy, already, already_size);
  }
  const int result =
      mapped ? read_mapped(run, fd) : read_buffered(run, fd, stream_copy, already, already_size);
  close_stream(run);
  return result;
}

}  // namespace tapestamp
