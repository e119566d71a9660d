// The merge's matching on frame facts made from the fuzzer's bytes: up to four inputs whose
// frames carry few distinct recorded times, time codes, track numbers and prints, so that
// keys collide, repeat, cross and go missing as in damaged captures. Whatever the inputs, every
// frame of an input taken into the merge is in it once (or flagged as a repeat), a frame not
// at normal play in none, and no tape frame is empty or mixes systems.
#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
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
