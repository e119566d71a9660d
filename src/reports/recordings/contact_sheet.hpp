// The contact sheet: one HTML page for the run that shows every recording with a picture of
// it and its times, streamed as the recordings end.
#ifndef TAPESTAMP_REPORTS_RECORDINGS_CONTACT_SHEET_HPP_
#define TAPESTAMP_REPORTS_RECORDINGS_CONTACT_SHEET_HPP_

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reports/health/health_counts.hpp"
#include "reports/recordings/recording_entry.hpp"
#include "stream/frame/frame_facts.hpp"
#include "stream/frame_reader.hpp"
#include "stream/outputs/frame_picture.hpp"
#include "stream/outputs/output_file.hpp"
#include "stream/run_state.hpp"

namespace tapestamp {

// A frame waiting for its picture, and the picture once it is made.
struct picture_job {
  std::vector<std::uint8_t> frame;
  frame_picture picture;
  bool done = false;
};

// Makes pictures on a thread of its own, in the order they are asked for, so that decoding
// runs beside the reading of the stream. Without a thread to be had, a picture is made when
// it is asked for.
class picture_worker {
 public:
  explicit picture_worker(std::unique_ptr<frame_picture_maker> maker);
  ~picture_worker();
  picture_worker(const picture_worker&) = delete;
  picture_worker& operator=(const picture_worker&) = delete;

  void submit(const std::shared_ptr<picture_job>& job);
  // Returns once `job` is done.
  void wait(const picture_job& job);
  // Whether `job` is done, without waiting.
  bool finished(const picture_job& job);
  // A buffer for the next job's frame: the one of a job done before, kept so that a frame
  // is not copied into freshly mapped memory every time.
  std::vector<std::uint8_t> frame_buffer();

 private:
  void run();

  std::unique_ptr<frame_picture_maker> maker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<picture_job>> jobs_;
  std::vector<std::uint8_t> spare_;
  std::thread thread_;
  bool stopping_ = false;
  bool without_thread_ = false;
};

// The damage along a recording, for its plot and its marks on the tape strip: the frames
// binned into a fixed number of columns as they come, each column holding the worst frame's
// shares, so that a recording of any length takes the same memory. When the columns are
// full, each two become one and a column covers twice as many frames.
class damage_plot {
 public:
  static constexpr std::size_t columns = 120;
  static constexpr unsigned whole = 10000;  // a share of all the blocks counted

  void add(const frame_health& health);
  std::uint64_t frames() const { return frames_; }
  std::uint64_t frames_per_column() const { return per_column_; }
  // Columns holding frames.
  std::size_t used() const {
    return static_cast<std::size_t>((frames_ + per_column_ - 1) / per_column_);
  }
  // The worst share of a frame's video blocks concealed, and of its audio blocks in error,
  // in the column, in 1/10000 (a dropout counts as all of both).
  unsigned video(std::size_t column) const { return video_[column]; }
  unsigned audio(std::size_t column) const { return audio_[column]; }

 private:
  std::uint64_t frames_ = 0;
  std::uint64_t per_column_ = 1;
  std::array<std::uint16_t, columns> video_{};
  std::array<std::uint16_t, columns> audio_{};
};

// Writes the page on `page` (borrowed): its head at the first call, a figure per recording
// once the recording has ended and its picture is made, and the summary and the end of the
// page when the run is over. Holds a few recordings at most, however many the run has.
// The run keeps it as the handler's state.
class contact_sheet_writer : public report_state {
 public:
  contact_sheet_writer(output_file& page, std::unique_ptr<frame_picture_maker> maker);

  // A frame of the input `input` (a name that lives as long as the run).
  void frame(const frame_facts& facts, const std::uint8_t* bytes, const char* input);
  // The input's stream is over, however it ended.
  void end_stream(const char* input);
  void end_run();

 private:
  // A recording that has ended, waiting for its picture.
  struct figure {
    recording_entry entry;
    const char* input;
    std::shared_ptr<picture_job> job;
    health_counts health;
    damage_plot plot;
  };

  void begin_page();
  void end_recording();
  // Hands the open recording's job to the worker.
  void submit();
  // Writes the figures whose pictures are made, in order; with `all`, waits for every one.
  void write_figures(bool all);
  void write_figure(const figure& done);
  void write_summary();
  void put(const std::string& text);

  output_file& page_;
  picture_worker worker_;
  bool begun_ = false;

  // The open recording.
  bool open_ = false;
  recording_entry entry_;
  const char* input_ = nullptr;
  std::shared_ptr<picture_job> job_;  // its first frame, then the chosen one
  bool submitted_ = false;            // the job is with the worker
  health_counts health_;
  damage_plot plot_;

  std::deque<figure> waiting_;

  // What the summary tells.
  std::vector<std::string> inputs_;
  std::uint64_t recordings_ = 0;
  bool dated_ = false;
  std::tm first_recorded_{};
  std::tm last_recorded_{};
  std::int64_t total_ticks_ = 0;
  bool systems_[2] = {false, false};  // 525/60, 625/50
  bool aspects_[2] = {false, false};  // 4:3, 16:9
  health_counts tape_health_;
};

// Drives the contact_sheet_writer that is its state (context->state). Always returns 1. Its
// events:
int contact_sheet_handler(int frame, dv_decoder_t* decoder, const std::uint8_t* bytes,
                          const handler_context* context);
extern const report_events contact_sheet_events;

}  // namespace tapestamp

#endif  // TAPESTAMP_REPORTS_RECORDINGS_CONTACT_SHEET_HPP_
