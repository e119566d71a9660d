// The split writer: one part of a container input in a file of the same kind, written by
// libavformat's muxer with the video stream and the audio streams copied, and the input's time
// code made anew for the part.
extern "C" {
#include <libavcodec/dv_profile.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/timecode.h>
}

#include <cstdio>
#include <string>
#include <vector>

#include "modules/media_parts.hpp"

// A part being written: the muxer, and for every input stream its output stream (-1: not
// copied) and the time, in the input stream's time base, that becomes the part's 0.
struct media_split {
  AVFormatContext* output = nullptr;
  std::vector<int> to_output;
  std::vector<std::int64_t> start;
  std::vector<bool> seen;      // a packet of the stream is written
  bool started = false;        // the first video packet is written
  bool opened = false;         // the file is open
  bool header = false;         // the header is written
  std::int64_t video_end = 0;  // end of the last video packet written, in AV_TIME_BASE units

  ~media_split() {
    if (output != nullptr) {
      if (opened) {
        avio_closep(&output->pb);
      }
      avformat_free_context(output);
    }
  }
};

namespace tapestamp::media {
namespace {

constexpr int pal_frame = 144000;

// libavutil's AV_TIME_BASE_Q, without the C compound literal.
constexpr AVRational microseconds = {1, AV_TIME_BASE};

const char* muxer_name(int kind) {
  switch (kind) {
    case media_avi:
      return "avi";
    case media_quicktime:
      return "mov";
    default:
      return "matroska";
  }
}

// The frame rate of DV video, which its system sets: a frame's size tells it.
AVRational dv_frame_rate(const AVPacket& frame) {
  return frame.size == pal_frame ? AVRational{25, 1} : AVRational{30000, 1001};
}

void set_error(char* message, std::size_t message_size, const char* what, int code) {
  char reason[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, reason, sizeof reason);
  set_message(message, message_size, (std::string(what) + ": " + reason).c_str());
}

// The packet's time in its stream's time base: its presentation time, else its decoding time.
std::int64_t packet_time(const AVPacket& packet) {
  return packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
}

// Writes a copy of `packet` (a packet of the reader's input) into the part, its times moved so
// that the part starts at 0. Returns 0 or an AVERROR code.
int write_shifted(media_split& split, const media_reader& reader, const AVPacket& packet) {
  const int out = split.to_output[static_cast<std::size_t>(packet.stream_index)];
  if (out < 0) {
    return 0;
  }
  packet_ptr copy(av_packet_clone(&packet));
  if (!copy) {
    return AVERROR(ENOMEM);
  }
  const auto index = static_cast<std::size_t>(packet.stream_index);
  const AVStream* in_stream = reader.format->streams[packet.stream_index];
  if (!split.seen[index]) {
    // A stream whose first packet starts a little after the part's first frame (times
    // rounded to the container's ticks) starts at 0 too; a longer gap stays in the part.
    split.seen[index] = true;
    const std::int64_t time = packet_time(packet);
    const std::int64_t frame =
        av_rescale_q(reader.packet->duration, reader.format->streams[reader.video]->time_base,
                     in_stream->time_base);
    if (time != AV_NOPTS_VALUE && time > split.start[index] && time - split.start[index] < frame) {
      split.start[index] = time;
    }
  }
  const std::int64_t start = split.start[index];
  if (copy->pts != AV_NOPTS_VALUE) {
    copy->pts -= start;
  }
  if (copy->dts != AV_NOPTS_VALUE) {
    copy->dts -= start;
  }
  copy->pos = -1;
  const AVStream* out_stream = split.output->streams[out];
  av_packet_rescale_ts(copy.get(), in_stream->time_base, out_stream->time_base);
  copy->stream_index = out;
  return av_interleaved_write_frame(split.output, copy.get());
}

// Writes the other streams' packets read so far that start before the part's last frame
// ends: they belong to it. Those that start before the part are left out (frames no part
// took). Returns 0, or -1 after filling `message`.
int write_others(media_split& split, media_reader& reader, char* message,
                 std::size_t message_size) {
  while (!reader.others.empty()) {
    const AVPacket& other = *reader.others.front();
    const std::int64_t time = packet_time(other);
    if (time != AV_NOPTS_VALUE &&
        av_rescale_q(time, reader.format->streams[other.stream_index]->time_base, microseconds) >=
            split.video_end) {
      break;
    }
    int result = 0;
    if (time == AV_NOPTS_VALUE ||
        time >= split.start[static_cast<std::size_t>(other.stream_index)]) {
      result = write_shifted(split, reader, other);
    }
    reader.others.pop_front();
    if (result < 0) {
      set_error(message, message_size, split.output->url, result);
      return -1;
    }
  }
  return 0;
}

// The time code the input carries: its timecode tag (AVI, Matroska), or the start of its time
// code track, which the QuickTime demuxer gives as the tag of that track and of its video;
// null when it carries none.
const char* input_time_code(const AVFormatContext& input) {
  const AVDictionaryEntry* tag = av_dict_get(input.metadata, "timecode", nullptr, 0);
  for (unsigned i = 0; tag == nullptr && i < input.nb_streams; ++i) {
    tag = av_dict_get(input.streams[i]->metadata, "timecode", nullptr, 0);
  }
  return tag != nullptr ? tag->value : nullptr;
}

// The input's time code `start` (that of its first frame) advanced to the frame the reader gave
// last, as its time code track counts; "" when `start` is no time code.
std::string advanced_time_code(const media_reader& reader, const char* start) {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int frames = 0;
  char separator = 0;
  if (std::sscanf(start, "%d:%d:%d%c%d", &hours, &minutes, &seconds, &separator, &frames) != 5 ||
      hours < 0 || minutes < 0 || seconds < 0 || frames < 0) {
    return {};
  }
  const AVPacket& frame = *reader.packet;
  const AVRational rate = dv_frame_rate(frame);
  // ';' or '.' before the frames: they count drop-frame, as libavutil reads it.
  const int flags = AV_TIMECODE_FLAG_24HOURSMAX |
                    (separator == ';' || separator == '.' ? AV_TIMECODE_FLAG_DROPFRAME : 0);
  AVTimecode code{};
  if (av_timecode_init_from_components(&code, rate, flags, hours, minutes, seconds, frames,
                                       nullptr) < 0) {
    return {};
  }
  const AVStream* video = reader.format->streams[reader.video];
  std::int64_t at = packet_time(frame);
  at =
      at == AV_NOPTS_VALUE ? 0 : at - (video->start_time != AV_NOPTS_VALUE ? video->start_time : 0);
  const std::int64_t count = av_rescale_q(at, video->time_base, av_inv_q(rate));
  char text[AV_TIMECODE_STR_SIZE] = {};
  av_timecode_make_string(&code, text, static_cast<int>(count));
  return text;
}

}  // namespace

const char* split_extension(media_reader* reader) {
  switch (reader->kind) {
    case media_avi:
      return ".avi";
    case media_quicktime:
      return ".mov";
    default:
      return ".mkv";
  }
}

media_split* open_split(media_reader* reader, const char* path, const char* time_code,
                        char* message, std::size_t message_size) {
  auto split = std::make_unique<media_split>();
  int result =
      avformat_alloc_output_context2(&split->output, nullptr, muxer_name(reader->kind), path);
  if (result < 0 || split->output == nullptr) {
    set_error(message, message_size, path, result < 0 ? result : AVERROR(ENOMEM));
    return nullptr;
  }
  const AVFormatContext& input = *reader->format;
  split->to_output.assign(input.nb_streams, -1);
  split->start.assign(input.nb_streams, 0);
  split->seen.assign(input.nb_streams, false);
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    AVStream* in_stream = input.streams[i];
    const bool video = static_cast<int>(i) == reader->video;
    if (!video && in_stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
      continue;
    }
    AVStream* out_stream = avformat_new_stream(split->output, nullptr);
    if (out_stream == nullptr) {
      set_error(message, message_size, path, AVERROR(ENOMEM));
      return nullptr;
    }
    result = avcodec_parameters_copy(out_stream->codecpar, in_stream->codecpar);
    if (result < 0) {
      set_error(message, message_size, path, result);
      return nullptr;
    }
    out_stream->codecpar->codec_tag = 0;
    // AVI type 1 names no picture size (its DV demuxer learns it by decoding); a 25 Mb/s
    // frame's size tells it.
    if (video && (out_stream->codecpar->width == 0 || out_stream->codecpar->height == 0)) {
      out_stream->codecpar->width = 720;
      out_stream->codecpar->height = reader->packet->size == pal_frame ? 576 : 480;
    }
    out_stream->time_base = in_stream->time_base;
    if (video && out_stream->codecpar->format == AV_PIX_FMT_NONE) {
      // The QuickTime muxer names DV video by its chroma layout, 'dvcp' for 625/50 DV and
      // 'dvpp' for 625/50 DVCPRO, and takes DVCPRO when it is not told: the frame's header
      // tells it, as FFmpeg's DV reader finds it.
      const AVDVProfile* profile = av_dv_frame_profile(nullptr, reader->packet->data,
                                                       static_cast<unsigned>(reader->packet->size));
      if (profile != nullptr) {
        out_stream->codecpar->format = profile->pix_fmt;
      }
    }
    if (video && reader->kind == media_quicktime) {
      // The QuickTime muxer counts its time code track's frames at this rate.
      out_stream->avg_frame_rate = dv_frame_rate(*reader->packet);
    }
    split->to_output[i] = out_stream->index;
  }
  // The input's time code track or tag is made anew: the muxer writes it from the part's
  // timecode tag (QuickTime a time code track of its video, as for a DV input).
  if (const char* input_code = input_time_code(input); input_code != nullptr) {
    const std::string code =
        time_code != nullptr ? std::string(time_code) : advanced_time_code(*reader, input_code);
    if (!code.empty() && av_dict_set(&split->output->metadata, "timecode", code.c_str(), 0) < 0) {
      set_error(message, message_size, path, AVERROR(ENOMEM));
      return nullptr;
    }
  }
  result = avio_open(&split->output->pb, path, AVIO_FLAG_WRITE);
  if (result < 0) {
    set_error(message, message_size, path, result);
    return nullptr;
  }
  split->opened = true;
  return split.release();
}

