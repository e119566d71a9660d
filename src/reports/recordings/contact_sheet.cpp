// The page is one flex container whose items are placed by their `order`, not by where they
// stand in the document: the summary at the top is written last, when the run is over and
// what it tells is known, and the strip along the tape is made of one stretch per recording,
// each written beside its figure with a flex-grow of its length. Nothing of a recording is
// kept once its figure is written.
#include "reports/recordings/contact_sheet.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "reports/text_escape.hpp"
#include "reports/time_text.hpp"
#include "stream/outputs/output_file.hpp"

namespace tapestamp {
namespace {

// The width of every picture; its height follows the frame's display aspect.
constexpr int picture_width = 320;
// Recordings whose pictures are still being made, at most, before reading waits for them.
constexpr std::size_t waiting_most = 2;

// The `order` values put the summary first (0), the stretches next (1), the `strip-end` rule after
// them (2) and the figures last (3). The rule is written here, before any stretch, yet shows below
// the strip, and its 100% basis breaks the line there. Each stretch has a zero basis and grows by
// its recording's length in seconds, so its width is its share of the time written.
constexpr const char* page_head =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Contact sheet</title>\n"
    "<style>\n"
    "body { margin: 1em; font: 14px/1.35 sans-serif; color: #111; background: #fff; }\n"
    ".sheet { display: flex; flex-wrap: wrap; align-items: flex-start; }\n"
    ".summary { order: 0; flex: 0 0 100%; }\n"
    ".summary h1 { font-size: 1.4em; margin: 0 0 0.3em; }\n"
    ".summary dl { display: grid; grid-template-columns: max-content auto; gap: 0.1em 1em;"
    " margin: 0 0 0.6em; }\n"
    ".summary dt { font-weight: bold; }\n"
    ".summary dd { margin: 0; overflow-wrap: anywhere; }\n"
    ".stretch { order: 1; flex-basis: 0; min-width: 2px; height: 1.4em; box-sizing: border-box;"
    " border-right: 1px solid #fff; print-color-adjust: exact; -webkit-print-color-adjust:"
    " exact; position: relative; }\n"
    ".stretch .damage { position: absolute; top: 0; bottom: 0; min-width: 2px;"
    " background: #e53e3e; }\n"
    ".stretch.dated { background: #2b6cb0; }\n"
    ".stretch.undated { background: repeating-linear-gradient(45deg, #bbb 0 4px, #e2e2e2 4px"
    " 8px); }\n"
    ".strip-end { order: 2; flex: 0 0 100%; height: 0; margin: 0 0 1em; border: 0; }\n"
    "figure { order: 3; flex: 0 0 auto; width: 320px; max-width: 100%; margin: 0 12px 16px 0;"
    " break-inside: avoid; }\n"
    "figure img, figure .no-picture { display: block; width: 100%; height: auto;"
    " background: #ddd; }\n"
    "figure .no-picture { aspect-ratio: 4 / 3; display: flex; align-items: center;"
    " justify-content: center; color: #555; }\n"
    "figcaption { font-size: 0.9em; margin-top: 0.3em; overflow-wrap: anywhere; }\n"
    "figcaption .number { font-weight: bold; }\n"
    "figcaption .health.damaged, .summary .health.damaged { color: #b91c1c; }\n"
    "figure .plot { display: block; width: 100%; height: 48px; margin-top: 0.3em;"
    " background: #f2f2f2; }\n"
    ".plot .video { fill: #c53030; }\n"
    ".plot .audio { fill: #dd6b20; }\n"
    ".plot .axis { stroke: #888; stroke-width: 1px; vector-effect: non-scaling-stroke; }\n"
    "@media (max-width: 600px) {\n"
    "  body { margin: 0.5em; }\n"
    "  figure { width: 100%; margin-right: 0; }\n"
    "}\n"
    "@media print {\n"
    "  @page { margin: 10mm; }\n"
    "  body { margin: 0; font-size: 8pt; }\n"
    "  figure { width: 31%; margin: 0 2% 3mm 0; }\n"
    "}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<main class=\"sheet\">\n"
    "<hr class=\"strip-end\">\n";

// Closes the container and the page; only end_run writes it, after the summary.
constexpr const char* page_tail = "</main>\n</body>\n</html>\n";

// The time a recording lasts or the run's total: "H:MM:SS.mmm".
std::string duration_text(std::int64_t ticks) {
  std::string out;
  append_clock_time(out, ticks, ticks_per_second / 1000, 3, '.', 1);
  return out;
}

std::string recorded_span(const recording_entry& entry) {
  // An undated recording shows its chapter title instead of a date range.
  if (!entry.dated) {
    return chapter_title(entry);
  }
  return recorded_text(entry.first_recorded, ' ') + " to " +
         recorded_text(entry.last_recorded, ' ');
}

// Where the recording is on the tape, as the camcorder's display counts it.
std::string timecode_span(const recording_entry& entry) {
  // Only the first time code is tested: if it is missing, the span reads "no time code" whatever
  // the last one holds.
  if (!entry.first_timecode.present) {
    return "no time code";
  }
  return "time code " + timecode_text(entry.first_timecode) + " to " +
         timecode_text(entry.last_timecode);
}

// Copies a frame into a picture job's buffer, with the bytes after it that the decoder may
// read.
void take_frame(std::vector<std::uint8_t>& buffer, const std::uint8_t* bytes, std::size_t size) {
  // `assign` reuses a buffer's room when there is enough, and `resize` then appends the padding as
  // zero bytes.
  buffer.assign(bytes, bytes + size);
  buffer.resize(size + picture_frame_padding);
}

// An input's name as the page shows it.
std::string input_text(const char* input) {
  std::string out;
  // A null name and "-" both show as "standard input"; any other name is escaped for XML.
  append_xml_text(out,
                  input != nullptr && std::string_view(input) != "-" ? input : "standard input");
  return out;
}

// Damage the figure plots and the strip marks: concealed video, audio errors, dropouts.
bool damaged(const health_counts& counts) {
  return counts.video_concealed > 0 || counts.audio_error_count() > 0 || counts.dropouts > 0;
}

// A percentage with two decimals of `part` of `whole` (not 0).
std::string percent(std::uint64_t part, std::uint64_t whole) {
  // Truncates to hundredths; for example, part 1 of whole 3 gives 3333 hundredths, so "33.33%".
  const std::uint64_t hundredths = part * 10000 / whole;
  std::string out;
  append_format(out, "%llu.%02llu%%", static_cast<unsigned long long>(hundredths / 100),
                static_cast<unsigned long long>(hundredths % 100));
  return out;
}

// The stretch's marks where its damaged frames are: one for each run of damaged columns,
// placed by the frames it covers.
std::string damage_marks(const damage_plot& plot) {
  // Neighbouring damaged columns merge into one mark. With 4 frames per column, 10 frames and
  // columns 1 and 2 damaged, `c` stops at 3. That gives from 4 and to min(12, 10) = 10, so "left:
  // 40.00%; width: 60.00%".
  std::string out;
  const std::size_t used = plot.used();
  const std::uint64_t frames = plot.frames();
  for (std::size_t c = 0; c < used;) {
    if (plot.video(c) == 0 && plot.audio(c) == 0) {
      ++c;
      continue;
    }
    const std::size_t first = c;
    while (c < used && (plot.video(c) != 0 || plot.audio(c) != 0)) {
      ++c;
    }
    const std::uint64_t from = first * plot.frames_per_column();
    // The last column may be only partly filled, so the end is capped at the frame count.
    const std::uint64_t to = std::min<std::uint64_t>(c * plot.frames_per_column(), frames);
    out += "<i class=\"damage\" style=\"left: " + percent(from, frames) +
           "; width: " + percent(to - from, frames) + "\"></i>";
  }
  return out;
}

// The height of a bar of `share` (in 1/10000) in tenths of the plot's 19 units, at least
// three units, so that a single damaged block catches the eye.
std::string bar_height(unsigned share) {
  // Bars grow from the axis at y 20 of a 40-unit box, so a full share is 190 tenths (19 units) and
  // leaves a unit spare. A share of half of `whole` gives 95 tenths, written as "9.5"; any smaller
  // result is raised to 30, which is "3.0".
  const unsigned tenths = std::max(30u, share * 190u / damage_plot::whole);
  return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10);
}

// The plot of a recording with damage: a column per bin of frames, the concealed video
// blocks of its worst frame upwards from the middle line and its audio error blocks
// downwards, stretched over the figure's width.
std::string damage_svg(const damage_plot& plot, const recording_entry& entry) {
  // The view box is one unit per used column and 40 high; `preserveAspectRatio="none"` stretches
  // it to the figure's width and the 48px height.
  const std::size_t used = plot.used();
  std::string out;
  append_format(out,
                "<svg class=\"plot\" viewBox=\"0 0 %zu 40\" preserveAspectRatio=\"none\" "
                "role=\"img\" aria-label=\"Damage of frames %llu to %llu: concealed video "
                "blocks up, audio error blocks down\"><title>Damage of frames %llu to %llu: "
                "concealed video blocks up, audio error blocks down</title>",
                used, static_cast<unsigned long long>(entry.first_frame),
                static_cast<unsigned long long>(entry.last_frame),
                static_cast<unsigned long long>(entry.first_frame),
                static_cast<unsigned long long>(entry.last_frame));
  std::string video;
  std::string audio;
  // Each damaged column is a rectangle one unit wide: video goes up from y 20 (`v-h`) and audio
  // goes down (`v h`). All rectangles of a kind share one path.
  for (std::size_t c = 0; c < used; ++c) {
    if (plot.video(c) != 0) {
      const std::string h = bar_height(plot.video(c));
      video += 'M' + std::to_string(c) + " 20v-" + h + "h1v" + h + 'z';
    }
    if (plot.audio(c) != 0) {
      const std::string h = bar_height(plot.audio(c));
      audio += 'M' + std::to_string(c) + " 20v" + h + "h1v-" + h + 'z';
    }
  }
  if (!video.empty()) {
    out += "<path class=\"video\" d=\"" + video + "\"/>";
  }
  if (!audio.empty()) {
    out += "<path class=\"audio\" d=\"" + audio + "\"/>";
  }
  append_format(out, "<line class=\"axis\" x1=\"0\" y1=\"20\" x2=\"%zu\" y2=\"20\"/></svg>", used);
  return out;
}

}  // namespace

