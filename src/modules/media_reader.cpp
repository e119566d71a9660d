// The container reader: libavformat's demuxer, forced to the kind the first bytes named, on
// tapestamp's own input callbacks; it hands out the packets of the first DV video stream.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "modules/media_parts.hpp"

namespace tapestamp::media {
namespace {

constexpr int io_buffer_size = 64 * 1024;

// libavformat's complaints: counted, so that a demuxer that reports a damaged input and then
// ends is told from one that ends cleanly; shown only when the run is verbose.
int errors_logged = 0;
bool show_log = false;

void log_line(void* context, int level, const char* format, va_list arguments) {
  if (level <= AV_LOG_ERROR) {
    ++errors_logged;
  }
  if (show_log && level <= AV_LOG_WARNING) {
    av_log_default_callback(context, level, format, arguments);
  }
}

// The largest packet of 25 Mb/s DV: a 625/50 frame. DV50 and DVCPRO HD frames are larger.
constexpr int dv25_most = 144000;

int read_input(void* opaque, std::uint8_t* buffer, int size) {
  const auto* input = static_cast<const media_input*>(opaque);
  const int n = input->read(input->opaque, buffer, size);
  if (n < 0) {
    return AVERROR(EIO);
  }
  return n == 0 ? AVERROR_EOF : n;
}

std::int64_t seek_input(void* opaque, std::int64_t offset, int whence) {
  const auto* input = static_cast<const media_input*>(opaque);
  whence &= ~AVSEEK_FORCE;
  const std::int64_t at =
      input->seek(input->opaque, offset, whence == AVSEEK_SIZE ? media_seek_size : whence);
  return at < 0 ? AVERROR(EIO) : at;
}

const char* demuxer_name(int kind) {
  switch (kind) {
    case media_avi:
      return "avi";
    case media_quicktime:
      return "mov";
    case media_matroska:
      return "matroska";
    default:
      return nullptr;
  }
}

// The codecs of the streams found, for a container without DV video: "h264, aac".
std::string streams_found(const AVFormatContext& format) {
  std::string found;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    if (!found.empty()) {
      found += ", ";
    }
    found += avcodec_get_name(format.streams[i]->codecpar->codec_id);
  }
  return found.empty() ? "no streams" : found;
}

// Whether the index libavformat read at open lists every frame of the stream at its offset:
// AVI and QuickTime keep one; a Matroska file's cues are not read at open.
std::size_t complete_index(const media_reader& reader) {
  if (reader.kind == media_matroska || reader.input.seek == nullptr) {
    return 0;
  }
  AVStream* stream = reader.format->streams[reader.video];
  const int entries = avformat_index_get_entries_count(stream);
  if (entries <= 0 || (stream->nb_frames > 0 && stream->nb_frames != entries)) {
    return 0;
  }
  // Every entry must be a whole 25 Mb/s frame: a damaged index is read packet by packet.
  for (int i = 0; i < entries; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    if (entry == nullptr || entry->size <= 0 || entry->size > dv25_most || entry->pos < 0) {
      return 0;
    }
  }
  return static_cast<std::size_t>(entries);
}

}  // namespace

void set_message(char* message, std::size_t message_size, const char* text) {
  if (message != nullptr && message_size > 0) {
    std::snprintf(message, message_size, "%s", text);
  }
}

