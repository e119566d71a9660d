// Runs one input: chooses the reader that suits its descriptor and brackets the stream.
#include "stream/frame_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stream/diag.hpp"
#include "stream/frame_steps.hpp"
#include "stream/read_buffered.hpp"
#include "stream/read_mapped.hpp"
#include "stream/settings.hpp"

namespace tapestamp {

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
    if (name != nullptr) {
      diag("fstat(%d) failed (file `%s'): %s\n", fd, name, std::strerror(errno));
    } else {
      diag("fstat(0) failed: %s\n", std::strerror(errno));
    }
    return -1;
  }
  const bool mapped = S_ISREG(status.st_mode) && use_mmap && !stream_copy;
  begin_stream(run, fd, name, mapped);
  const int result = mapped ? read_mapped(run, fd) : read_buffered(run, fd, stream_copy);
  close_stream(run);
  return result;
}

}  // namespace tapestamp
