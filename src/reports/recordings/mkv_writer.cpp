#include "reports/recordings/mkv_writer.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "reports/reports.hpp"
#include "reports/time_text.hpp"
#include "stream/diag.hpp"
#include "stream/frame/display_aspect.hpp"
#include "stream/frame_reader.hpp"
#include "stream/settings.hpp"

namespace tapestamp {
namespace {

// Frames wait in memory for the subtitle cue that starts before them, so that every cue is
// stored among the frames of its time; a cue that lasts longer than this many bytes of frames
// is stored later, after frames it began before, where players still find it.
constexpr std::size_t max_queued_bytes = std::size_t{5} << 20;

// Where libavformat's DV reader finds the AAUX source pack: the first sequence's fourth
// audio block. A frame without it has no sound of its own.
constexpr std::size_t audio_source_offset = 80 * 6 + 80 * 16 * 3 + 3;

// A mixing level above 15 keeps the two channel pairs of 4-channel sound apart.
constexpr int unmixed = 16;

struct sound_layout {
  int tracks = 0;  // stereo pairs: 2 for 32 kHz 12-bit sound, as libavformat reads it
  int rate = 0;
};

sound_layout frame_sound(dv_decoder_t* decoder, const std::uint8_t* bytes) {
  sound_layout sound;
  if (bytes[audio_source_offset] != 0x50) {
    return sound;
  }
  const int rate = dv_get_frequency(decoder);
  if (rate != 48000 && rate != 44100 && rate != 32000) {
    return sound;
  }
  const bool twelve_bit = (bytes[audio_source_offset + 4] & 0x07) == 1;
  sound.tracks = rate == 32000 && twelve_bit ? 2 : 1;
  sound.rate = rate;
  return sound;
}

const char* system_text(bool pal) { return pal ? "625/50" : "525/60"; }

}  // namespace

mkv_writer::mkv_writer(const char* name, output_file& file, int fd, const char* time_format,
                       const std::tm& boundary)
    : name_(name), file_(file), fd_(fd), runs_(time_format, boundary) {}

// Reports the file's failure once; nothing more is written, and the run fails in the end.
void mkv_writer::fail(const std::string& reason) {
  failed_ = true;
  file_.note_failure(EIO);
  diag("MKV file `%s': %s\n", name_, reason.c_str());
}

void mkv_writer::check(bool written) {
  if (written || failed_) {
    return;
  }
  fail(muxer_ != nullptr ? muxer_->error() : std::string());
  muxer_.reset();
  queue_.clear();
  spare_.clear();
}

void mkv_writer::open(dv_decoder_t* decoder, const std::uint8_t* bytes, const frame_facts* facts) {
  opened_ = true;
  media_mkv_setup setup{};
  setup.pal = 1;
  char date[recorded_text_size] = "";
  if (facts != nullptr) {
    pal_ = facts->pal;
    setup.pal = facts->pal ? 1 : 0;
    setup.wide = frame_is_wide(decoder) ? 1 : 0;
    const sound_layout sound = frame_sound(decoder, bytes);
    audio_tracks_ = sound.tracks;
    sample_rate_ = sound.rate;
    setup.audio_tracks = sound.tracks;
    setup.sample_rate = sound.rate;
    // The run's first frame starts its first recording.
    if (facts->dated) {
      format_recorded(*facts, true, date);
      setup.date_recorded = date;
    }
  }
  setup.subtitle_title = "Recording time";
  setup.verbose = verbose;
  const std::string encoder = std::string("tapestamp ") + version_text;
  setup.encoder = encoder.c_str();
  std::string err;
  muxer_ = mkv_muxer::open(fd_, setup, &err);
  if (muxer_ == nullptr) {
    fail(err);
  }
}

void mkv_writer::queue(dv_decoder_t* decoder, const std::uint8_t* bytes, const frame_facts& facts) {
  queued_frame item;
  if (!spare_.empty()) {
    item = std::move(spare_.back());
    spare_.pop_back();
  }
  item.start = stored_milliseconds(facts.run_ticks);
  item.duration = stored_milliseconds(facts.run_ticks + facts.duration_ticks) - item.start;
  item.video.assign(bytes, bytes + facts.size);
  std::size_t size = facts.size;
  const sound_layout sound = frame_sound(decoder, bytes);
  const bool with_sound = sound.tracks == audio_tracks_ && sound.rate == sample_rate_;
  const int samples = with_sound ? dv_get_num_samples(decoder) : 0;
  if (samples > 0 && samples <= DV_AUDIO_MAX_SAMPLES) {
    static std::int16_t channels[4][DV_AUDIO_MAX_SAMPLES];
    std::int16_t* out[4] = {channels[0], channels[1], channels[2], channels[3]};
    dv_set_mixing_level(decoder, unmixed);
    dv_decode_full_audio(decoder, bytes, out);
    for (int track = 0; track < audio_tracks_; ++track) {
      std::vector<std::int16_t>& pcm = item.audio[track];
      pcm.resize(static_cast<std::size_t>(samples) * 2);
      const std::int16_t* left = channels[2 * track];
      const std::int16_t* right = channels[2 * track + 1];
      for (std::size_t i = 0; i < static_cast<std::size_t>(samples); ++i) {
        pcm[2 * i] = left[i];
        pcm[2 * i + 1] = right[i];
      }
      size += pcm.size() * sizeof(std::int16_t);
    }
  } else {
    item.audio[0].clear();
    item.audio[1].clear();
  }
  queued_bytes_ += size;
  queue_.push_back(std::move(item));
}

void mkv_writer::write_front() {
  queued_frame& item = queue_.front();
  bool written = muxer_->video(item.start, item.duration, item.video.data(), item.video.size());
  std::size_t size = item.video.size();
  for (int track = 0; track < audio_tracks_ && written; ++track) {
    if (!item.audio[track].empty()) {
      written = muxer_->audio(track, item.start, item.duration, item.audio[track].data(),
                              item.audio[track].size() / 2);
      size += item.audio[track].size() * sizeof(std::int16_t);
    }
  }
  queued_bytes_ -= size;
  spare_.push_back(std::move(item));
  queue_.pop_front();
  check(written);
}

void mkv_writer::release(std::int64_t before) {
  while (!failed_ && !queue_.empty() && queue_.front().start < before) {
    write_front();
  }
}

// Writes the frames that no cue still to come starts before, and the oldest ones beyond the
// memory the queue may take.
void mkv_writer::release_ready() {
  const subtitle_run& pending = runs_.pending();
  release(pending.caption[0] == '\0' ? std::numeric_limits<std::int64_t>::max()
                                     : pending.start_ticks / 30);
  while (!failed_ && queued_bytes_ > max_queued_bytes) {
    write_front();
  }
}

// A cue as the SubRip file has it: its times rounded down to the millisecond.
void mkv_writer::write_cue(const subtitle_run& run) {
  std::string lines;
  if (failed_ || !append_srt_lines(lines, run.caption)) {
    return;
  }
  const std::int64_t start = run.start_ticks / 30;
  release(start);
  if (!failed_) {
    check(muxer_->subtitle(start, run.end_ticks / 30 - start, lines.c_str()));
  }
}

void mkv_writer::end_chapter() {
  if (!chapter_open_) {
    return;
  }
  chapter_open_ = false;
  if (!failed_) {
    check(muxer_->chapter(stored_milliseconds(chapter_.run_start_ticks),
                          stored_milliseconds(chapter_.run_end_ticks),
                          chapter_title(chapter_).c_str()));
  }
}

void mkv_writer::frame(int frame, dv_decoder_t* decoder, const std::uint8_t* bytes,
                       const frame_facts& facts, const char* input) {
  if (!opened_) {
    open(decoder, bytes, &facts);
  }
  if (failed_) {
    return;
  }
  if (facts.pal != pal_ && !warned_system_) {
    warned_system_ = true;
    diag("%s: frame %llu is %s, kept in the %s video track of `%s'\n", input,
         static_cast<unsigned long long>(facts.frame), system_text(facts.pal), system_text(pal_),
         name_);
  }
  if (facts.starts != recording_reason::none) {
    end_chapter();
  }
  add_frame(chapter_, chapter_open_, facts);
  subtitle_run ended;
  if (runs_.take(frame, facts, ended)) {
    write_cue(ended);
  }
  if (!failed_) {
    queue(decoder, bytes, facts);
    release_ready();
  }
}

void mkv_writer::stream_closed() {
  subtitle_run ended;
  if (runs_.end(ended)) {
    write_cue(ended);
  }
  release(std::numeric_limits<std::int64_t>::max());
  end_chapter();
}

bool mkv_writer::finish() {
  if (!opened_) {
    open(nullptr, nullptr, nullptr);
  }
  stream_closed();
  if (!failed_) {
    check(muxer_->close());
  }
  return !failed_;
}

namespace {

mkv_writer& writer_of(const handler_context& context) {
  return *static_cast<mkv_writer*>(context.state);
}

void mkv_stream_closed(const handler_context& context) { writer_of(context).stream_closed(); }

void mkv_run_finished(const handler_context& context) { writer_of(context).finish(); }

}  // namespace

const report_events mkv_events = {.stream_tail = nullptr,
                                  .stream_skipped = nullptr,
                                  .stream_closed = mkv_stream_closed,
                                  .run_finished = mkv_run_finished,
                                  .input_failed = nullptr};

int mkv_handler(int frame, dv_decoder_t* decoder, const std::uint8_t* bytes,
                const handler_context* context) {
  if (frame >= 0) {
    writer_of(*context).frame(frame, decoder, bytes, *context->facts, context->input->name);
  }
  return 1;
}

}  // namespace tapestamp
