// The Matroska writer's part of the FFmpeg module's table: plain C types only. tapestamp decides
// what goes into the file and in which order; the module hands it to libavformat's muxer.
#ifndef TAPESTAMP_MODULES_MEDIA_MKV_HPP_
#define TAPESTAMP_MODULES_MEDIA_MKV_HPP_

#include <cstddef>
#include <cstdint>

extern "C" {

// What the file holds, fixed when it is created.
struct media_mkv_setup {
  int pal;                     // the video track is 625/50 (720x576, 25 fps), else 525/60
  int wide;                    // 16:9 pictures, else 4:3
  int audio_tracks;            // stereo PCM tracks: 0, 1, or 2 (4-channel 32 kHz sound)
  int sample_rate;             // of the audio tracks
  const char* subtitle_title;  // name of the SubRip track
  const char* date_recorded;   // the file's DATE_RECORDED tag; null for none
  const char* encoder;         // the file's ENCODER tag
  int verbose;                 // let libavformat's warnings through to stderr
};

struct media_mkv;

// Every call that fails fills `message` (a buffer of `message_size` bytes) with one line
// without its end of line, and returns null or -1. Times are milliseconds.
struct media_mkv_calls {
  // Starts a Matroska file on `fd`, which must be open for writing and seekable, and writes
  // its head. The module writes only through `fd` and leaves it open.
  media_mkv* (*open_mkv)(int fd, const media_mkv_setup* setup, char* message,
                         std::size_t message_size);
  // A DV frame, its bytes as they are.
  int (*mkv_video)(media_mkv* mkv, std::int64_t start, std::int64_t duration,
                   const std::uint8_t* data, std::size_t size, char* message,
                   std::size_t message_size);
  // Sound of audio track `track`: `frames` stereo samples, interleaved, 16 bits.
  int (*mkv_audio)(media_mkv* mkv, int track, std::int64_t start, std::int64_t duration,
                   const std::int16_t* samples, std::size_t frames, char* message,
                   std::size_t message_size);
  // A cue of the subtitle track; `text` its lines joined by line feeds.
  int (*mkv_subtitle)(media_mkv* mkv, std::int64_t start, std::int64_t duration, const char* text,
                      char* message, std::size_t message_size);
  // A chapter, written with the file's end.
  int (*mkv_chapter)(media_mkv* mkv, std::int64_t start, std::int64_t end, const char* title,
                     char* message, std::size_t message_size);
  // Writes the file's end (cues, chapters, duration) and frees `mkv` in every case; 0 or -1.
  int (*close_mkv)(media_mkv* mkv, char* message, std::size_t message_size);
};

}  // extern "C"

namespace tapestamp::media {

// The writer's calls, for the module's table.
extern const media_mkv_calls mkv_calls;

}  // namespace tapestamp::media

#endif  // TAPESTAMP_MODULES_MEDIA_MKV_HPP_
