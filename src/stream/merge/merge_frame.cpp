/*
 * Reads the facts the merge keeps of one DV frame and compares two such records. read_merge_frame
 * takes the system from the frame size, the recorded time, time code and track number from the
 * packs and subcode, and the damage counts from read_frame_health. It also builds a print of
 * hashed video blocks placed by print_block_offset. same_tape_frame checks the packs first and
 * turns to prints_agree only when neither a track number nor a time code is held by both frames.
 */
#include "stream/merge/merge_frame.hpp"

#include <ctime>

#include "stream/frame/frame_health.hpp"
#include "stream/frame/recorded_time.hpp"

namespace tapestamp {
namespace {

constexpr std::size_t subcode_sync_blocks = 12;
constexpr std::size_t sync_block_at = 3;  // the first sync block's ID within a subcode block
constexpr std::size_t sync_block_step = 8;

// A print sample's hash: FNV-1a over the block's quantisation number and its data, folded to
// 16 bits. The STA nibble is left out: it says how the deck read the block, not what it holds.
std::uint16_t block_hash(const std::uint8_t* block) {
  // The fold XORs the high half into the low half before truncating, so every bit of the 32-bit
  // hash reaches the 16 kept.
  std::uint32_t hash = 2166136261u;
  hash = (hash ^ (block[3] & 0x0fu)) * 16777619u;
  for (std::size_t i = 4; i < dif_block_size; ++i) {
    hash = (hash ^ block[i]) * 16777619u;
  }
  return static_cast<std::uint16_t>(hash ^ (hash >> 16));
}

}  // namespace

std::size_t print_block_offset(std::size_t i, std::size_t sequences) {
  // Sample i lies in sequence i modulo sequences. The 12 samples cover a 625/50 frame's 12
  // sequences once each, while in a 10-sequence frame samples 10 and 11 fall again in sequences 0
  // and 1. The block within a sequence is stepped by 37.
  const auto block = static_cast<unsigned>((i * 37 + 11) % video_blocks_per_sequence);
  return i % sequences * dif_sequence_size + video_block_offset(block);
}

std::int32_t read_abst(const std::uint8_t* bytes, std::size_t size) {
  const std::size_t sequences = size / dif_sequence_size;
  std::int32_t values[12];
  std::size_t count = 0;
  for (std::size_t s = 0; s < sequences; ++s) {
    const std::uint8_t* sequence = bytes + s * dif_sequence_size;
    // The three parts of the number, each as every sync block that carries it says.
    int part[3] = {-1, -1, -1};
    bool consistent = true;
    std::uint16_t seen = 0;
    for (std::size_t block = 1; block <= 2; ++block) {
      const std::uint8_t* id = sequence + block * dif_block_size + sync_block_at;
      for (std::size_t j = 0; j < 6; ++j, id += sync_block_step) {
        const unsigned number = id[1] & 0x0fu;
        // A sync number above 11, or one met twice in a sequence, makes that whole sequence's
        // reading unusable.
        if (number >= subcode_sync_blocks || (seen & (1u << number)) != 0) {
          consistent = false;
          continue;
        }
        seen = static_cast<std::uint16_t>(seen | 1u << number);
        // Eight bits: the low nibble of the first ID byte, then the high nibble of the second,
        // whose low nibble is the sync number.
        const int value = static_cast<int>((id[0] & 0x0fu) << 4 | id[1] >> 4);
        int& known = part[number % 3];
        if (known >= 0 && known != value) {
          consistent = false;
        }
        known = value;
      }
    }
    if (!consistent || part[0] < 0 || part[1] < 0 || part[2] < 0) {
      continue;
    }
    // The low bit of part[0] is dropped. For example, parts 0x14, 0x02 and 0 give 10 | 256 = 266,
    // and in sequence 3 the frame's first track is 263.
    const std::int32_t track = (part[0] >> 1) | part[1] << 7 | part[2] << 15;
    values[count++] = track - static_cast<std::int32_t>(s);
  }
  // The value most tracks agree on; more than a single track must hold it unless the frame
  // has no other.
  std::int32_t best = -1;
  std::size_t best_count = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t same = 0;
    for (std::size_t k = 0; k < count; ++k) {
      same += values[k] == values[i] ? 1 : 0;
    }
    if (same > best_count) {
      best = values[i];
      best_count = same;
    }
  }
  // With no consistent track, best stays -1. A value held by only one of several tracks is
  // refused, while a frame with a single readable track keeps it.
  if (best < 0 || (best_count < 2 && count > 1)) {
    return -1;
  }
  return best;
}

merge_frame read_merge_frame(const std::uint8_t* bytes, std::size_t size, std::uint64_t offset) {
  merge_frame frame;
  frame.offset = offset;
  const bool pal = size == dif_sequence_size * 12;
  std::tm recorded{};
  if (find_recorded_time(bytes, size, recorded)) {
    frame.recorded = wall_seconds(recorded);
  }
  const time_code code = read_time_code(bytes, size, pal);
  if (code.present) {
    frame.timecode = static_cast<std::int32_t>(time_code_position(code, pal));
  }
  frame.abst = read_abst(bytes, size);
  frame_health health;
  read_frame_health(bytes, size, health);
  frame.video_damaged = health.video_concealed;
  frame.audio_damaged = static_cast<std::uint8_t>(health.audio_errors[0] + health.audio_errors[1]);
  const std::size_t sequences = size / dif_sequence_size;
  for (std::size_t i = 0; i < print_samples; ++i) {
    const std::uint8_t* block = bytes + print_block_offset(i, sequences);
    frame.print[i] = block_hash(block);
    if (video_block_sta(block) != 0) {
      frame.print_damaged = static_cast<std::uint16_t>(frame.print_damaged | 1u << i);
    }
  }
  frame.flags = static_cast<std::uint8_t>(
      (pal ? merge_frame::pal : 0) | (health.dropout ? merge_frame::dropout : 0) |
      (health.speed == play_speed::other ? merge_frame::off_speed : 0) |
      (code.present && code.drop_frame ? merge_frame::drop_frame : 0));
  return frame;
}

bool prints_agree(const merge_frame& a, const merge_frame& b) {
  // 0xfff keeps the twelve sample bits. When every sample is damaged in either frame, any stays
  // false and the prints do not agree.
  const unsigned undamaged = ~(unsigned{a.print_damaged} | b.print_damaged) & 0xfffu;
  bool any = false;
  for (std::size_t i = 0; i < print_samples; ++i) {
    if ((undamaged & 1u << i) == 0) {
      continue;
    }
    if (a.print[i] != b.print[i]) {
      return false;
    }
    any = true;
  }
  return any;
}

bool same_tape_frame(const merge_frame& a, const merge_frame& b) {
  if (a.is(merge_frame::pal) != b.is(merge_frame::pal)) {
    return false;
  }
  const bool both_abst = a.abst >= 0 && b.abst >= 0;
  const bool both_timecode = a.timecode >= 0 && b.timecode >= 0;
  const bool both_dated = a.recorded != merge_frame::no_time && b.recorded != merge_frame::no_time;
  if ((both_abst && a.abst != b.abst) || (both_timecode && a.timecode != b.timecode) ||
      (both_dated && a.recorded != b.recorded)) {
    return false;
  }
  // A recorded time that agrees never decides on its own, since it counts whole seconds and many
  // frames share one; the prints must then agree.
  if (both_abst || both_timecode) {
    return true;
  }
  return prints_agree(a, b);
}

}  // namespace tapestamp