// When every column is full, pairs of columns fold into the first half, each keeping the worse of
// the two. The second half is cleared and each column then covers twice the frames, so a recording
// of any length fits in `columns` columns. With one frame per column, the frame after the first
// `columns` lands in column `columns / 2`, now at two frames per column.
void damage_plot::add(const frame_health& health) {
  if (frames_ == columns * per_column_) {
    for (std::size_t c = 0; c < columns / 2; ++c) {
      video_[c] = std::max(video_[2 * c], video_[2 * c + 1]);
      audio_[c] = std::max(audio_[2 * c], audio_[2 * c + 1]);
    }
    for (std::size_t c = columns / 2; c < columns; ++c) {
      video_[c] = 0;
      audio_[c] = 0;
    }
    per_column_ *= 2;
  }
  const std::size_t column = static_cast<std::size_t>(frames_ / per_column_);
  ++frames_;
  unsigned video = 0;
  unsigned audio = 0;
  // A dropout counts as wholly damaged video and audio.
  if (health.dropout) {
    video = whole;
    audio = whole;
  } else {
    if (health.video_blocks > 0) {
      video = health.video_concealed * whole / health.video_blocks;
      // Any concealed block gives at least 1, so a share that rounds down to zero still marks the
      // column.
      video = std::max(video, health.video_concealed > 0 ? 1u : 0u);
    }
    // Blocks and errors of both entries are summed before the share is taken.
    const unsigned blocks = health.audio_blocks[0] + health.audio_blocks[1];
    const unsigned errors = health.audio_errors[0] + health.audio_errors[1];
    if (blocks > 0) {
      audio = std::max(errors * whole / blocks, errors > 0 ? 1u : 0u);
    }
  }
  // A column covers several frames and keeps the worst share among them.
  video_[column] = static_cast<std::uint16_t>(std::max<unsigned>(video_[column], video));
  audio_[column] = static_cast<std::uint16_t>(std::max<unsigned>(audio_[column], audio));
}

