// The Matroska writer of the FFmpeg module: libavformat's muxer writing to a descriptor
// tapestamp opened, through an I/O context of our own so that a failed write keeps its
// reason.
#include "modules/media_mkv.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

// Everything one Matroska file needs while it is written: the muxer's context, the I/O context
// with its buffer, one packet reused for every write, and the index of each stream, -1 while that
// stream does not exist. The descriptor is never closed here; the caller keeps it.
struct media_mkv {
  int fd = -1;
  int write_errno = 0;  // the reason the first failed write gave
  AVFormatContext* format = nullptr;
  AVPacket* packet = nullptr;
  int video = -1;
  // Up to two audio tracks; mkv_audio refuses a track whose index is still -1.
  int audio[2] = {-1, -1};
  int subtitle = -1;
  bool header_written = false;

  // The I/O buffer is freed before the I/O context because avio_context_free leaves the buffer to
  // its owner. Every exit of open_mkv and close_mkv ends here, so a half-built writer is freed as
  // well.
  ~media_mkv() {
    av_packet_free(&packet);
    if (format != nullptr) {
      if (format->pb != nullptr) {
        av_freep(&format->pb->buffer);
        avio_context_free(&format->pb);
      }
      avformat_free_context(format);
    }
  }
};

namespace tapestamp::media {
namespace {

// 64 KiB: the muxer gathers bytes in a buffer this size and hands them to write_out when it fills,
// flushes or seeks.
constexpr int io_buffer_size = 1 << 16;

// Writes the whole chunk, going on after short writes (65536 bytes written as 40000 then 25536)
// and retrying on EINTR. Only the first failure's errno is kept, EIO when write returns 0, so fail
// reports the write's own reason.
int write_out(void* opaque, std::uint8_t* buffer, int size) {
  auto* mkv = static_cast<media_mkv*>(opaque);
  const std::uint8_t* at = buffer;
  std::size_t left = static_cast<std::size_t>(size);
  while (left > 0) {
    const ssize_t written = ::write(mkv->fd, at, left);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      if (mkv->write_errno == 0) {
        mkv->write_errno = written < 0 ? errno : EIO;
      }
      return AVERROR(mkv->write_errno);
    }
    at += written;
    left -= static_cast<std::size_t>(written);
  }
  return size;
}

// The muxer seeks back to patch sizes and the cues, hence the seekable descriptor the header asks
// for. AVSEEK_SIZE is answered with fstat, and the AVSEEK_FORCE bit is masked off because lseek
// would not accept it.
std::int64_t seek_out(void* opaque, std::int64_t offset, int whence) {
  auto* mkv = static_cast<media_mkv*>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(mkv->fd, &st) == 0 ? st.st_size : AVERROR(errno);
  }
  const off_t at = ::lseek(mkv->fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

// Through "%s", so text is cut to fit and any '%' in it is printed as it is.
void put_message(char* message, std::size_t message_size, const char* text) {
  std::snprintf(message, message_size, "%s", text);
}

// The reason of a failed call: the write's own where one failed, else libavformat's.
int fail(const media_mkv* mkv, int error, char* message, std::size_t message_size) {
  if (mkv->write_errno != 0) {
    put_message(message, message_size, std::strerror(mkv->write_errno));
  } else {
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(error, text, sizeof text);
    put_message(message, message_size, text);
  }
  return -1;
}

// Every stream asks for a millisecond time base, so the times the calls receive go into the
// packets without scaling.
AVStream* new_stream(media_mkv* mkv, AVMediaType type, AVCodecID codec) {
  AVStream* stream = avformat_new_stream(mkv->format, nullptr);
  if (stream != nullptr) {
    stream->codecpar->codec_type = type;
    stream->codecpar->codec_id = codec;
    stream->time_base = AVRational{1, 1000};
  }
  return stream;
}

// The one packet is reused: unref clears what the last call left, and the data points at the
// caller's bytes without a reference, so nothing is copied or freed. Every packet is a key frame
// with dts equal to pts. The size must fit in an int.
int write_packet(media_mkv* mkv, int stream, std::int64_t start, std::int64_t duration,
                 const void* data, std::size_t size, char* message, std::size_t message_size) {
  AVPacket* packet = mkv->packet;
  av_packet_unref(packet);
  // The muxer only reads the bytes, and writes them before av_write_frame returns.
  packet->data = static_cast<std::uint8_t*>(const_cast<void*>(data));
  packet->size = static_cast<int>(size);
  packet->stream_index = stream;
  packet->pts = start;
  packet->dts = start;
  packet->duration = duration;
  packet->flags = AV_PKT_FLAG_KEY;
  const int result = av_write_frame(mkv->format, packet);
  // The borrowed pointer is cleared so the packet never keeps the caller's bytes past this call.
  packet->data = nullptr;
  packet->size = 0;
  return result < 0 ? fail(mkv, result, message, message_size) : 0;
}

// Builds the file in a fixed order: context, I/O, packet, streams, tags, then init and head. A
// failure at any step returns null, and the unique_ptr frees whatever was built.
media_mkv* open_mkv(int fd, const media_mkv_setup* setup, char* message, std::size_t message_size) {
  // The muxer warns on stderr, for instance of a cue stored after frames it began before;
  // like the container reader's lines, that is only for verbose runs. Errors still show.
  if (setup->verbose == 0) {
    // The log level belongs to the whole process, so this holds for every later libavformat call
    // too.
    av_log_set_level(AV_LOG_ERROR);
  }
  auto mkv = std::make_unique<media_mkv>();
  mkv->fd = fd;
  int result = avformat_alloc_output_context2(&mkv->format, nullptr, "matroska", nullptr);
  if (result < 0 || mkv->format == nullptr) {
    fail(mkv.get(), result, message, message_size);
    return nullptr;
  }
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(io_buffer_size));
  if (buffer != nullptr) {
    mkv->format->pb =
        avio_alloc_context(buffer, io_buffer_size, 1, mkv.get(), nullptr, write_out, seek_out);
  }
  mkv->packet = av_packet_alloc();
  if (mkv->format->pb == nullptr || mkv->packet == nullptr) {
    // Without pb nothing owns the buffer yet, so it is freed here; once pb exists, the destructor
    // frees it through pb->buffer.
    av_free(mkv->format->pb == nullptr ? buffer : nullptr);
    fail(mkv.get(), AVERROR(ENOMEM), message, message_size);
    return nullptr;
  }
  // Lets the muxer seek back to write sizes, the cues and the duration at the end.
  mkv->format->pb->seekable = AVIO_SEEKABLE_NORMAL;

  AVStream* video = new_stream(mkv.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_DVVIDEO);
  if (video == nullptr) {
    fail(mkv.get(), AVERROR(ENOMEM), message, message_size);
    return nullptr;
  }
  mkv->video = video->index;
  // DV pictures are 720 wide: 576 lines with 4:2:0 for 625/50, 480 lines with 4:1:1 for 525/60,
  // bottom field first.
  video->codecpar->width = 720;
  video->codecpar->height = setup->pal != 0 ? 576 : 480;
  video->codecpar->format = setup->pal != 0 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV411P;
  video->codecpar->field_order = AV_FIELD_BB;
  // The pixel shapes libavformat's own DV reader gives.
  video->codecpar->sample_aspect_ratio =
      setup->pal != 0 ? (setup->wide != 0 ? AVRational{64, 45} : AVRational{16, 15})
                      : (setup->wide != 0 ? AVRational{32, 27} : AVRational{8, 9});
  video->sample_aspect_ratio = video->codecpar->sample_aspect_ratio;
  // 30000/1001 is the 525/60 frame rate of about 29.97.
  video->avg_frame_rate = setup->pal != 0 ? AVRational{25, 1} : AVRational{30000, 1001};
  video->disposition = AV_DISPOSITION_DEFAULT;

  // At most two tracks, whatever audio_tracks says. Each is stereo 16-bit, so a block is 2
  // channels × 2 bytes = 4. Only the first is marked default.
  for (int track = 0; track < setup->audio_tracks && track < 2; ++track) {
    AVStream* audio = new_stream(mkv.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16LE);
    if (audio == nullptr) {
      fail(mkv.get(), AVERROR(ENOMEM), message, message_size);
      return nullptr;
    }
    mkv->audio[track] = audio->index;
    av_channel_layout_default(&audio->codecpar->ch_layout, 2);
    audio->codecpar->sample_rate = setup->sample_rate;
    audio->codecpar->bits_per_coded_sample = 16;
    audio->codecpar->block_align = 4;
    audio->disposition = track == 0 ? AV_DISPOSITION_DEFAULT : 0;
  }

  // The subtitle track exists even when no cue is ever written.
  AVStream* subtitle = new_stream(mkv.get(), AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP);
  if (subtitle == nullptr) {
    fail(mkv.get(), AVERROR(ENOMEM), message, message_size);
    return nullptr;
  }
  mkv->subtitle = subtitle->index;
  // Some track is marked default, so the muxer writes the flag of this one as off.
  subtitle->disposition = 0;
  av_dict_set(&subtitle->metadata, "title", setup->subtitle_title, 0);
  av_dict_set(&subtitle->metadata, "language", "und", 0);

  if (setup->date_recorded != nullptr) {
    av_dict_set(&mkv->format->metadata, "DATE_RECORDED", setup->date_recorded, 0);
  }
  // libavformat names itself as the encoder when it sets the muxer up; ours replaces that
  // before the head is written. As the writing application it goes into the segment's info.
  av_dict_set(&mkv->format->metadata, "encoding_tool", setup->encoder, 0);
  // The tool name goes in once more after init, so that it replaces the encoder tag the muxer set
  // during init.
  result = avformat_init_output(mkv->format, nullptr);
  if (result >= 0) {
    av_dict_set(&mkv->format->metadata, "encoder", setup->encoder, 0);
    result = avformat_write_header(mkv->format, nullptr);
  }
  if (result < 0) {
    fail(mkv.get(), result, message, message_size);
    return nullptr;
  }
  mkv->header_written = true;
  // The caller owns the writer from here on, and close_mkv frees it.
  return mkv.release();
}

int mkv_video(media_mkv* mkv, std::int64_t start, std::int64_t duration, const std::uint8_t* data,
              std::size_t size, char* message, std::size_t message_size) {
  return write_packet(mkv, mkv->video, start, duration, data, size, message, message_size);
}

int mkv_audio(media_mkv* mkv, int track, std::int64_t start, std::int64_t duration,
              const std::int16_t* samples, std::size_t frames, char* message,
              std::size_t message_size) {
  // Only tracks 0 and 1, and only those that open_mkv created.
  if (track < 0 || track > 1 || mkv->audio[track] < 0) {
    put_message(message, message_size, "no such audio track");
    return -1;
  }
  // Bytes are frames × 2 channels × 2 bytes: 1920 frames give 7680 bytes.
  return write_packet(mkv, mkv->audio[track], start, duration, samples,
                      frames * 2 * sizeof *samples, message, message_size);
}

int mkv_subtitle(media_mkv* mkv, std::int64_t start, std::int64_t duration, const char* text,
                 char* message, std::size_t message_size) {
  // strlen: the terminating null is not written.
  return write_packet(mkv, mkv->subtitle, start, duration, text, std::strlen(text), message,
                      message_size);
}

// The chapter is only stored in the context; nothing is written here. If the zeroed chapter or the
// grown array cannot be had, the chapter is freed and the list stays as it was. Ids count from 1:
// the first chapter gets 1.
int mkv_chapter(media_mkv* mkv, std::int64_t start, std::int64_t end, const char* title,
                char* message, std::size_t message_size) {
  AVFormatContext* format = mkv->format;
  auto chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
  void* grown = chapter == nullptr ? nullptr
                                   : av_realloc_array(format->chapters, format->nb_chapters + 1,
                                                      sizeof *format->chapters);
  if (grown == nullptr) {
    av_free(chapter);
    return fail(mkv, AVERROR(ENOMEM), message, message_size);
  }
  format->chapters = static_cast<AVChapter**>(grown);
  format->chapters[format->nb_chapters++] = chapter;
  chapter->id = format->nb_chapters;
  chapter->time_base = AVRational{1, 1000};
  chapter->start = start;
  chapter->end = end;
  av_dict_set(&chapter->metadata, "title", title, 0);
  return 0;
}

int close_mkv(media_mkv* mkv, char* message, std::size_t message_size) {
  // Taking ownership first frees the writer on every path, failing ones included.
  const std::unique_ptr<media_mkv> owned(mkv);
  int result = av_write_trailer(mkv->format);
  if (result >= 0) {
    avio_flush(mkv->format->pb);
    // Flushing makes a write failure still sitting in the buffer show in pb->error.
    result = mkv->format->pb->error;
  }
  // A recorded write errno fails the close even when the trailer call itself succeeded.
  return result < 0 || mkv->write_errno != 0 ? fail(mkv, result, message, message_size) : 0;
}

}  // namespace

// The order must match the members of media_mkv_calls.
const media_mkv_calls mkv_calls = {open_mkv,     mkv_video,   mkv_audio,
                                   mkv_subtitle, mkv_chapter, close_mkv};

}  // namespace tapestamp::media
