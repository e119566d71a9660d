#include "stream/merge/merge_match.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <utility>

namespace tapestamp {
namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// How far a frame is looked for by its print alone, past the frames its packs point at: a
// frame whose subcode was damaged, or a recording without time code, is found this near.
constexpr std::size_t print_window = 64;

// The keys a frame is found by: its track number, and its time code with its recorded time.
// A key leads to candidates only; same_tape_frame decides.
constexpr std::uint64_t track_key_bit = std::uint64_t{1} << 63;

std::uint64_t track_key(const merge_frame& f) {
  return track_key_bit | (f.is(merge_frame::pal) ? std::uint64_t{1} << 62 : 0) |
         static_cast<std::uint32_t>(f.abst);
}

std::uint64_t time_code_key(const merge_frame& f) {
  std::uint64_t x = static_cast<std::uint64_t>(f.recorded) * 0x9e3779b97f4a7c15u;
  x ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(f.timecode)) * 0xc2b2ae3d27d4eb4fu;
  x ^= f.is(merge_frame::pal) ? 0x165667b19e3779f9u : 0;
  x ^= x >> 29;
  return x & ~track_key_bit;
}

// Frames by key, each key's positions in ascending order.
class frame_index {
 public:
  template <typename frame_at>
  frame_index(std::size_t count, frame_at at) {
    entries_.reserve(count * 2);
    for (std::size_t pos = 0; pos < count; ++pos) {
      const merge_frame& f = at(pos);
      const auto p = static_cast<std::uint32_t>(pos);
      if (f.abst >= 0) {
        entries_.emplace_back(track_key(f), p);
      }
      if (f.timecode >= 0) {
        entries_.emplace_back(time_code_key(f), p);
      }
    }
    std::sort(entries_.begin(), entries_.end());
  }

