/*
 * Folds each frame's own damage marks into a running health_counts, and merges the counts of
 * finished runs into a total with the second add. The remaining helpers turn those counts into the
 * shared text that the health report, the contact sheet and the summary print: percentages, the
 * one-line description, speed names and the single-parity hint. Percentages are computed in
 * integers, so every report prints the same digits for the same counts.
 */
#include "reports/health/health_counts.hpp"

#include <cinttypes>
#include <cstddef>
#include <cstdio>

namespace tapestamp {

void health_counts::add(const frame_facts& facts) {
  const frame_health& health = facts.health;
  ++frames;
  video_blocks += health.video_blocks;
  video_concealed += health.video_concealed;
  // A frame counts once here however many of its blocks were concealed.
  video_concealed_frames += health.video_concealed > 0 ? 1u : 0u;
  // STA tallies come only from frames with concealment, and slot 0 is never filled from a frame.
  if (health.video_concealed > 0) {
    for (std::size_t value = 1; value < sta.size(); ++value) {
      sta[value] += health.sta[value];
    }
  }
  video_concealed_even += health.video_concealed_even;
  for (std::size_t h = 0; h < 2; ++h) {
    audio_blocks[h] += health.audio_blocks[h];
    audio_errors[h] += health.audio_errors[h];
    audio_error_frames[h] += health.audio_errors[h] > 0 ? 1u : 0u;
  }
  // A frame with errors in both halves still adds one, so this can be less than the sum of
  // audio_error_frames.
  audio_error_frames_any += health.audio_errors[0] > 0 || health.audio_errors[1] > 0 ? 1u : 0u;
  dropouts += health.dropout ? 1u : 0u;
  off_speed += health.speed == play_speed::other ? 1u : 0u;
  timecode_repeats += facts.timecode_check == timecode_finding::repeat ? 1u : 0u;
  timecode_jumps += facts.timecode_check == timecode_finding::jump ? 1u : 0u;
}

void health_counts::add(const health_counts& other) {
  frames += other.frames;
  video_blocks += other.video_blocks;
  video_concealed += other.video_concealed;
  video_concealed_frames += other.video_concealed_frames;
  for (std::size_t value = 0; value < sta.size(); ++value) {
    sta[value] += other.sta[value];
  }
  video_concealed_even += other.video_concealed_even;
  for (std::size_t h = 0; h < 2; ++h) {
    audio_blocks[h] += other.audio_blocks[h];
    audio_errors[h] += other.audio_errors[h];
    audio_error_frames[h] += other.audio_error_frames[h];
  }
  audio_error_frames_any += other.audio_error_frames_any;
  dropouts += other.dropouts;
  off_speed += other.off_speed;
  timecode_repeats += other.timecode_repeats;
  timecode_jumps += other.timecode_jumps;
}

bool frame_has_finding(const frame_facts& facts) {
  return facts.health.damaged() || facts.health.speed == play_speed::other ||
         facts.timecode_check != timecode_finding::none;
}

std::string share_text(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) {
    return "-";
  }
  // In integers, so that the text does not depend on rounding of floating point; a tape's
  // block counts stay far below the range this multiplies into.
  const std::uint64_t hundredths = (part * 20000 + whole) / (2 * whole);
  char text[32];
  // The zero padding keeps 5 hundredths as "0.05" rather than "0.5".
  std::snprintf(text, sizeof text, "%" PRIu64 ".%02" PRIu64, hundredths / 100, hundredths % 100);
  return text;
}

std::string health_words(const health_counts& counts) {
  if (counts.frames == 0) {
    return "no frames";
  }
  std::string out;
  const auto add = [&out](std::uint64_t count, const char* before, const char* one,
                          const char* more) {
    if (count == 0) {
      return;
    }
    // Entries after the first are preceded by a comma.
    out += out.empty() ? "" : ", ";
    out += before;
    out += std::to_string(count);
    out += count == 1 ? one : more;
  };
  // The percentage is taken over all video blocks of the run, not only those of the damaged
  // frames.
  if (counts.video_concealed_frames > 0) {
    const std::string before =
        "video " + share_text(counts.video_concealed, counts.video_blocks) + " % concealed in ";
    add(counts.video_concealed_frames, before.c_str(), " frame", " frames");
  }
  add(counts.audio_error_frames_any, "audio errors in ", " frame", " frames");
  add(counts.dropouts, "", " dropout", " dropouts");
  add(counts.off_speed, "", " frame off speed", " frames off speed");
  add(counts.timecode_repeats, "", " time code repeat", " time code repeats");
  add(counts.timecode_jumps, "", " time code jump", " time code jumps");
  return out.empty() ? "clean" : out;
}

const char* speed_name(play_speed speed) {
  switch (speed) {
    case play_speed::normal:
      return "normal";
    case play_speed::other:
      return "other";
    case play_speed::unknown:
      break;
  }
  // Also reached for any value outside the three enumerators.
  return "unknown";
}

const char* one_parity(const health_counts& counts) {
  if (counts.video_concealed == 0) {
    return nullptr;
  }
  if (counts.video_concealed_even == counts.video_concealed) {
    return "even";
  }
  // Mixed parities give null, because neither head alone explains the damage.
  return counts.video_concealed_even == 0 ? "odd" : nullptr;
}

}  // namespace tapestamp