int split_packet(media_split* split, media_reader* reader, char* message,
                 std::size_t message_size) {
  const AVPacket& video = *reader->packet;
  const AVStream* video_stream = reader->format->streams[reader->video];
  if (!split->started) {
    // The part starts at its first frame: every stream's time there becomes 0.
    const std::int64_t at = packet_time(video);
    for (unsigned i = 0; i < reader->format->nb_streams; ++i) {
      split->start[i] = at == AV_NOPTS_VALUE ? 0
                                             : av_rescale_q(at, video_stream->time_base,
                                                            reader->format->streams[i]->time_base);
    }
    const int result = avformat_write_header(split->output, nullptr);
    if (result < 0) {
      set_error(message, message_size, split->output->url, result);
      return -1;
    }
    split->header = true;
    split->started = true;
  }
  int result = write_shifted(*split, *reader, video);
  if (result < 0) {
    set_error(message, message_size, split->output->url, result);
    return -1;
  }
  const std::int64_t time = packet_time(video);
  if (time != AV_NOPTS_VALUE) {
    split->video_end = av_rescale_q(time + video.duration, video_stream->time_base, microseconds);
  }
  return write_others(*split, *reader, message, message_size);
}

int close_split(media_split* split, media_reader* reader, char* message, std::size_t message_size) {
  const std::unique_ptr<media_split> owned(split);
  if (!split->header) {
    return 0;
  }
  // The other streams' packets of the last frame may follow it in the input: they have been
  // read by now, up to the next frame or the end.
  if (write_others(*split, *reader, message, message_size) != 0) {
    return -1;
  }
  int result = av_write_trailer(split->output);
  if (result < 0) {
    set_error(message, message_size, split->output->url, result);
    return -1;
  }
  result = avio_closep(&split->output->pb);
  split->opened = false;
  if (result < 0) {
    set_error(message, message_size, split->output->url, result);
    return -1;
  }
  return 0;
}

}  // namespace tapestamp::media