picture_worker::picture_worker(std::unique_ptr<frame_picture_maker> maker)
    : maker_(std::move(maker)) {}

// `stopping_` is set under the lock. `run` returns only once the queue is empty, so jobs already
// submitted are still made before the join.
picture_worker::~picture_worker() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) {
    thread_.join();
  }
}

// The thread starts on the first job. If it cannot be created, `without_thread_` stays set and
// every later picture is made here on the caller's thread. In that case the frame's buffer becomes
// the spare directly.
void picture_worker::submit(const std::shared_ptr<picture_job>& job) {
  {
    const std::lock_guard lock(mutex_);
    if (!thread_.joinable() && !without_thread_) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        without_thread_ = true;
      }
    }
    if (!without_thread_) {
      jobs_.push_back(job);
      changed_.notify_all();
      return;
    }
  }
  job->picture = maker_->make(job->frame.data(), job->frame.size(), picture_width);
  spare_ = std::move(job->frame);
  job->done = true;
}

// Hands the spare buffer to the next job so that its room is reused; the buffer is empty when
// there is no spare.
std::vector<std::uint8_t> picture_worker::frame_buffer() {
  const std::lock_guard lock(mutex_);
  return std::move(spare_);
}

// `done` is set under the same mutex, followed by `notify_all`, so this wait cannot miss it.
void picture_worker::wait(const picture_job& job) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&job] { return job.done; });
}

