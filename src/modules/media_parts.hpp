// The module's own declarations shared by its files: the functions its table points to.
// Internal to the module.
#ifndef TAPESTAMP_MODULES_MEDIA_PARTS_HPP_
#define TAPESTAMP_MODULES_MEDIA_PARTS_HPP_

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <deque>
#include <memory>
#include <vector>

#include "modules/media_module.hpp"

namespace tapestamp::media {

struct format_closer {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using input_format_ptr = std::unique_ptr<AVFormatContext, format_closer>;

struct io_freer {
  void operator()(AVIOContext* io) const {
    if (io != nullptr) {
      av_freep(&io->buffer);
    }
    avio_context_free(&io);
  }
};
using io_ptr = std::unique_ptr<AVIOContext, io_freer>;

struct packet_freer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using packet_ptr = std::unique_ptr<AVPacket, packet_freer>;

}  // namespace tapestamp::media

// What a reader holds: the demuxer on tapestamp's input, the DV video stream and the packet
// handed out last.
struct media_reader {
  int kind = 0;
  media_input input{};
  tapestamp::media::io_ptr io;
  tapestamp::media::input_format_ptr format;
  int video = -1;                       // index of the DV video stream
  tapestamp::media::packet_ptr packet;  // the video packet handed out last
  bool started = false;                 // a packet was handed out
  // The index of the video stream covers every frame (AVI, QuickTime on a seekable input).
  std::size_t indexed = 0;
  int errors_at_open = 0;  // libavformat's errors logged before the first packet
  // When split parts are written: the packets of the other streams that no part has taken
  // yet, in the order read.
  bool keep_others = false;
  std::deque<tapestamp::media::packet_ptr> others;
};

namespace tapestamp::media {

// Copies `text` into a message buffer, cut to fit.
void set_message(char* message, std::size_t message_size, const char* text);

media_reader* open_reader(const media_input* input, int kind, int verbose, char* message,
                          std::size_t message_size);
int read_packet(media_reader* reader, media_packet* packet, char* message,
                std::size_t message_size);
std::size_t index_size(media_reader* reader);
media_frame_location index_entry(media_reader* reader, std::size_t frame);
void close_reader(media_reader* reader);

const char* split_extension(media_reader* reader);
media_split* open_split(media_reader* reader, const char* path, const char* time_code,
                        char* message, std::size_t message_size);
int split_packet(media_split* split, media_reader* reader, char* message, std::size_t message_size);
int close_split(media_split* split, media_reader* reader, char* message, std::size_t message_size);

}  // namespace tapestamp::media

#endif  // TAPESTAMP_MODULES_MEDIA_PARTS_HPP_
