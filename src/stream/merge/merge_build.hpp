// The second half of the merge: one frame of the tape made from the copies the captures have
// of it.
#ifndef TAPESTAMP_STREAM_MERGE_MERGE_BUILD_HPP_
#define TAPESTAMP_STREAM_MERGE_MERGE_BUILD_HPP_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/merge/merge_frame.hpp"

namespace tapestamp {

// One capture's copy of the tape frame being built, in the order of the inputs.
struct frame_copy {
  std::size_t input;          // the input's place on the command line, from 0
  const merge_frame* facts;   // what the first pass found in the copy
  const std::uint8_t* bytes;  // the copy's bytes, facts->pal ? 144000 : 120000 of them
};

struct built_frame {
  std::size_t base = 0;               // the input whose copy the frame starts from
  std::size_t size = 0;               // bytes of the frame
  std::vector<unsigned> blocks_from;  // by input: video and audio blocks taken from it
  int meta_from = -1;                 // the input the header, subcode and VAUX came from,
                                      // when not the base; -1: the base's own
  unsigned damaged_before = 0;        // damaged blocks of the best single copy
  unsigned video_after = 0;           // damaged video blocks left in the frame made
  unsigned audio_after = 0;           // damaged audio blocks left in the frame made
  bool whole = false;                 // one copy without damage, taken as it is
};

// Whether copy f's packs say all that the tape frame's key says.
bool says_key(const merge_frame& f, const merge_frame& key);

// Whether copy f, the first copy of tape frame `key` without a damaged block, goes out as it
// is: the other copies need not be read.
bool goes_out_whole(const merge_frame& f, const merge_frame& key);

// Makes tape frame `key` from `copies` (one at least, all of one system) into `out`, which
// holds 144000 bytes. A copy without damage goes out whole, the first input winning a tie;
// else the copy with the fewest damaged blocks is the base, and each of its damaged video or
// audio blocks is taken from the first other copy that has that block undamaged and agrees
// with the base byte for byte on every video and audio block undamaged in both (a capture
// made by the same deck). The header, subcode and VAUX blocks come from the first copy whose
// packs say all that the tape frame's key says (the base when it does).
void build_frame(const merge_frame& key, const std::vector<frame_copy>& copies, std::uint8_t* out,
                 built_frame& result);

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_MERGE_MERGE_BUILD_HPP_