bool picture_worker::finished(const picture_job& job) {
  const std::lock_guard lock(mutex_);
  return job.done;
}

// Jobs run one at a time in the order submitted. The lock is released while the picture is made,
// so `submit` and `finished` do not wait for the decoder.
void picture_worker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) {
      return;
    }
    const std::shared_ptr<picture_job> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    frame_picture picture = maker_->make(job->frame.data(), job->frame.size(), picture_width);
    lock.lock();
    // Only the larger buffer is kept as the spare. The job's own buffer is then released, so a
    // finished job waiting in the queue holds no frame bytes.
    if (spare_.capacity() < job->frame.capacity()) {
      spare_ = std::move(job->frame);
    }
    std::vector<std::uint8_t>().swap(job->frame);
    job->picture = std::move(picture);
    job->done = true;
    changed_.notify_all();
  }
}

// The page is held by reference; the caller keeps it open for the writer's life.
contact_sheet_writer::contact_sheet_writer(output_file& page,
                                           std::unique_ptr<frame_picture_maker> maker)
    : page_(page), worker_(std::move(maker)) {}

// A failed write is noted on the output and writing goes on.
void contact_sheet_writer::put(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), page_.get()) != text.size()) {
    page_.note_failure();
  }
}

// The head is written once, at the first frame or end event, so a run with no frames still yields
// a whole page.
void contact_sheet_writer::begin_page() {
  if (!begun_) {
    begun_ = true;
    put(page_head);
  }
}

// The picture is of the frame one second into the recording; a recording shorter than that
// shows its first frame, which is therefore held in the picture's job until the recording is
// a second long.
void contact_sheet_writer::frame(const frame_facts& facts, const std::uint8_t* bytes,
                                 const char* input) {
  begin_page();
  // A frame that starts a recording closes the open one first, so its figure is queued before the
  // new recording begins.
  if (open_ && facts.starts != recording_reason::none) {
    end_recording();
  }
  const bool first = !open_;
  add_frame(entry_, open_, facts);
  input_ = input;
  if (first) {
    health_ = health_counts{};
    plot_ = damage_plot{};
  }
  health_.add(facts);
  plot_.add(facts.health);
  // The first frame of a recording is copied into a fresh job but not submitted. With frames 40 ms
  // apart, the 26th frame is the first at least a second in; it overwrites the copy and is
  // submitted. A shorter recording is submitted by `end_recording` with its first frame.
  if (first) {
    job_ = std::make_shared<picture_job>();
    job_->frame = worker_.frame_buffer();
    take_frame(job_->frame, bytes, facts.size);
    submitted_ = false;
  } else if (!submitted_ && facts.stream_ticks - entry_.start_ticks >= ticks_per_second) {
    take_frame(job_->frame, bytes, facts.size);
    submit();
  }
}

