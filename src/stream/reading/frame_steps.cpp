// The steps every reader shares: decoder set-up, frame parsing, the frame facts, the handler
// walk, the tail of a failed stream and the end call.
#include "stream/reading/frame_steps.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stream/diag.hpp"
#include "stream/frame/frame_health.hpp"
#include "stream/frame/recorded_time.hpp"
#include "stream/frame/recording_mark.hpp"
#include "stream/settings.hpp"

namespace tapestamp {

dv_decoder_ptr new_decoder() {
  dv_decoder_ptr decoder(dv_decoder_new(0, 0, 0));
  if (!decoder) {
    diag("dv_decoder_new() returns NULL\n");
  }
  return decoder;
}

off_t page_size() {
  const long size = ::sysconf(_SC_PAGESIZE);
  if (size == -1) {
    diag("sysconf(_SC_PAGESIZE) returns -1\n");
  }
  return static_cast<off_t>(size);
}

void report_premature_end(stream_facts& stream, std::size_t remaining) {
  diag("remains only %zu bytes, premature EOF?\n", remaining);
  stream.failure = stream_failure::cut;
}

std::size_t parse_frame(stream_facts& stream, dv_decoder_t* decoder, const std::uint8_t* bytes,
                        std::size_t available) {
  if (dv_parse_header(decoder, bytes) < 0) {
    diag("dv_parse_header() failed\nInput stream is corrupted or isn't raw DV stream!\n");
    stream.failure = stream_failure::not_dv;
    return 0;
  }
  const std::size_t size = dv_is_PAL(decoder) ? FRAME_SIZE_625_50 : FRAME_SIZE_525_60;
  if (available < size) {
    report_premature_end(stream, available);
    return 0;
  }
  dv_parse_packs(decoder, bytes);
  return size;
}

bool parse_found_frame(dv_decoder_t* decoder, const std::uint8_t* bytes, bool header_parsed) {
  if (!header_parsed && dv_parse_header(decoder, bytes) < 0) {
    diag("dv_parse_header() failed\nInput stream is corrupted or isn't raw DV stream!\n");
    return false;
  }
  dv_parse_packs(decoder, bytes);
  return true;
}

int call_handlers(const handler_chain& chain, std::uint64_t frame, dv_decoder_t* decoder,
                  const std::uint8_t* bytes) {
  for (const handler_slot& slot : chain.slots) {
    if (slot.handler == nullptr) {
      break;
    }
    const int result = slot.handler(static_cast<int>(frame), decoder, bytes, &slot.context);
    if (result != 1) {
      return result == -1 ? -1 : 0;
    }
  }
  return 1;
}

int end_call(const run_state& run) {
  for (const handler_slot& slot : run.chain().slots) {
    if (slot.handler == nullptr) {
      break;
    }
    const int result = slot.handler(-1, nullptr, nullptr, &slot.context);
    if (result != 1) {
      return result == -1 ? -1 : 0;
    }
  }
  return 0;
}

namespace {

// Gives one event to every handler whose table has an entry for it.
template <typename event, typename... arguments>
void notify_all(const run_state& run, event report_events::*entry, const arguments&... args) {
  for (const handler_slot& slot : run.chain().slots) {
    if (slot.handler == nullptr) {
      break;
    }
    if (slot.events != nullptr && slot.events->*entry != nullptr) {
      (slot.events->*entry)(slot.context, args...);
    }
  }
}

// Whether frame `facts` starts a recording, and why: the first rule that holds. `recording`
// holds what the rules remember of the frames before.
recording_reason recording_start(const frame_facts& facts, const recording_memory& recording,
                                 bool new_recording_mark, std::int64_t seconds) {
  if (facts.frame == 0) {
    return recording_reason::stream_start;
  }
  if (facts.pal != recording.pal) {
    return recording_reason::system_change;
  }
  if (new_recording_mark && !recording.new_recording_mark) {
    return recording_reason::rec_start;
  }
  if (!facts.dated) {
    return recording_reason::none;
  }
  if (recording.dated) {
    // Recorded times step by whole seconds, so a frame may be up to a second further on
    // than the time between the two frames says.
    const std::int64_t elapsed = facts.stream_ticks - recording.dated_ticks;
    const std::int64_t step = seconds - recording.dated_seconds;
    if (step < 0 || step * ticks_per_second > elapsed + ticks_per_second) {
      return recording_reason::time_jump;
    }
    return recording_reason::none;
  }
  return recording_reason::date_appears;
}

// The frame's time code against the last one of its recording, which `recording` keeps and
// this call moves on. A frame without time code (a damaged subcode) leaves the count where it
// was: the next frame's is expected as many frames further on.
timecode_finding check_timecode(const frame_facts& facts, recording_memory& recording) {
  if (facts.starts != recording_reason::none) {
    recording.timecoded = false;
  }
  if (!facts.timecode.present) {
    return timecode_finding::none;
  }
  const std::int64_t position = time_code_position(facts.timecode, facts.pal);
  timecode_finding finding = timecode_finding::none;
  if (recording.timecoded) {
    const auto frames_on = static_cast<std::int64_t>(facts.frame - recording.timecode_frame);
    if (facts.timecode == recording.timecode) {
      finding = timecode_finding::repeat;
    } else if (position != recording.timecode_position + frames_on) {
      finding = timecode_finding::jump;
    }
  }
  recording.timecoded = true;
  recording.timecode_frame = facts.frame;
  recording.timecode = facts.timecode;
  recording.timecode_position = position;
  return finding;
}

}  // namespace

void begin_stream(run_state& run, int fd, const char* name, bool seekable) {
  run.stream = stream_facts{};
  run.stream.name = name != nullptr ? name : "-";
  run.stream.label = name != nullptr ? name : "stdin";
  run.stream.fd = fd;
  run.stream.seekable = seekable;
  run.stream.run_ticks_start = run.run_ticks_next;
  run.stream.number = run.input_number;
  run.stream.inputs = run.input_count;
  run.recording = recording_memory{};
}

int hand_out(run_state& run, std::uint64_t frame, dv_decoder_t* decoder, const std::uint8_t* bytes,
             std::size_t size, off_t offset) {
  frame_facts& facts = run.frame;
  stream_facts& stream = run.stream;
  recording_memory& recording = run.recording;
  facts.frame = frame;
  facts.pal = size == FRAME_SIZE_625_50;
  facts.size = size;
  facts.stream_ticks = stream.ticks;
  facts.duration_ticks = facts.pal ? ticks_625_50 : ticks_525_60;
  facts.run_ticks = stream.run_ticks_start + stream.ticks;
  facts.dated = find_recorded_time(bytes, size, facts.frame_recorded);
  std::int64_t seconds = 0;
  if (facts.dated) {
    seconds = wall_seconds(facts.frame_recorded) + clock_offset;
    facts.recorded = clock_offset == 0 ? facts.frame_recorded : wall_time(seconds);
  }
  facts.timecode = read_time_code(bytes, size, facts.pal);
  if (run.wants_health) {
    read_frame_health(bytes, size, facts.health);
  }
  const bool mark = recording.mark.read(decoder, bytes) != 0;
  facts.starts = recording_start(facts, recording, mark, seconds);
  if (facts.starts != recording_reason::none) {
    facts.recording = ++run.recordings;
    recording.dated = false;
  }
  facts.timecode_check = check_timecode(facts, recording);
  if (facts.dated) {
    recording.dated = true;
    recording.dated_ticks = facts.stream_ticks;
    recording.dated_seconds = seconds;
  }
  recording.pal = facts.pal;
  recording.new_recording_mark = mark;

  stream.offset = offset;
  // Counted here for every reader: from where the frame lies when the reader knows it, else
  // on from the frames before.
  stream.bytes_read = (offset >= 0 ? offset : stream.bytes_read) + static_cast<std::int64_t>(size);
  stream.ticks += facts.duration_ticks;
  const int result = call_handlers(run.chain(), frame, decoder, bytes);
  // Reading on for a reader that has gone would only cost time: the stream fails here.
  return result == 1 && run.nothing_left_to_write() ? -1 : result;
}

void tail_copy::put(const std::uint8_t* bytes, std::size_t size) {
  notify_all(run_, &report_events::stream_tail, bytes, size);
  // After a failed write the rest cannot follow in order, so nothing more is tried.
  if (to_stdout_ != nullptr && !copy_out(run_, *to_stdout_, bytes, size)) {
    to_stdout_ = nullptr;
  }
}

void skipped_bytes::pass(const std::uint8_t* bytes, std::size_t size, off_t offset) {
  if (size == 0) {
    return;
  }
  if (size_ == 0) {
    offset_ = offset;
  }
  size_ += size;
  any_ = true;
  // The skipped bytes are read as much as the frames are.
  run_.stream.bytes_read = offset + static_cast<off_t>(size);
  notify_all(run_, &report_events::stream_skipped, bytes, size, offset);
}

void skipped_bytes::close() {
  if (size_ > 0) {
    diag("%s: skipped %llu bytes at offset %llu\n", run_.stream.label, size_,
         static_cast<unsigned long long>(offset_));
    size_ = 0;
  }
}

void close_stream(run_state& run) {
  notify_all(run, &report_events::stream_closed);
  run.run_ticks_next = run.stream.run_ticks_start + run.stream.ticks;
}

void finish_run(run_state& run) { notify_all(run, &report_events::run_finished); }

void input_failed(run_state& run, const char* name, stream_failure failure, int error) {
  begin_stream(run, -1, name, false);
  run.stream.failure = failure;
  run.stream.error = error;
  notify_all(run, &report_events::input_failed);
}

bool copy_out(run_state& run, pass_through& copy, const std::uint8_t* bytes, std::size_t size) {
  if (!copy.copy(bytes, size)) {
    if (errno == EPIPE) {
      run.standard_output().note_reader_gone();
    }
    diag("write() failed: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}
}  // namespace tapestamp
