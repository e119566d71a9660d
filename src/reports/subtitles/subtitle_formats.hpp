// The file formats the subtitle handler writes: one record per format with the functions
// that write the file's header and its cues. The handler decides what a cue is; the format
// only decides how it looks.
#ifndef TAPESTAMP_REPORTS_SUBTITLES_SUBTITLE_FORMATS_HPP_
#define TAPESTAMP_REPORTS_SUBTITLES_SUBTITLE_FORMATS_HPP_

#include <cstddef>
#include <cstdint>
#include <string>

#include "stream/outputs/output_file.hpp"

namespace tapestamp {

// One subtitle ready to be written.
struct subtitle_cue {
  const char* text;  // as strftime gave it; `|` marks a line break
  int first_frame;   // first and last frame, numbered within the stream
  int last_frame;
  std::int64_t start_ticks;  // the run's time at the first frame, in 1/30000 s
  std::int64_t end_ticks;    // the run's time after the last frame
  unsigned number;           // the cue's number in the run, from 1
};

struct subtitle_format {
  const char* name;
  // Writes what comes before the first cue; null when the format has nothing there.
  void (*write_header)(output_file& output);
  // Writes the cue; returns false when it has nothing to show and was left out.
  bool (*write_cue)(output_file& output, const subtitle_cue& cue);
  // Frame-numbered formats let a cue still pending when its stream failed go on in the next
  // stream and write it at the end of the run; timed ones end it with its stream.
  bool carried_across_streams;
};

// Indexed by handler_context::format; the first is the default.
extern const subtitle_format subtitle_formats[];
extern const std::size_t subtitle_format_count;

// What a WebVTT file starts with.
inline constexpr const char vtt_head[] = "WEBVTT\n\n";

// Appends a WebVTT cue: `identifier` (may be empty), the times from `start_ticks` to
// `end_ticks` (1/30000 s), the lines of `text` (split at `|` or a line break, with the
// characters that would start markup written as entities), an empty line. Returns false,
// appending nothing, when the text has no line to show.
bool append_vtt_cue(std::string& out, const std::string& identifier, std::int64_t start_ticks,
                    std::int64_t end_ticks, const char* text);

}  // namespace tapestamp

#endif  // TAPESTAMP_REPORTS_SUBTITLES_SUBTITLE_FORMATS_HPP_
