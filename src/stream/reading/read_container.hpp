// The container reader: DV inside AVI, QuickTime and Matroska files, read through the FFmpeg
// module. Internal to src/stream.
#ifndef TAPESTAMP_STREAM_READING_READ_CONTAINER_HPP_
#define TAPESTAMP_STREAM_READING_READ_CONTAINER_HPP_

#include <cstddef>
#include <cstdint>

#include "stream/run_state.hpp"

namespace tapestamp {

// How many first bytes of an input container_kind looks at.
inline constexpr std::size_t container_magic_size = 12;

// The kind of container (a media_kind) that an input's first bytes announce: RIFF/AVI, a
// QuickTime atom (ftyp, moov, mdat, wide, free, skip) or an EBML header; 0 for anything else,
// which is raw DV.
int container_kind(const std::uint8_t* bytes, std::size_t size);

// Reads the container of `kind` on fd and hands the packets of its first DV video stream to
// the run's chain as frames. name is the file's name for messages, or null for standard input.
// A regular file is read where it lies; any other input from its current position, after
// `already_read`, the bytes read from it before. With stream_copy set the input's own bytes
// go to descriptor 1 unchanged, all of them whatever happens. Gives the stream closed event
// itself, while the container's split parts can still be finished. Returns 0 or -1 as
// process_stream does.
int read_container(run_state& run, int fd, const char* name, int kind, bool regular,
                   int stream_copy, const std::uint8_t* already_read, std::size_t already_size);

// Writes the DV frames of the container of `kind` in the regular file fd to the descriptor
// `out`, one after the other as a raw stream: how a capture kept in a container is merged.
// name is the file's name for messages. Returns 1 when every frame was written, 0 when the
// container ends inside a frame (reported; the whole frames before are written), -1 after
// reporting any other failure.
int container_to_raw(int fd, const char* name, int kind, int out);

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_READING_READ_CONTAINER_HPP_
