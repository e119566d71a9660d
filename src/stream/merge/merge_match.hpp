// The matching of the merge: the frames of several captures of one tape lined up on what the
// tape wrote into them, so that each frame of the tape is listed once, in the tape's order,
// with the copy every capture has of it.
#ifndef TAPESTAMP_STREAM_MERGE_MERGE_MATCH_HPP_
#define TAPESTAMP_STREAM_MERGE_MERGE_MATCH_HPP_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/merge/merge_frame.hpp"

namespace tapestamp {

// The frames of the tape found so far, in the tape's order.
class tape_frames {
 public:
  explicit tape_frames(std::size_t inputs) : inputs_(inputs) {}

  std::size_t size() const { return keys_.size(); }
  std::size_t inputs() const { return inputs_; }
  // What the copies of tape frame t say together: each pack's value from the first copy that
  // has it, the print of the copy with the fewest damaged samples.
  const merge_frame& key(std::size_t t) const { return keys_[t]; }
  // The index in input n's frames of its copy of tape frame t, or -1 when it has none.
  std::int32_t copy(std::size_t t, std::size_t n) const { return copies_[t * inputs_ + n]; }

  // Lines up the frames of input n with the frames found so far. Frames flagged as repeats or
  // not at normal play are left out; a frame found to be a tape frame that the input has a
  // copy of already is flagged as a repeat. When the tape already has frames and input n has
  // some, but none of them is a frame of the tape, nothing is added or flagged. Returns how
  // many of input n's frames were found among the tape's frames before.
  std::size_t add_input(std::size_t n, std::vector<merge_frame>& frames);

  // Once every input is added: puts the tape's frames in an order that keeps every input's
  // frames in their own order where the inputs agree; frames that no input orders (each
  // missing in the other capture) keep the order the matching found.
  void put_in_order();

 private:
  std::size_t inputs_;
  std::vector<merge_frame> keys_;
  std::vector<std::int32_t> copies_;
};

// Whether frame a lies before frame b on the tape, as far as their packs tell; false when
// they cannot tell.
bool before_on_tape(const merge_frame& a, const merge_frame& b);

// Marks in one input's frames, in order, those that repeat the tape frame before them (a deck
// that paused) with merge_frame::repeat, keeping the least damaged copy of each. Frames whose
// packs give no time code and no track number are never taken for repeats: a still scene
// would look like one.
void mark_repeats(std::vector<merge_frame>& frames);

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_MERGE_MERGE_MATCH_HPP_
