// Runs of frames that show the same recording-time text: the subtitle cues of a run, as the
// subtitle files and the Matroska file's subtitle track both take them.
#ifndef TAPESTAMP_REPORTS_SUBTITLES_SUBTITLE_RUNS_HPP_
#define TAPESTAMP_REPORTS_SUBTITLES_SUBTITLE_RUNS_HPP_

#include <cstdint>
#include <ctime>
#include <string>

#include "stream/frame/frame_facts.hpp"

namespace tapestamp {

// A run of frames with one text.
struct subtitle_run {
  char caption[128] = "";  // as strftime gave it, `|` marking a line break; empty: none
  int first_frame = 0;     // first and last frame, numbered within their stream
  int last_frame = 0;
  std::int64_t start_ticks = 0;  // the run's time at the first frame
  std::int64_t end_ticks = 0;    // the run's time after the last frame
};

class subtitle_runs {
 public:
  // `time_format`: strftime format of the text (borrowed); `boundary`: frames recorded after
  // it get no text, year 0 meaning no boundary.
  subtitle_runs(const char* time_format, const std::tm& boundary)
      : time_format_(time_format), boundary_(boundary) {}

  // Takes frame `frame` of its stream, whose facts are `facts`. When the frame's text ends
  // the run pending, that run is copied to `ended` and true returned.
  bool take(int frame, const frame_facts& facts, subtitle_run& ended);

  // Ends the run pending: true with it copied to `ended` when one was pending.
  bool end(subtitle_run& ended);

  // The run being extended; its caption is empty when there is none.
  const subtitle_run& pending() const { return pending_; }

 private:
  // The text of a frame into `text`, empty when the frame has no date, lies after the
  // boundary, or its text does not fit.
  void frame_text(const frame_facts& facts, char (&text)[sizeof subtitle_run::caption]);

  const char* time_format_;
  std::tm boundary_;
  subtitle_run pending_;
  // The text of the last recorded time formatted, taken again while that time stays.
  struct {
    bool valid = false;
    int fields[6] = {};
    char text[sizeof subtitle_run::caption] = {};
  } last_;
};

// The lines of `caption` as SubRip shows them (split at `|` and at any CR or LF, empty lines
// left out, joined by LF) appended to `out`. False when no line is left: such a cue shows
// nothing and is not written.
bool append_srt_lines(std::string& out, const char* caption);

}  // namespace tapestamp

#endif  // TAPESTAMP_REPORTS_SUBTITLES_SUBTITLE_RUNS_HPP_
