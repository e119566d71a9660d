// The Matroska file of a run (--mkv): every frame's video and sound as they are, the
// recording-time subtitles and the recordings as chapters, written in the same pass as every
// other output.
#ifndef TAPESTAMP_REPORTS_RECORDINGS_MKV_WRITER_HPP_
#define TAPESTAMP_REPORTS_RECORDINGS_MKV_WRITER_HPP_

#include <libdv/dv.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "reports/recordings/recording_entry.hpp"
#include "reports/subtitles/subtitle_runs.hpp"
#include "stream/frame/frame_facts.hpp"
#include "stream/frame_reader.hpp"
#include "stream/outputs/mkv_muxer.hpp"
#include "stream/outputs/output_file.hpp"
#include "stream/run_state.hpp"

namespace tapestamp {

// The run keeps it as the handler's state.
class mkv_writer : public report_state {
 public:
  // Writes to `fd` (borrowed; the descriptor of `file`, open for writing and seekable), named
  // `name` in messages; a failure to write it is taken down in `file`. The subtitles take
  // `time_format` and `boundary` as the subtitle files do.
  mkv_writer(const char* name, output_file& file, int fd, const char* time_format,
             const std::tm& boundary);

  // A frame of the run: `decoder` has parsed its header, `bytes` are its bytes, `facts` what
  // the reader worked out, `input` the name of its input.
  void frame(int frame, dv_decoder_t* decoder, const std::uint8_t* bytes, const frame_facts& facts,
             const char* input);
  // The end of a stream, however it ended: the cue pending and the recording end with it.
  void stream_closed();
  // The end of the run: writes the file's end. False when the file could not be written
  // (reported once, and taken down as the output's failure).
  bool finish();

 private:
  // A frame's video and sound waiting for the subtitle cue that starts at or before it.
  struct queued_frame {
    std::int64_t start = 0;  // milliseconds
    std::int64_t duration = 0;
    std::vector<std::uint8_t> video;
    std::vector<std::int16_t> audio[2];  // stereo, interleaved; empty: none for this frame
  };

  void open(dv_decoder_t* decoder, const std::uint8_t* bytes, const frame_facts* facts);
  void queue(dv_decoder_t* decoder, const std::uint8_t* bytes, const frame_facts& facts);
  void write_front();
  void release(std::int64_t before);
  void release_ready();
  void write_cue(const subtitle_run& run);
  void end_chapter();
  void check(bool written);
  void fail(const std::string& reason);

  const char* name_;
  output_file& file_;
  int fd_;
  subtitle_runs runs_;
  std::unique_ptr<mkv_muxer> muxer_;
  bool opened_ = false;  // the file's head was tried
  bool failed_ = false;  // a failure was reported; nothing more is written
  bool pal_ = true;      // the video track's system
  bool warned_system_ = false;
  int audio_tracks_ = 0;
  int sample_rate_ = 0;

  std::deque<queued_frame> queue_;
  std::size_t queued_bytes_ = 0;
  std::vector<queued_frame> spare_;  // written frames whose buffers are used again

  bool chapter_open_ = false;
  recording_entry chapter_;  // the recording being written
};

// Drives the mkv_writer that is its state (context->state). Always returns 1: a file that
// cannot be written is reported once, taken down as the output's failure (context->output)
// and the other outputs go on. Its events:
int mkv_handler(int frame, dv_decoder_t* decoder, const std::uint8_t* bytes,
                const handler_context* context);
extern const report_events mkv_events;

}  // namespace tapestamp

#endif  // TAPESTAMP_REPORTS_RECORDINGS_MKV_WRITER_HPP_
