// The merge's matching on frame facts made from the fuzzer's bytes: up to four inputs whose
// frames carry few distinct recorded times, time codes, track numbers and prints, so that
// keys collide, repeat, cross and go missing as in damaged captures. Whatever the inputs, every
// frame of an input taken into the merge is in it once (or flagged as a repeat), a frame not
// at normal play in none, and no tape frame is empty or mixes systems. Then the frame making:
// two copies of one frame patched by the fuzzer's bytes (damage marks, other bytes) are made
// into one, which never has more damaged blocks than the better copy.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dv_synth.hpp"
#include "stream/merge/merge_build.hpp"
#include "stream/merge/merge_frame.hpp"
#include "stream/merge/merge_match.hpp"

namespace {

using tapestamp::merge_frame;

// Eight bytes a frame: the input it belongs to and which packs it has; recorded time, time
// code and track number from a small range each; two print samples and their damage.
merge_frame frame_from(const std::uint8_t* b) {
  merge_frame f;
  f.flags = static_cast<std::uint8_t>(b[0] & (merge_frame::pal | merge_frame::off_speed));
  if ((b[0] & 0x10) != 0) {
    f.recorded = b[1] & 0x03;
  }
  if ((b[0] & 0x20) != 0) {
    f.timecode = b[2] & 0x3f;
  }
  if ((b[0] & 0x40) != 0) {
    f.abst = (b[3] & 0x3f) * 12;
  }
  f.print.fill(0);
  f.print[0] = b[4] & 0x07;
  f.print[1] = b[5] & 0x07;
  f.print_damaged = static_cast<std::uint16_t>(0xffc | (b[6] & 0x03));
  f.video_damaged = b[7] & 0x0f;
  return f;
}

// Makes one frame of two copies patched by the bytes at data: pairs of a 16-bit position
// (scaled onto the frame) and a value, alternately into either copy.
void check_build(const std::uint8_t* data, std::size_t size) {
  dv_synth::frame_spec spec;
  spec.pal = (data[0] & 1) != 0;
  spec.abst = 120;
  spec.video_noise = 7;
  spec.audio_noise = 9;
  const std::vector<std::uint8_t> clean = dv_synth::make_frame(spec);
  std::vector<std::uint8_t> copy[2] = {clean, clean};
  for (std::size_t at = 1; at + 3 <= size; at += 3) {
    const std::size_t position = (std::size_t{data[at]} << 8 | data[at + 1]) * clean.size() / 65536;
    copy[at / 3 % 2][position] = data[at + 2];
  }
  merge_frame facts[2];
  std::vector<tapestamp::frame_copy> copies;
  for (std::size_t n = 0; n < 2; ++n) {
    facts[n] = tapestamp::read_merge_frame(copy[n].data(), copy[n].size(), 0);
    copies.push_back({n, &facts[n], copy[n].data()});
  }
  merge_frame key = facts[0];
  std::vector<std::uint8_t> out(144000);
  tapestamp::built_frame built;
  built.blocks_from.resize(2);
  tapestamp::build_frame(key, copies, out.data(), built);
  if (built.size != clean.size() || built.video_after + built.audio_after > built.damaged_before ||
      (built.whole && built.video_after + built.audio_after != 0)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  // Inputs whose first byte has its top bit set are frame patches.
  if ((data[0] & 0x80) != 0) {
    check_build(data, size < 3000 ? size : 3000);
    return 0;
  }
  const std::size_t inputs = 1 + data[0] % 4;
  std::vector<std::vector<merge_frame>> frames(inputs);
  for (std::size_t at = 1; at + 8 <= size && at < 1 + 8 * 2000; at += 8) {
    frames[(data[at] >> 2) % inputs].push_back(frame_from(data + at));
  }
  tapestamp::tape_frames tape(inputs);
  std::vector<bool> taken(inputs, false);
  for (std::size_t n = 0; n < inputs; ++n) {
    tapestamp::mark_repeats(frames[n]);
    const bool empty = tape.size() == 0;
    std::size_t usable = 0;
    for (const merge_frame& f : frames[n]) {
      usable += f.is(merge_frame::repeat) || f.is(merge_frame::off_speed) ? 0u : 1u;
    }
    taken[n] = tape.add_input(n, frames[n]) > 0 || empty || usable == 0;
  }
  tape.put_in_order();
  std::vector<std::vector<int>> seen(inputs);
  for (std::size_t n = 0; n < inputs; ++n) {
    seen[n].assign(frames[n].size(), 0);
  }
  for (std::size_t t = 0; t < tape.size(); ++t) {
    int copies = 0;
    int pal = -1;
    for (std::size_t n = 0; n < inputs; ++n) {
      const std::int32_t c = tape.copy(t, n);
      if (c < 0) {
        continue;
      }
      if (!taken[n] || static_cast<std::size_t>(c) >= frames[n].size()) {
        __builtin_trap();
      }
      const merge_frame& f = frames[n][static_cast<std::size_t>(c)];
      const int mine = f.is(merge_frame::pal) ? 1 : 0;
      if ((pal >= 0 && pal != mine) || f.is(merge_frame::off_speed)) {
        __builtin_trap();
      }
      pal = mine;
      ++seen[n][static_cast<std::size_t>(c)];
      ++copies;
    }
    if (copies == 0) {
      __builtin_trap();
    }
  }
  for (std::size_t n = 0; n < inputs; ++n) {
    for (std::size_t j = 0; j < frames[n].size() && taken[n]; ++j) {
      const merge_frame& f = frames[n][j];
      const int want = f.is(merge_frame::repeat) || f.is(merge_frame::off_speed) ? 0 : 1;
      if (seen[n][j] != want) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
