#include "stream/frame/frame_health.hpp"

#include <cstring>

namespace tapestamp {
namespace {

constexpr std::size_t sample_offset = 8;  // an audio block's samples follow its ID and pack
constexpr std::size_t sample_bytes = 72;
static_assert(sample_offset + sample_bytes == dif_block_size,
              "the comparisons below end at the block's last byte");
constexpr std::uint8_t no_pack = 0xff;
constexpr std::uint8_t time_code_pack = 0x13;
constexpr std::uint8_t audio_source_pack = 0x50;
constexpr std::uint8_t audio_control_pack = 0x51;
constexpr std::uint8_t no_audio_mode = 0x0f;
// Subcode blocks 1 and 2 of a sequence hold six sync blocks of 8 bytes each from byte 3,
// whose pack starts at their fourth byte; VAUX blocks 3 to 5 hold 15 packs of 5 bytes.
constexpr std::size_t subcode_packs = 6;
constexpr std::size_t subcode_pack_at = 6;
constexpr std::size_t subcode_pack_step = 8;
constexpr std::size_t vaux_packs = 15;
constexpr std::size_t vaux_pack_step = 5;

// Copies of the time code pack a frame can hold: 12 subcode packs in each of 12 sequences.
constexpr std::size_t max_time_codes = 12 * 2 * subcode_packs;

int bcd(unsigned tens, unsigned units) {
  return tens > 9 || units > 9 ? -1 : static_cast<int>(tens * 10 + units);
}

// The time code held in a pack's data bytes (PC1..PC4), `present` false when it is none.
time_code decode_time_code(const std::uint8_t* data, bool pal) {
  time_code code;
  const int frames = bcd((data[0] >> 4) & 0x3u, data[0] & 0xfu);
  const int seconds = bcd((data[1] >> 4) & 0x7u, data[1] & 0xfu);
  const int minutes = bcd((data[2] >> 4) & 0x7u, data[2] & 0xfu);
  const int hours = bcd((data[3] >> 4) & 0x3u, data[3] & 0xfu);
  if (frames < 0 || frames >= (pal ? 25 : 30) || seconds < 0 || seconds > 59 || minutes < 0 ||
      minutes > 59 || hours < 0 || hours > 23) {
    return code;
  }
  code.present = true;
  code.drop_frame = !pal && (data[0] & 0x40u) != 0;
  code.hours = static_cast<std::uint8_t>(hours);
  code.minutes = static_cast<std::uint8_t>(minutes);
  code.seconds = static_cast<std::uint8_t>(seconds);
  code.frames = static_cast<std::uint8_t>(frames);
  return code;
}

// Normal play: forward (bit 7) at the speed code of the recording's own speed. IEC 61834
// writes 0x20 (some decks 0x1f); 525/60 frames written to SMPTE 314M carry 0x78.
play_speed speed_of(std::uint8_t code, bool pal) {
  const unsigned speed = code & 0x7fu;
  if (speed == 0x7f) {
    return play_speed::unknown;
  }
  const bool forward = (code & 0x80u) != 0;
  if (forward && (speed == 0x20 || speed == 0x1f || (!pal && speed == 0x78))) {
    return play_speed::normal;
  }
  return play_speed::other;
}

// Of a pack's copies in a frame, the index of the value most of those `accepted` takes hold,
// the first seen among equals, so that one damaged block does not change what the frame
// says; `count` when `accepted` takes none.
template <typename value, typename predicate>
std::size_t most_common(const value* copies, std::size_t count, predicate accepted) {
  std::size_t best = count;
  std::size_t best_count = 0;
  // Once a value holds more than half the copies, no other can hold more.
  for (std::size_t i = 0; i < count && best_count * 2 <= count; ++i) {
    // A copy like the one before it was counted with it.
    if ((i > 0 && copies[i] == copies[i - 1]) || !accepted(copies[i])) {
      continue;
    }
    std::size_t same = 0;
    for (std::size_t k = 0; k < count; ++k) {
      same += copies[k] == copies[i] ? 1 : 0;
    }
    if (same > best_count) {
      best = i;
      best_count = same;
    }
  }
  return best;
}

}  // namespace

bool audio_block_in_error(const std::uint8_t* block) {
  // Eight bytes at a time and without a branch: the samples repeat a 16-bit word when every
  // byte equals the one two further on, a 3-byte group when every byte equals the one three
  // further on. The last comparison of each overlaps the one before it so as to end at the
  // block's last byte.
  const std::uint8_t* samples = block + sample_offset;
  const auto at = [samples](std::size_t offset) {
    std::uint64_t word;
    std::memcpy(&word, samples + offset, sizeof word);
    return word;
  };
  std::uint64_t by_word = 0;
  std::uint64_t by_group = 0;
  for (std::size_t i = 0; i < 56; i += 8) {
    const std::uint64_t here = at(i);
    by_word |= here ^ at(i + 2);
    by_group |= here ^ at(i + 3);
  }
  by_word |= at(56) ^ at(58);
  by_word |= at(62) ^ at(64);
  by_group |= at(56) ^ at(59);
  by_group |= at(61) ^ at(64);
  // Repeating either way, the first eight bytes hold the whole pattern: silence is all of
  // them 0x00 or all 0xFF.
  const std::uint64_t first = at(0);
  const bool silence = first == 0 || first == ~std::uint64_t{0};
  return (by_word == 0 || by_group == 0) && !silence;
}

void format_time_code(const time_code& code, char (&text)[time_code_text_size]) {
  // Each field is two digits: a decoded time code holds no value above 59.
  const auto digits = [&text](std::size_t at, unsigned value) {
    text[at] = static_cast<char>('0' + value / 10 % 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
  };
  digits(0, code.hours);
  text[2] = ':';
  digits(3, code.minutes);
  text[5] = ':';
  digits(6, code.seconds);
  text[8] = code.drop_frame ? ';' : ':';
  digits(9, code.frames);
  text[11] = '\0';
}

std::int64_t time_code_position(const time_code& code, bool pal) {
  const std::int64_t minutes = std::int64_t{code.hours} * 60 + code.minutes;
  const std::int64_t rate = pal ? 25 : 30;
  std::int64_t position = (minutes * 60 + code.seconds) * rate + code.frames;
  if (code.drop_frame) {
    position -= 2 * (minutes - minutes / 10);
  }
  return position;
}

time_code read_time_code(const std::uint8_t* bytes, std::size_t size, bool pal) {
  std::uint32_t copies[max_time_codes];
  std::size_t count = 0;
  for (std::size_t sequence = 0; sequence + dif_sequence_size <= size;
       sequence += dif_sequence_size) {
    for (std::size_t block = 1; block <= 2; ++block) {
      const std::uint8_t* at = bytes + sequence + block * dif_block_size + subcode_pack_at;
      for (std::size_t j = 0; j < subcode_packs; ++j, at += subcode_pack_step) {
        if (at[0] == time_code_pack && count < max_time_codes) {
          std::memcpy(&copies[count++], at + 1, sizeof copies[0]);
        }
      }
    }
  }
  const auto decode = [pal](std::uint32_t raw) {
    std::uint8_t data[sizeof raw];
    std::memcpy(data, &raw, sizeof data);
    return decode_time_code(data, pal);
  };
  const std::size_t best =
      most_common(copies, count, [&decode](std::uint32_t raw) { return decode(raw).present; });
  return best < count ? decode(copies[best]) : time_code{};
}

void read_frame_health(const std::uint8_t* bytes, std::size_t size, frame_health& health) {
  health = frame_health{};
  const std::size_t sequences = size / dif_sequence_size;
  const std::size_t half = sequences / 2;
  const bool pal = sequences == 12;
  std::array<unsigned, 2> source_packs{};   // AAUX source packs seen in each half
  std::array<unsigned, 2> without_audio{};  // of them, those with audio mode 0xF
  std::array<unsigned, 2> audio_errors{};
  unsigned control_packs = 0;
  std::uint8_t speed_codes[12 * audio_blocks_per_sequence];
  bool any_pack = false;
  std::array<unsigned, 16> sta{};  // sta[0] is not kept: clean blocks are not counted
  unsigned concealed_all = 0;
  unsigned concealed_even = 0;

  for (std::size_t s = 0; s < sequences; ++s) {
    const std::uint8_t* sequence = bytes + s * dif_sequence_size;
    const std::size_t h = s < half ? 0 : 1;
    // Most sequences have no concealed block: their status bytes are gathered without a
    // branch, and only a sequence with one is counted block by block.
    unsigned status = 0;
    for (unsigned j = 0; j < audio_blocks_per_sequence; ++j) {
      const std::uint8_t* video = sequence + video_block_offset(15 * j) + 3;
      for (std::size_t i = 0; i < 15 * dif_block_size; i += dif_block_size) {
        status |= video[i];
      }
    }
    if ((status & 0xf0u) != 0) {
      unsigned concealed = 0;
      for (unsigned k = 0; k < video_blocks_per_sequence; ++k) {
        const unsigned value = video_block_sta(sequence + video_block_offset(k));
        ++sta[value];
        concealed += value != 0 ? 1u : 0u;
      }
      concealed_all += concealed;
      if (s % 2 == 0) {
        concealed_even += concealed;
      }
    }
    for (unsigned j = 0; j < audio_blocks_per_sequence; ++j) {
      const std::uint8_t* block = sequence + audio_block_offset(j);
      const std::uint8_t pack = block[3];
      if (pack == audio_source_pack) {
        ++source_packs[h];
        without_audio[h] += (block[5] & 0x0fu) == no_audio_mode ? 1u : 0u;
      } else if (pack == audio_control_pack) {
        speed_codes[control_packs++] = block[6];
      }
      any_pack = any_pack || pack != no_pack;
      audio_errors[h] += audio_block_in_error(block) ? 1u : 0u;
    }
    if (!any_pack) {
      for (std::size_t block = 1; block <= 2 && !any_pack; ++block) {
        const std::uint8_t* at = sequence + block * dif_block_size + subcode_pack_at;
        for (std::size_t j = 0; j < subcode_packs; ++j, at += subcode_pack_step) {
          any_pack = any_pack || at[0] != no_pack;
        }
      }
      for (std::size_t block = 3; block <= 5 && !any_pack; ++block) {
        const std::uint8_t* at = sequence + block * dif_block_size + 3;
        for (std::size_t j = 0; j < vaux_packs; ++j, at += vaux_pack_step) {
          any_pack = any_pack || at[0] != no_pack;
        }
      }
    }
  }

  health.video_blocks = static_cast<std::uint16_t>(sequences * video_blocks_per_sequence);
  health.video_concealed = static_cast<std::uint16_t>(concealed_all);
  health.video_concealed_even = static_cast<std::uint16_t>(concealed_even);
  for (std::size_t value = 1; value < sta.size(); ++value) {
    health.sta[value] = static_cast<std::uint16_t>(sta[value]);
  }
  bool every_audio_block_lost = true;
  for (std::size_t h = 0; h < 2; ++h) {
    // A half whose every source pack says "no audio" carries none; one whose packs were all
    // lost counts as carrying audio, so that its error blocks are not hidden.
    health.audio[h] = source_packs[h] == 0 || without_audio[h] < source_packs[h];
    if (health.audio[h]) {
      const auto blocks = static_cast<unsigned>(half * audio_blocks_per_sequence);
      health.audio_blocks[h] = static_cast<std::uint8_t>(blocks);
      health.audio_errors[h] = static_cast<std::uint8_t>(audio_errors[h]);
      every_audio_block_lost = every_audio_block_lost && audio_errors[h] == blocks;
    }
  }
  health.dropout =
      !any_pack || (health.video_concealed == health.video_blocks && every_audio_block_lost);
  if (control_packs > 0) {
    const std::size_t best =
        most_common(speed_codes, control_packs, [](std::uint8_t) { return true; });
    health.speed_code = speed_codes[best];
    health.speed = speed_of(health.speed_code, pal);
  }
}

}  // namespace tapestamp
