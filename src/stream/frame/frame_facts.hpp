// What the reader knows of the frame it hands to the chain, worked out once per frame so that
// every output agrees: its recorded time, its time within the stream and the run, and whether
// it starts a new recording; and what it knows of the stream being read.
#ifndef TAPESTAMP_STREAM_FRAME_FRAME_FACTS_HPP_
#define TAPESTAMP_STREAM_FRAME_FRAME_FACTS_HPP_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "stream/frame/frame_health.hpp"

namespace tapestamp {

// Time within a stream counts in units of 1/30000 s: a 625/50 frame lasts 1200 of them, a
// 525/60 frame 1001.
inline constexpr std::int64_t ticks_per_second = 30000;
inline constexpr std::int64_t ticks_625_50 = 1200;
inline constexpr std::int64_t ticks_525_60 = 1001;

enum class recording_reason {
  none,
  stream_start,
  system_change,
  rec_start,
  time_jump,
  date_appears
};

// "stream-start", "system-change", "rec-start", "time-jump", "date-appears"; "" for none.
const char* reason_name(recording_reason reason);

// A frame's time code against the last one of its recording: the deck paused (the same value
// again) or the count broke (a value other than the one the frames between lead to).
enum class timecode_finding : std::uint8_t { none, repeat, jump };

// "none", "repeat", "jump".
const char* finding_name(timecode_finding finding);

struct frame_facts {
  std::uint64_t frame = 0;          // number in its stream, from 0
  bool pal = false;                 // 625/50, else 525/60
  std::size_t size = 0;             // bytes of the frame
  std::int64_t stream_ticks = 0;    // start of the frame within its stream
  std::int64_t duration_ticks = 0;  // how long the frame lasts: 1200 for 625/50, 1001 for 525/60
  std::int64_t run_ticks = 0;       // start of the frame, the run's inputs played one after another
  bool dated = false;               // the frame has a recorded time
  std::tm recorded{};               // that time with the clock offset added (when dated)
  std::tm frame_recorded{};         // that time as the frame holds it (when dated)
  recording_reason starts = recording_reason::none;  // the frame starts a recording
  unsigned recording = 0;  // number of the frame's recording in the run, from 1
  time_code timecode;      // the frame's time code, as the deck shows it
  // The time code against the last one of the recording; none for the first frame of a
  // recording and for a frame without time code.
  timecode_finding timecode_check = timecode_finding::none;
  // The frame's damage and playback speed, read only when a handler of the run asks for them
  // (the run's `wants_health`): reading them touches every block of the frame.
  frame_health health;
};

// The parts of a container input, each a file of the same kind written by the FFmpeg module
// (split files). The frame being handed out and the other streams' packets of its time go
// into the part that is open.
class container_parts {
 public:
  // ".avi", ".mov" or ".mkv".
  virtual const char* extension() const = 0;
  // Starts the part at `path` (an empty file) with the frame being handed out, whose time
  // code (format_time_code) is `time_code`, null when it has none. Returns false after
  // reporting an error.
  virtual bool open(const char* path, const char* time_code) = 0;
  // Writes the frame being handed out into the open part. Returns false after reporting.
  virtual bool write_frame() = 0;
  // Finishes the open part, if any. Returns false after reporting an error.
  virtual bool close() = 0;

 protected:
  ~container_parts() = default;
};

// Why an input gave no more frames than it did, when the reason is its own: what the summary
// tells of it. The readers set it where they report the failure.
enum class stream_failure : std::uint8_t {
  none,
  unopened,     // it could not be opened or looked at (`error` says why)
  read_error,   // reading it failed (`error` says why)
  not_dv,       // its data is not DV
  bad_head,     // a container whose head cannot be read
  other_codec,  // a container without a DV video stream
  no_module,    // a container, and the module that reads containers cannot be loaded
  cut,          // it ends inside a frame
};

struct stream_facts {
  const char* name = "-";                // the input's name, "-" for standard input
  const char* label = "stdin";           // the input as messages name it
  int fd = -1;                           // the input's descriptor
  bool seekable = false;                 // frames are at known offsets of a regular file
  off_t offset = 0;                      // when seekable: the current frame's offset in the file
  std::int64_t ticks = 0;                // time after the last frame handed out, within the stream
  std::int64_t run_ticks_start = 0;      // the run's time at which the stream starts
  container_parts* container = nullptr;  // a container input's parts; null for raw DV
  unsigned number = 1;                   // the input's number in the run, from 1
  unsigned inputs = 1;                   // how many inputs the run has
  int kind = 0;                          // its container's kind (a media kind), 0 for raw DV
  std::int64_t size = -1;                // its bytes from where reading starts; -1: unknown
  std::int64_t bytes_read = 0;           // its bytes up to the end of the last frame handed out
  stream_failure failure = stream_failure::none;
  int error = 0;  // the errno of an unopened input or a failed read
};

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_FRAME_FRAME_FACTS_HPP_
