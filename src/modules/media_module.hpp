// The table of the FFmpeg module, tapestamp-media.so: the container reader and the writer of
// split parts. Only plain C types cross it, so that no FFmpeg header reaches tapestamp itself;
// tapestamp loads the module with load_module(media_module_file, media_module_entry, ...) and
// checks `abi` before it calls anything. New entries go at the end of the table, with a new
// abi number.
#ifndef TAPESTAMP_MODULES_MEDIA_MODULE_HPP_
#define TAPESTAMP_MODULES_MEDIA_MODULE_HPP_

#include <cstddef>
#include <cstdint>

#include "modules/media_mkv.hpp"

extern "C" {

// The kind of container, as the input's first bytes tell it.
enum media_kind { media_avi = 1, media_quicktime = 2, media_matroska = 3 };
// Or'ed into the kind given to open_reader: the packets of the other streams are kept for
// split parts from the first packet on.
inline constexpr int media_keep_others = 0x100;

// Where the module reads its input: tapestamp's own callbacks, so that every byte of the
// input passes through tapestamp (the pass-through copy of a pipe, the bytes it looked at).
struct media_input {
  void* opaque;
  // As read(): up to `size` bytes into `buffer`; 0 at the end of the input, -1 on an error
  // (already reported by tapestamp).
  int (*read)(void* opaque, std::uint8_t* buffer, int size);
  // As lseek() with whence SEEK_SET, SEEK_CUR or SEEK_END, or media_seek_size to ask the
  // input's size; -1 when refused. Null for an input that cannot seek (a pipe).
  std::int64_t (*seek)(void* opaque, std::int64_t offset, int whence);
};
inline constexpr int media_seek_size = 0x10000;

// A packet of the input's first DV video stream: its bytes (valid until the next call on the
// reader) and its byte offset in the input, -1 when unknown.
struct media_packet {
  const std::uint8_t* data;
  std::size_t size;
  std::int64_t pos;
};

// Where a frame lies in the input, as the container's index says: its first byte and its size.
struct media_frame_location {
  std::int64_t offset;
  std::int64_t size;
};

struct media_reader;
struct media_split;

// Results of the calls that read on.
inline constexpr int media_failed = -1;  // `message` says why
inline constexpr int media_end = 0;      // no more packets
inline constexpr int media_more = 1;     // a packet was read
// No more packets: the input ends inside one, or is damaged where the demuxer cannot go on.
inline constexpr int media_cut = 2;

// Every `message` is a buffer of `message_size` bytes that a failing call fills with one line
// without its end of line, and without the input's name (tapestamp puts that before it).
struct media_module {
  int abi;

  // The reader. open_reader reads the container's head through `input` (which must outlive
  // the reader) with the demuxer of `kind` forced, and finds its first DV video stream. Null
  // after filling `message`: no DV video stream (beginning "no DV video stream", with what was
  // found), a head that cannot be read ("cannot be read from a pipe" where only seeking
  // would reach the index). `verbose` lets libavformat's own log lines through to stderr.
  media_reader* (*open_reader)(const media_input* input, int kind, int verbose, char* message,
                               std::size_t message_size);
  // The next packet of the DV video stream into `packet`: media_more, media_end, media_cut,
  // or media_failed after filling `message` (a read error).
  // Packets of the other streams are kept for a split part when one is open, else dropped.
  int (*read_packet)(media_reader* reader, media_packet* packet, char* message,
                     std::size_t message_size);
  // The number of frames in the container's index of the DV video stream when that index
  // holds every frame the reader would give (AVI and QuickTime), else 0.
  std::size_t (*index_size)(media_reader* reader);
  // The location of frame `frame` (< index_size) from that index.
  media_frame_location (*index_entry)(media_reader* reader, std::size_t frame);
  void (*close_reader)(media_reader* reader);

  // The split writer: parts of the reader's input in a container of the same kind (AVI type 1
  // becomes type 2), with the DV video, every sound stream and the time code of the input.
  // The file name extension of the parts, ".avi", ".mov" or ".mkv", with the dot.
  const char* (*split_extension)(media_reader* reader);
  // Creates the part at `path`, whose first frame is the video packet that read_packet gave
  // last. `time_code` is that frame's own time code ("HH:MM:SS:FF", ';' before the frames when
  // they count drop-frame), null when it has none. A part of an input that carries a time
  // code (QuickTime's time code track, the timecode tag of AVI and Matroska) carries one as
  // well, starting at `time_code`; for a frame without one, at the input's time code
  // advanced to that frame. Null after filling `message`.
  media_split* (*open_split)(media_reader* reader, const char* path, const char* time_code,
                             char* message, std::size_t message_size);
  // Writes the video packet that read_packet gave last into the part, with the packets of the
  // other streams that belong to its time; times in the part start at 0. 0, or -1 after filling
  // `message`.
  int (*split_packet)(media_split* split, media_reader* reader, char* message,
                      std::size_t message_size);
  // Writes the rest of the part (the other streams' packets of its last frame, read since)
  // and its trailer, and closes it, freeing `split` in every case. 0 or -1 after filling
  // `message`.
  int (*close_split)(media_split* split, media_reader* reader, char* message,
                     std::size_t message_size);

  // The Matroska file of --mkv (media_mkv.hpp).
  const media_mkv_calls* mkv;
};

// The module's one exported function.
const void* tapestamp_media_module();

}  // extern "C"

inline constexpr int media_module_abi = 3;
inline constexpr const char* media_module_file = "tapestamp-media.so";
inline constexpr const char* media_module_entry = "tapestamp_media_module";

#endif  // TAPESTAMP_MODULES_MEDIA_MODULE_HPP_
