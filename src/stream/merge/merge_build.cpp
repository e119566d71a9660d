#include "stream/merge/merge_build.hpp"

#include <algorithm>
#include <cstring>

#include "stream/frame/frame_health.hpp"

namespace tapestamp {
namespace {

constexpr std::size_t meta_blocks = 6;  // header, two subcode and three VAUX blocks a sequence
constexpr std::uint8_t audio_source_pack = 0x50;
constexpr std::uint8_t no_audio_mode = 0x0f;

std::size_t frame_size(const merge_frame& f) { return f.is(merge_frame::pal) ? 144000 : 120000; }

// Whether each half of the frame's DIF sequences carries audio: not when every AAUX source
// pack of the half says it holds none (as the frame's health counts it).
void halves_with_audio(const std::uint8_t* bytes, std::size_t sequences, bool (&audio)[2]) {
  unsigned packs[2] = {0, 0};
  unsigned silent[2] = {0, 0};
  for (std::size_t s = 0; s < sequences; ++s) {
    const std::size_t h = s < sequences / 2 ? 0 : 1;
    for (unsigned j = 0; j < audio_blocks_per_sequence; ++j) {
      const std::uint8_t* block = bytes + s * dif_sequence_size + audio_block_offset(j);
      if (block[3] == audio_source_pack) {
        ++packs[h];
        silent[h] += (block[5] & 0x0fu) == no_audio_mode ? 1u : 0u;
      }
    }
  }
  for (std::size_t h = 0; h < 2; ++h) {
    audio[h] = packs[h] == 0 || silent[h] < packs[h];
  }
}

// Calls visit(offset, audio_half) for every video block (audio_half -1) and audio block of a
// frame of `sequences` DIF sequences.
template <typename visitor>
void each_block(std::size_t sequences, visitor visit) {
  for (std::size_t s = 0; s < sequences; ++s) {
    const std::size_t at = s * dif_sequence_size;
    for (unsigned k = 0; k < video_blocks_per_sequence; ++k) {
      visit(at + video_block_offset(k), -1);
    }
    const int half = s < sequences / 2 ? 0 : 1;
    for (unsigned j = 0; j < audio_blocks_per_sequence; ++j) {
      visit(at + audio_block_offset(j), half);
    }
  }
}

// Whether the block at `block` is damaged: a concealed video block, or an audio block holding
// an error code in a half that carries audio.
bool block_damaged(const std::uint8_t* block, int half, const bool (&audio)[2]) {
  if (half < 0) {
    return video_block_sta(block) != 0;
  }
  return audio[half] && audio_block_in_error(block);
}

// Whether two copies agree byte for byte on every video and audio block undamaged in both.
bool same_deck(const std::uint8_t* a, const std::uint8_t* b, std::size_t sequences,
               const bool (&audio)[2]) {
  bool agree = true;
  each_block(sequences, [&](std::size_t at, int half) {
    if (agree && !block_damaged(a + at, half, audio) && !block_damaged(b + at, half, audio) &&
        std::memcmp(a + at, b + at, dif_block_size) != 0) {
      agree = false;
    }
  });
  return agree;
}

unsigned rank(const merge_frame& f) {
  // A frame that brought nothing from the tape is the last choice, however its blocks read.
  return f.is(merge_frame::dropout) ? 0x10000u + f.damaged() : f.damaged();
}

}  // namespace

bool says_key(const merge_frame& f, const merge_frame& key) {
  return (key.recorded == merge_frame::no_time || f.recorded == key.recorded) &&
         (key.timecode < 0 || f.timecode == key.timecode) && (key.abst < 0 || f.abst == key.abst);
}

bool goes_out_whole(const merge_frame& f, const merge_frame& key) {
  return rank(f) == 0 && says_key(f, key);
}

void build_frame(const merge_frame& key, const std::vector<frame_copy>& copies, std::uint8_t* out,
                 built_frame& result) {
  std::fill(result.blocks_from.begin(), result.blocks_from.end(), 0u);
  result.meta_from = -1;
  const frame_copy* base = &copies.front();
  for (const frame_copy& copy : copies) {
    if (rank(*copy.facts) < rank(*base->facts)) {
      base = &copy;
    }
  }
  const std::size_t size = frame_size(*base->facts);
  const std::size_t sequences = size / dif_sequence_size;
  result.base = base->input;
  result.size = size;
  result.damaged_before = base->facts->damaged();
  result.whole = rank(*base->facts) == 0;
  std::memcpy(out, base->bytes, size);

  bool audio[2];
  halves_with_audio(base->bytes, sequences, audio);
  if (!result.whole) {
    std::vector<const frame_copy*> donors;
    for (const frame_copy& copy : copies) {
      if (&copy != base && frame_size(*copy.facts) == size &&
          same_deck(base->bytes, copy.bytes, sequences, audio)) {
        donors.push_back(&copy);
      }
    }
    each_block(sequences, [&](std::size_t at, int half) {
      if (!block_damaged(out + at, half, audio)) {
        return;
      }
      for (const frame_copy* donor : donors) {
        if (!block_damaged(donor->bytes + at, half, audio)) {
          std::memcpy(out + at, donor->bytes + at, dif_block_size);
          ++result.blocks_from[donor->input];
          return;
        }
      }
    });
  }

  // Damage the deck cannot flag: header, subcode or VAUX blocks whose packs have been lost
  // or misread. They come from a copy that says what the tape frame says.
  if (!says_key(*base->facts, key)) {
    for (const frame_copy& copy : copies) {
      if (&copy != base && frame_size(*copy.facts) == size && says_key(*copy.facts, key)) {
        for (std::size_t s = 0; s < sequences; ++s) {
          std::memcpy(out + s * dif_sequence_size, copy.bytes + s * dif_sequence_size,
                      meta_blocks * dif_block_size);
        }
        result.meta_from = static_cast<int>(copy.input);
        break;
      }
    }
  }

  result.video_after = 0;
  result.audio_after = 0;
  each_block(sequences, [&](std::size_t at, int half) {
    if (block_damaged(out + at, half, audio)) {
      ++(half < 0 ? result.video_after : result.audio_after);
    }
  });
}

}  // namespace tapestamp