void contact_sheet_writer::submit() {
  submitted_ = true;
  worker_.submit(job_);
}

// Does nothing when no recording is open, so the end events may call it freely.
void contact_sheet_writer::end_recording() {
  if (!open_) {
    return;
  }
  open_ = false;
  if (!submitted_) {
    submit();
  }
  // The entry, health and plot are copied into the queued figure; only the job is moved.
  waiting_.push_back({entry_, input_, std::move(job_), health_, plot_});
  job_.reset();
  // Finished figures are written at once. Once more than `waiting_most` are queued, reading waits
  // for all of them, which bounds the frames held in memory.
  write_figures(false);
  if (waiting_.size() > waiting_most) {
    write_figures(true);
  }
}

// Figures are written strictly in queue order: without `all`, the first unfinished job stops the
// loop even if later ones are done.
void contact_sheet_writer::write_figures(bool all) {
  bool wrote = false;
  while (!waiting_.empty()) {
    const figure& next = waiting_.front();
    if (all) {
      worker_.wait(*next.job);
    } else if (!worker_.finished(*next.job)) {
      break;
    }
    write_figure(next);
    waiting_.pop_front();
    wrote = true;
  }
  // The page is flushed after each batch, so a partly written sheet shows every figure so far.
  if (wrote && std::fflush(page_.get()) != 0) {
    page_.note_failure();
  }
}

void contact_sheet_writer::write_figure(const figure& done) {
  const recording_entry& entry = done.entry;
  const frame_picture& picture = done.job->picture;
  // The summary's totals are gathered as each figure is written, not when its recording ends.
  ++recordings_;
  if (entry.dated) {
    if (!dated_) {
      dated_ = true;
      first_recorded_ = entry.first_recorded;
    }
    last_recorded_ = entry.last_recorded;
  }
  total_ticks_ += entry.end_ticks - entry.start_ticks;
  tape_health_.add(done.health);
  systems_[entry.pal ? 1 : 0] = true;
  // The aspect comes from the picture, so a recording without a picture adds none.
  if (picture.made) {
    aspects_[picture.wide ? 1 : 0] = true;
  }

  const std::string number = std::to_string(entry.number);
  const std::string duration = duration_text(entry.end_ticks - entry.start_ticks);
  std::string title;
  append_xml_text(title, chapter_title(entry));
  std::string out;
  // The stretch is written beside its figure; its `order` moves it into the strip, and its
  // flex-grow is the recording's length in seconds.
  append_format(
      out, "<span class=\"stretch %s\" style=\"flex-grow: %s\" title=\"%s: %s\">%s</span>\n",
      entry.dated ? "dated" : "undated", seconds_text(entry.end_ticks - entry.start_ticks).c_str(),
      number.c_str(), title.c_str(), damage_marks(done.plot).c_str());
  append_format(out, "<figure id=\"recording-%s\">", number.c_str());
  if (picture.made) {
    // The JPEG is inlined as a base64 data URI, so the page needs no other files.
    append_format(out, "<img width=\"%d\" height=\"%d\" alt=\"%s\" src=\"data:image/jpeg;base64,",
                  picture.width, picture.height, title.c_str());
    append_base64(out, picture.jpeg.data(), picture.jpeg.size());
    out += "\">";
  } else {
    append_format(out, "<div class=\"no-picture\" role=\"img\" aria-label=\"%s\">no picture</div>",
                  title.c_str());
  }
  out += "\n<figcaption><span class=\"number\">" + number + "</span> <span class=\"recorded\">";
  append_xml_text(out, recorded_span(entry));
  out += "</span><br>\n<span class=\"timecode\">" + timecode_span(entry) +
         "</span><br>\n<span class=\"duration\">" + duration + "</span>, <span class=\"place\">" +
         seconds_text(entry.start_ticks) + " to " + seconds_text(entry.end_ticks) +
         " s</span> in <span class=\"input\">" + input_text(done.input) + "</span><br>\n";
  const bool damage = damaged(done.health);
  out += std::string("<span class=\"health") + (damage ? " damaged" : "") + "\">" +
         health_words(done.health) + "</span></figcaption>";
  // The plot is added only for a recording that `damaged` reports.
  if (damage) {
    out += '\n' + damage_svg(done.plot, entry);
  }
  out += "</figure>\n";
  put(out);
}