  // The first position from `from` on holding the same tape frame as x, found by x's keys.
  template <typename frame_at>
  std::size_t find(const merge_frame& x, std::size_t from, frame_at at) const {
    std::size_t best = none;
    const auto look = [&](std::uint64_t key) {
      auto it = std::lower_bound(entries_.begin(), entries_.end(),
                                 std::make_pair(key, static_cast<std::uint32_t>(from)));
      // A few candidates at most: keys collide rarely, and a key shared by frames that are
      // not one tape frame (a time code reset without recorded time) is passed over.
      for (int tries = 0; it != entries_.end() && it->first == key && tries < 8; ++it, ++tries) {
        if (same_tape_frame(at(it->second), x)) {
          best = std::min<std::size_t>(best, it->second);
          return;
        }
      }
    };
    if (x.abst >= 0) {
      look(track_key(x));
    }
    if (x.timecode >= 0) {
      look(time_code_key(x));
    }
    return best;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint32_t>> entries_;
};

// The first position from `from` on, among `count`, holding the same tape frame as x: among
// the next few frames, else wherever x's keys point.
template <typename frame_at>
std::size_t find_ahead(const frame_index& index, std::size_t count, frame_at at,
                       const merge_frame& x, std::size_t from) {
  const std::size_t window_end = std::min(count, from + print_window);
  for (std::size_t pos = from; pos < window_end; ++pos) {
    if (same_tape_frame(at(pos), x)) {
      return pos;
    }
  }
  const std::size_t found = index.find(x, from, at);
  return found != none && found < count ? found : none;
}

// Adds what copy f says to the key of its tape frame.
void absorb(merge_frame& key, const merge_frame& f) {
  if (key.recorded == merge_frame::no_time) {
    key.recorded = f.recorded;
  }
  if (key.timecode < 0 && f.timecode >= 0) {
    key.timecode = f.timecode;
    key.flags = static_cast<std::uint8_t>((key.flags & ~merge_frame::drop_frame) |
                                          (f.flags & merge_frame::drop_frame));
  }
  if (key.abst < 0) {
    key.abst = f.abst;
  }
  if (std::popcount(f.print_damaged) < std::popcount(key.print_damaged)) {
    key.print = f.print;
    key.print_damaged = f.print_damaged;
  }
}

// Whether two frames' prints differ on a sample undamaged in both.
bool prints_conflict(const merge_frame& a, const merge_frame& b) {
  const unsigned undamaged = ~(unsigned{a.print_damaged} | b.print_damaged);
  for (std::size_t i = 0; i < print_samples; ++i) {
    if ((undamaged & 1u << i) != 0 && a.print[i] != b.print[i]) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool before_on_tape(const merge_frame& a, const merge_frame& b) {
  if (a.is(merge_frame::pal) != b.is(merge_frame::pal)) {
    return false;
  }
  if (a.abst >= 0 && b.abst >= 0) {
    return a.abst < b.abst;
  }
  if (a.recorded != merge_frame::no_time && b.recorded != merge_frame::no_time &&
      a.recorded != b.recorded) {
    return a.recorded < b.recorded;
  }
  if (a.timecode >= 0 && b.timecode >= 0) {
    return a.timecode < b.timecode;
  }
  return false;
}

void mark_repeats(std::vector<merge_frame>& frames) {
  std::size_t last = none;
  for (std::size_t j = 0; j < frames.size(); ++j) {
    merge_frame& f = frames[j];
    if (f.is(merge_frame::off_speed)) {
      continue;
    }
    if (last != none && f.anchored() && frames[last].anchored() &&
        same_tape_frame(frames[last], f) && !prints_conflict(frames[last], f)) {
      if (f.damaged() < frames[last].damaged()) {
        frames[last].flags = static_cast<std::uint8_t>(frames[last].flags | merge_frame::repeat);
        last = j;
      } else {
        f.flags = static_cast<std::uint8_t>(f.flags | merge_frame::repeat);
      }
      continue;
    }
    last = j;
  }
}

std::size_t tape_frames::add_input(std::size_t n, std::vector<merge_frame>& frames) {
  std::vector<std::uint32_t> use;
  use.reserve(frames.size());
  for (std::size_t j = 0; j < frames.size(); ++j) {
    if (!frames[j].is(merge_frame::repeat) && !frames[j].is(merge_frame::off_speed)) {
      use.push_back(static_cast<std::uint32_t>(j));
    }
  }
  const std::size_t count = size();
  const std::size_t m = use.size();
  const auto tape_at = [this](std::size_t t) -> const merge_frame& { return keys_[t]; };
  const auto input_at = [&](std::size_t j) -> const merge_frame& { return frames[use[j]]; };
  const frame_index tape_index(count, tape_at);
  const frame_index input_index(m, input_at);

  std::vector<merge_frame> keys;
  std::vector<std::int32_t> copies;
  std::vector<std::uint32_t> moved(count);       // the tape's frames' new places
  std::vector<std::int32_t> pending(count, -1);  // copies found for frames yet to come
  std::vector<std::uint32_t> repeats;            // input frames found twice
  keys.reserve(count + m);
  copies.reserve((count + m) * inputs_);
  std::size_t paired = 0;
  const auto copy_of = [&](std::size_t e) -> std::int32_t& { return copies[e * inputs_ + n]; };
  const auto keep_tape = [&](std::size_t t) {
    moved[t] = static_cast<std::uint32_t>(keys.size());
    keys.push_back(keys_[t]);
    copies.insert(copies.end(), copies_.begin() + static_cast<std::ptrdiff_t>(t * inputs_),
                  copies_.begin() + static_cast<std::ptrdiff_t>((t + 1) * inputs_));
    if (pending[t] >= 0) {
      absorb(keys.back(), frames[static_cast<std::size_t>(pending[t])]);
      copy_of(keys.size() - 1) = pending[t];
      ++paired;
    }
  };
  const auto pair = [&](std::size_t e, std::size_t j) {
    absorb(keys[e], input_at(j));
    copy_of(e) = static_cast<std::int32_t>(use[j]);
    ++paired;
  };
  // A frame of the input not found where the two sequences were being walked: it may be a
  // tape frame passed already (the captures disagree on the order of frames they cannot
  // place), one further on, or one the tape lacks.
  const auto add_new = [&](std::size_t j, std::size_t t) {
    const merge_frame& f = input_at(j);
    std::size_t passed = none;
    const std::size_t recent = keys.size() > print_window ? keys.size() - print_window : 0;
    for (std::size_t e = keys.size(); e > recent && passed == none; --e) {
      if (same_tape_frame(keys[e - 1], f)) {
        passed = e - 1;
      }
    }
    if (passed == none) {
      std::size_t found = tape_index.find(f, 0, tape_at);
      if (found != none && found < t) {
        passed = moved[found];
      } else if (found != none || (found = find_ahead(tape_index, count, tape_at, f, t)) != none) {
        if (pending[found] < 0) {
          pending[found] = static_cast<std::int32_t>(use[j]);
        } else {
          repeats.push_back(use[j]);
        }
        return;
      }
    }
    if (passed != none && copy_of(passed) < 0) {
      pair(passed, j);
      return;
    }
    // A second copy of a tape frame the input has already: a repeat, when its packs say so;
    // frames that only their prints tell apart may be a still scene, and stay.
    if (passed != none && f.anchored()) {
      repeats.push_back(use[j]);
      return;
    }
    keys.push_back(f);
    copies.resize(copies.size() + inputs_, -1);
    copy_of(keys.size() - 1) = static_cast<std::int32_t>(use[j]);
  };

  std::size_t t = 0;
  std::size_t j = 0;
  while (t < count || j < m) {
    if (t == count) {
      add_new(j++, t);
      continue;
    }
    if (j == m) {
      keep_tape(t++);
      continue;
    }
    if (pending[t] < 0 && same_tape_frame(keys_[t], input_at(j))) {
      keep_tape(t++);
      pair(keys.size() - 1, j++);
      continue;
    }
    if (pending[t] >= 0) {
      keep_tape(t++);
      continue;
    }
    // The input lacks some of the tape's frames here, or has frames the tape lacks: whichever
    // side's next frame is found nearer ahead on the other side says which.
    const std::size_t in_tape = find_ahead(tape_index, count, tape_at, input_at(j), t + 1);
    const std::size_t in_input = find_ahead(input_index, m, input_at, keys_[t], j + 1);
    if (in_tape != none && (in_input == none || in_tape - t <= in_input - j)) {
      while (t < in_tape) {
        keep_tape(t++);
      }
    } else if (in_input != none) {
      while (j < in_input) {
        add_new(j++, t);
      }
    } else if (before_on_tape(input_at(j), keys_[t])) {
      add_new(j++, t);
    } else {
      keep_tape(t++);
    }
  }
  if (paired == 0 && count > 0 && m > 0) {
    return 0;
  }
  for (const std::uint32_t r : repeats) {
    frames[r].flags = static_cast<std::uint8_t>(frames[r].flags | merge_frame::repeat);
  }
  keys_ = std::move(keys);
  copies_ = std::move(copies);
  return paired;
}

void tape_frames::put_in_order() {
  // Each input's frames follow one another on the tape: an edge from each copy's tape frame
  // to the next copy's. The order found while matching breaks ties, and the cycles that
  // captures disagreeing on an order make.
  const std::size_t count = size();
  std::vector<std::uint32_t> indegree(count, 0);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;  // from, to
  std::vector<std::pair<std::int32_t, std::uint32_t>> by_copy;
  for (std::size_t n = 0; n < inputs_; ++n) {
    by_copy.clear();
    for (std::size_t t = 0; t < count; ++t) {
      if (copy(t, n) >= 0) {
        by_copy.emplace_back(copy(t, n), static_cast<std::uint32_t>(t));
      }
    }
    std::sort(by_copy.begin(), by_copy.end());
    for (std::size_t k = 1; k < by_copy.size(); ++k) {
      edges.emplace_back(by_copy[k - 1].second, by_copy[k].second);
    }
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  for (const auto& edge : edges) {
    ++indegree[edge.second];
  }
  std::vector<std::uint32_t> order;
  order.reserve(count);
  std::vector<bool> placed(count, false);
  std::vector<std::uint32_t> ready;  // a min-heap of tape frames without a frame before them
  const auto later = std::greater<std::uint32_t>();
  for (std::size_t t = 0; t < count; ++t) {
    if (indegree[t] == 0) {
      ready.push_back(static_cast<std::uint32_t>(t));
    }
  }
  std::make_heap(ready.begin(), ready.end(), later);
  std::size_t first_unplaced = 0;
  while (order.size() < count) {
    std::uint32_t t = 0;
    if (!ready.empty()) {
      std::pop_heap(ready.begin(), ready.end(), later);
      t = ready.back();
      ready.pop_back();
      if (placed[t]) {
        continue;
      }
    } else {
      while (placed[first_unplaced]) {
        ++first_unplaced;
      }
      t = static_cast<std::uint32_t>(first_unplaced);  // a cycle: the order found goes first
    }
    placed[t] = true;
    order.push_back(t);
    auto it = std::lower_bound(edges.begin(), edges.end(), std::make_pair(t, std::uint32_t{0}));
    for (; it != edges.end() && it->first == t; ++it) {
      if (--indegree[it->second] == 0 && !placed[it->second]) {
        ready.push_back(it->second);
        std::push_heap(ready.begin(), ready.end(), later);
      }
    }
  }
  std::vector<merge_frame> keys(count);
  std::vector<std::int32_t> copies(count * inputs_);
  for (std::size_t k = 0; k < count; ++k) {
    keys[k] = keys_[order[k]];
    std::copy_n(copies_.begin() + static_cast<std::ptrdiff_t>(order[k] * inputs_), inputs_,
                copies.begin() + static_cast<std::ptrdiff_t>(k * inputs_));
  }
  keys_ = std::move(keys);
  copies_ = std::move(copies);
}

}  // namespace tapestamp