media_reader* open_reader(const media_input* input, int kind, int verbose, char* message,
                          std::size_t message_size) {
  show_log = verbose != 0;
  av_log_set_level(AV_LOG_INFO);
  av_log_set_callback(log_line);
  const bool keep_others = (kind & media_keep_others) != 0;
  kind &= ~media_keep_others;
  const AVInputFormat* demuxer = av_find_input_format(demuxer_name(kind));
  if (demuxer == nullptr) {
    set_message(message, message_size, "libavformat has no reader for this kind of container");
    return nullptr;
  }
  auto reader = std::make_unique<media_reader>();
  reader->kind = kind;
  reader->input = *input;
  auto* buffer = static_cast<unsigned char*>(av_malloc(io_buffer_size));
  if (buffer == nullptr) {
    set_message(message, message_size, "out of memory");
    return nullptr;
  }
  reader->io.reset(avio_alloc_context(buffer, io_buffer_size, 0, &reader->input, read_input,
                                      nullptr, input->seek != nullptr ? seek_input : nullptr));
  if (!reader->io) {
    av_free(buffer);
    set_message(message, message_size, "out of memory");
    return nullptr;
  }
  reader->io->seekable = input->seek != nullptr ? AVIO_SEEKABLE_NORMAL : 0;
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) {
    set_message(message, message_size, "out of memory");
    return nullptr;
  }
  format->pb = reader->io.get();
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  const int opened = avformat_open_input(&format, nullptr, demuxer, nullptr);
  if (opened < 0) {
    // avformat_open_input frees the context it fails on.
    std::string text = "cannot be read as ";
    text += demuxer->long_name;
    if (input->seek == nullptr && kind == media_quicktime) {
      text += " from a pipe (its index is not at its start)";
    } else {
      char reason[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(opened, reason, sizeof reason);
      text += std::string(": ") + reason;
    }
    set_message(message, message_size, text.c_str());
    return nullptr;
  }
  reader->format.reset(format);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i]->codecpar->codec_id == AV_CODEC_ID_DVVIDEO) {
      reader->video = static_cast<int>(i);
      break;
    }
  }
  if (reader->video < 0) {
    // A QuickTime file on a pipe whose index follows its frames shows no streams at all.
    std::string text;
    if (format->nb_streams == 0 && input->seek == nullptr && kind == media_quicktime) {
      text = "cannot be read from a pipe: its QuickTime index is at its end";
    } else {
      text = "no DV video stream (found " + streams_found(*format) + ")";
    }
    set_message(message, message_size, text.c_str());
    return nullptr;
  }
  // Only the streams a part copies are read at all.
  reader->keep_others = keep_others;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const bool audio = format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    if (static_cast<int>(i) != reader->video && !(keep_others && audio)) {
      format->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  // Through a pipe, a QuickTime file whose index follows its frames has gone past them.
  if (input->seek == nullptr && kind == media_quicktime) {
    const AVIndexEntry* first = avformat_index_get_entry(format->streams[reader->video], 0);
    if (first == nullptr || first->pos < avio_tell(format->pb)) {
      set_message(message, message_size,
                  "cannot be read from a pipe: its QuickTime index is at its end");
      return nullptr;
    }
  }
  reader->packet.reset(av_packet_alloc());
  if (!reader->packet) {
    set_message(message, message_size, "out of memory");
    return nullptr;
  }
  reader->indexed = complete_index(*reader);
  reader->errors_at_open = errors_logged;
  return reader.release();
}

int read_packet(media_reader* reader, media_packet* packet, char* message,
                std::size_t message_size) {
  AVPacket* got = reader->packet.get();
  // The other streams' packets older than the frame handed out last can go into no part any
  // more (a part has taken what it needs; one that failed takes nothing): they are dropped,
  // so that the queue holds about a frame's worth whatever the parts do.
  if (reader->started && !reader->others.empty()) {
    const std::int64_t last = got->pts != AV_NOPTS_VALUE ? got->pts : got->dts;
    if (last != AV_NOPTS_VALUE) {
      const AVRational microseconds = {1, AV_TIME_BASE};
      const std::int64_t last_start =
          av_rescale_q(last, reader->format->streams[reader->video]->time_base, microseconds);
      while (!reader->others.empty()) {
        const AVPacket& other = *reader->others.front();
        const std::int64_t time = other.pts != AV_NOPTS_VALUE ? other.pts : other.dts;
        if (time == AV_NOPTS_VALUE ||
            av_rescale_q(time, reader->format->streams[other.stream_index]->time_base,
                         microseconds) >= last_start) {
          break;
        }
        reader->others.pop_front();
      }
    }
  }
  for (;;) {
    av_packet_unref(got);
    const int result = av_read_frame(reader->format.get(), got);
    if (result == AVERROR_EOF) {
      return errors_logged > reader->errors_at_open ? media_cut : media_end;
    }
    if (result < 0) {
      // Damage the demuxer cannot step over ends the stream where it is, like a raw stream
      // cut short; a failing read was reported by tapestamp already.
      if (result != AVERROR(EIO)) {
        return media_cut;
      }
      char reason[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(result, reason, sizeof reason);
      set_message(message, message_size, reason);
      return media_failed;
    }
    if (got->stream_index == reader->video) {
      break;
    }
    if (reader->keep_others) {
      packet_ptr kept(av_packet_clone(got));
      if (kept) {
        reader->others.push_back(std::move(kept));
      }
    }
  }
  if (!reader->started && got->size > dv25_most) {
    const std::string text = "no DV video stream (found dvvideo with " + std::to_string(got->size) +
                             "-byte frames, not 25 Mb/s DV)";
    set_message(message, message_size, text.c_str());
    return media_failed;
  }
  reader->started = true;
  packet->data = got->data;
  packet->size = static_cast<std::size_t>(got->size);
  packet->pos = got->pos;
  return media_more;
}

std::size_t index_size(media_reader* reader) { return reader->indexed; }

media_frame_location index_entry(media_reader* reader, std::size_t frame) {
  const AVIndexEntry* entry =
      avformat_index_get_entry(reader->format->streams[reader->video], static_cast<int>(frame));
  // An AVI index points at the chunk's header, 8 bytes before the frame.
  const std::int64_t header = reader->kind == media_avi ? 8 : 0;
  return {entry->pos + header, entry->size};
}

void close_reader(media_reader* reader) { delete reader; }

}  // namespace tapestamp::media