// Each input closes its open recording, so no recording spans two inputs. The input's name is kept
// for the summary, and all its figures are written before the next input.
void contact_sheet_writer::end_stream(const char* input) {
  begin_page();
  end_recording();
  inputs_.push_back(input_text(input));
  write_figures(true);
}

void contact_sheet_writer::write_summary() {
  std::string out = "<header class=\"summary\">\n<h1>Contact sheet</h1>\n<dl>\n<dt>Inputs</dt><dd>";
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    out += i == 0 ? "<span class=\"input\">" : ", <span class=\"input\">";
    out += inputs_[i] + "</span>";
  }
  out += "</dd>\n<dt>Recordings</dt><dd class=\"count\">" + std::to_string(recordings_) +
         "</dd>\n<dt>Recorded</dt><dd class=\"recorded\">";
  out += dated_ ? recorded_text(first_recorded_, ' ') + " to " + recorded_text(last_recorded_, ' ')
                : "no recording date";
  out += "</dd>\n<dt>Duration</dt><dd class=\"duration\">" + duration_text(total_ticks_) +
         "</dd>\n<dt>System</dt><dd class=\"system\">";
  // Gives "", one name, or both joined by " and "; for example, both systems seen gives "NTSC
  // (525/60) and PAL (625/50)".
  const auto both = [](const bool(&seen)[2], const char* first, const char* second) {
    std::string text;
    if (seen[0]) {
      text = first;
    }
    if (seen[1]) {
      text += text.empty() ? second : std::string(" and ") + second;
    }
    return text;
  };
  const std::string systems = both(systems_, "NTSC (525/60)", "PAL (625/50)");
  const std::string aspects = both(aspects_, "4:3", "16:9");
  out += systems;
  // The comma appears only when both parts have text; the aspects are empty when no picture was
  // made.
  if (!systems.empty() && !aspects.empty()) {
    out += ", ";
  }
  out += aspects + "</dd>\n<dt>Health</dt><dd class=\"health" +
         (damaged(tape_health_) ? " damaged" : "") + "\">" + health_words(tape_health_) +
         "</dd>\n</dl>\n</header>\n";
  put(out);
}

// The order is needed: the last recording is closed and all figures are written before the
// summary. The summary is written last so that it holds the run's totals, and its `order` places
// it at the top.
void contact_sheet_writer::end_run() {
  begin_page();
  end_recording();
  write_figures(true);
  write_summary();
  put(page_tail);
  if (std::fflush(page_.get()) != 0) {
    page_.note_failure();
  }
}

namespace {

// The context's state must be the contact_sheet_writer this report made.
contact_sheet_writer& writer_of(const handler_context& context) {
  return *static_cast<contact_sheet_writer*>(context.state);
}

void contact_sheet_stream_closed(const handler_context& context) {
  writer_of(context).end_stream(context.input->name);
}

void contact_sheet_run_finished(const handler_context& context) { writer_of(context).end_run(); }

}  // namespace

// Only closing a stream and finishing the run are handled; the other events are left null.
const report_events contact_sheet_events = {.stream_tail = nullptr,
                                            .stream_skipped = nullptr,
                                            .stream_closed = contact_sheet_stream_closed,
                                            .run_finished = contact_sheet_run_finished,
                                            .input_failed = nullptr};

int contact_sheet_handler(int frame, dv_decoder_t* /*decoder*/, const std::uint8_t* bytes,
                          const handler_context* context) {
  // Negative frame numbers are passed over, and every call returns 1.
  if (frame >= 0) {
    writer_of(*context).frame(*context->facts, bytes, context->input->name);
  }
  return 1;
}

}  // namespace tapestamp
