// The buffered reading path of the frame reader, for pipes, devices and pass-through. Internal
// to src/stream.
#ifndef TAPESTAMP_STREAM_READING_READ_BUFFERED_HPP_
#define TAPESTAMP_STREAM_READING_READ_BUFFERED_HPP_

#include <cstddef>
#include <cstdint>

#include "stream/run_state.hpp"

namespace tapestamp {

// Reads the stream on fd with read() into one buffer that holds two 625/50 frames and hands the
// frames out in place to the run's chain; bytes where no frame starts are skipped
// (frame_start_test). With stream_copy set every frame handed out and every byte skipped is
// then copied to descriptor 1, and after a failure the rest of the input too. Returns 0 or -1
// as process_stream does. `already_read` are the stream's first bytes, read from fd before by
// whoever looked at them.
int read_buffered(run_state& run, int fd, int stream_copy,
                  const std::uint8_t* already_read = nullptr, std::size_t already_size = 0);

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_READING_READ_BUFFERED_HPP_
