// Merging captures of one tape: a clean synthetic tape of several recordings (625/50 and
// 525/60, a time code reset, a recording without time code or track numbers), captured with
// damage in other places each time, merged back; the real sample merged with damaged copies
// of itself; the merged stream as every other output sees it; inputs that cannot be merged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "run_tool.hpp"

namespace test_support {
namespace {

const std::string sample = std::string(TAPESTAMP_SAMPLES_DIR) + "/sony_good_quality.dv";

constexpr std::size_t block = 80;
constexpr std::size_t sequence = 12000;

std::size_t video_at(std::size_t seq, std::size_t k) {
  return seq * sequence + (7 + 16 * (k / 15) + k % 15) * block;
}
std::size_t audio_at(std::size_t seq, std::size_t j) {
  return seq * sequence + (6 + 16 * j) * block;
}

bool is_audio(std::size_t at) { return (at % sequence / block - 6) % 16 == 0; }

// Whether the block at `at` of `frame` reads as damaged: a video block with an STA, an audio
// block holding one repeated word.
bool damaged(const bytes& frame, std::size_t at) {
  if (!is_audio(at)) {
    return (frame[at + 3] >> 4) != 0;
  }
  return std::equal(frame.begin() + static_cast<long>(at + 8),
                    frame.begin() + static_cast<long>(at + 78),
                    frame.begin() + static_cast<long>(at + 10));
}

// "c0.dv", "c1.dv", ...: built by appending, which GCC's release build does not take for an
// overlapping copy as it does "c" + std::to_string(n).
std::string numbered(const char* stem, std::size_t n) {
  std::string name = stem;
  name += std::to_string(n);
  name += ".dv";
  return name;
}

// The clean tape: four recordings, 200 frames.
std::vector<bytes> make_tape() {
  std::vector<bytes> tape;
  std::uint32_t abst = 1000;
  const auto add = [&](dv_synth::frame_spec spec) {
    const auto n = static_cast<std::uint32_t>(tape.size());
    spec.video_noise = n + 1;
    spec.audio_noise = n + 1;
    tape.push_back(dv_synth::make_frame(spec));
  };
  // Two 625/50 recordings whose time code starts at 00:00:00:00 each, with track numbers.
  for (const int hour : {12, 14}) {
    for (int n = 0; n < 60; ++n) {
      dv_synth::frame_spec spec;
      spec.recorded = dv_synth::add_seconds({2008, 5, 17, hour, 30, 0}, n / 25);
      spec.timecode = dv_synth::time_code{0, 0, n / 25, n % 25};
      spec.abst = abst;
      spec.rec_start = n == 0;
      abst += 12;
      add(spec);
    }
  }
  // One without time code and track numbers: 25 frames share each recorded second.
  for (int n = 0; n < 40; ++n) {
    dv_synth::frame_spec spec;
    spec.recorded = dv_synth::add_seconds({2008, 5, 18, 10, 0, 0}, n / 25);
    spec.timecode.reset();
    add(spec);
  }
  // A 525/60 one counting drop-frame time code across a minute: 00:00:59;20 on.
  dv_synth::time_code code{0, 0, 59, 20, true};
  for (int n = 0; n < 40; ++n) {
    dv_synth::frame_spec spec = ntsc();
    spec.recorded = dv_synth::add_seconds({2008, 5, 19, 9, 0, 0}, n / 30);
    spec.timecode = code;
    spec.abst = abst;
    abst += 10;
    add(spec);
    if (++code.frames == 30) {
      code.frames = 0;
      if (++code.seconds == 60) {
        code.seconds = 0;
        ++code.minutes;
        code.frames = code.minutes % 10 == 0 ? 0 : 2;  // drop-frame skips ;00 and ;01
      }
    }
  }
  return tape;
}

const std::vector<bytes>& tape() {
  static const std::vector<bytes> frames = make_tape();
  return frames;
}

// One frame of a capture: the tape frame it copies and what went wrong with it.
struct capture_frame {
  int tape;
  std::vector<std::size_t> concealed = {};   // video blocks the deck concealed
  std::vector<std::size_t> lost_audio = {};  // audio blocks holding the error code
  bool subcode = false;                      // its subcode blocks misread
  bool slow = false;                         // played at another speed
  std::size_t junk_after = 0;                // stray bytes after it
  std::size_t cut_to = 0;                    // not 0: only its first bytes, the next frame after
};

using capture = std::vector<capture_frame>;

std::vector<std::size_t> video_range(std::size_t seq_first, std::size_t seq_last,
                                     std::size_t k_first, std::size_t k_last) {
  std::vector<std::size_t> out;
  for (std::size_t s = seq_first; s <= seq_last; ++s) {
    for (std::size_t k = k_first; k <= k_last; ++k) {
      out.push_back(video_at(s, k));
    }
  }
  return out;
}

std::vector<std::size_t> audio_range(std::size_t seq_first, std::size_t seq_last) {
  std::vector<std::size_t> out;
  for (std::size_t s = seq_first; s <= seq_last; ++s) {
    for (std::size_t j = 0; j < 9; ++j) {
      out.push_back(audio_at(s, j));
    }
  }
  return out;
}

// The bytes a deck gives for one frame of a capture. Another deck (`other_deck`) reads every
// video block a little differently.
bytes render_frame(const capture_frame& f, bool other_deck) {
  bytes frame = tape()[static_cast<std::size_t>(f.tape)];
  const std::size_t sequences = frame.size() / sequence;
  if (other_deck) {
    for (std::size_t s = 0; s < sequences; ++s) {
      for (std::size_t k = 0; k < 135; ++k) {
        frame[video_at(s, k) + 79] ^= 0x01;
      }
    }
  }
  for (const std::size_t at : f.concealed) {
    frame[at + 3] = static_cast<std::uint8_t>(0x70 | (frame[at + 3] & 0x0f));
    for (std::size_t i = 4; i < block; ++i) {
      frame[at + i] = static_cast<std::uint8_t>(i * 7 + at);
    }
  }
  for (const std::size_t at : f.lost_audio) {
    for (std::size_t i = 8; i < block; i += 2) {
      frame[at + i] = 0x80;
      frame[at + i + 1] = 0x00;
    }
  }
  if (f.subcode) {
    for (std::size_t s = 0; s < sequences; ++s) {
      std::fill(frame.begin() + static_cast<long>(s * sequence + block + 3),
                frame.begin() + static_cast<long>(s * sequence + 3 * block), std::uint8_t{0});
      frame[s * sequence + 2 * block] = 0x3f;
      frame[s * sequence + 2 * block + 1] = static_cast<std::uint8_t>(s << 4 | 0x07);
      frame[s * sequence + 2 * block + 2] = 0x01;
    }
  }
  if (f.slow) {
    for (std::size_t s = 0; s < sequences; ++s) {
      for (std::size_t j = 0; j < 9; ++j) {
        if (frame[audio_at(s, j) + 3] == 0x51) {
          frame[audio_at(s, j) + 6] = 0xc0;
        }
      }
    }
  }
  return frame;
}

bytes render(const capture& frames, bool other_deck = false) {
  bytes out;
  for (const capture_frame& f : frames) {
    const bytes frame = render_frame(f, other_deck);
    out.insert(out.end(), frame.begin(),
               f.cut_to != 0 ? frame.begin() + static_cast<long>(f.cut_to) : frame.end());
    out.insert(out.end(), f.junk_after, 0x5a);
  }
  return out;
}

// The tape frames `first` to `last` except `left_out`, clean.
capture frames_of(int first, int last, std::set<int> left_out = {}) {
  capture out;
  for (int t = first; t <= last; ++t) {
    if (left_out.count(t) == 0) {
      out.push_back({t});
    }
  }
  return out;
}

capture_frame& at_tape(capture& c, int t) {
  return *std::find_if(c.begin(), c.end(), [t](const capture_frame& f) { return f.tape == t; });
}

// What merging captures of one deck must give: every tape frame some capture has, once and in
// order; each block equal to the tape's where some capture had it undamaged, and damaged where
// none had. Also counts what the summary must say.
struct expectation {
  bytes merged;
  std::vector<std::size_t> whole;  // by capture
  std::size_t repaired = 0, repaired_video = 0, repaired_audio = 0;
  std::size_t damaged = 0, damaged_video = 0, damaged_audio = 0;
};

// Compares the merged stream with what the captures allow, block by block; fills `expected`'s
// counts.
void check_merge(const std::vector<capture>& captures, const bytes& merged, expectation& expected) {
  expected.whole.assign(captures.size(), 0);
  std::size_t at = 0;
  for (int t = 0; t < static_cast<int>(tape().size()); ++t) {
    std::vector<const capture_frame*> copies;  // one a capture: its least damaged
    for (const capture& c : captures) {
      const capture_frame* best = nullptr;
      for (const capture_frame& f : c) {
        if (f.tape == t && !f.slow && f.cut_to == 0 &&
            (best == nullptr || f.concealed.size() + f.lost_audio.size() <
                                    best->concealed.size() + best->lost_audio.size())) {
          best = &f;
        }
      }
      copies.push_back(best);
    }
    if (std::all_of(copies.begin(), copies.end(), [](auto* c) { return c == nullptr; })) {
      continue;
    }
    const bytes& clean = tape()[static_cast<std::size_t>(t)];
    ASSERT_LE(at + clean.size(), merged.size()) << "tape frame " << t << " is not in the merge";
    const bytes out(merged.begin() + static_cast<long>(at),
                    merged.begin() + static_cast<long>(at + clean.size()));
    at += clean.size();
    // Blocks damaged in every copy, and the base: the copy with the fewest damaged blocks.
    std::set<std::size_t> everywhere;
    bool first = true;
    std::size_t base = 0;
    std::size_t base_damage = SIZE_MAX;
    for (std::size_t n = 0; n < copies.size(); ++n) {
      if (copies[n] == nullptr) {
        continue;
      }
      std::set<std::size_t> mine(copies[n]->concealed.begin(), copies[n]->concealed.end());
      mine.insert(copies[n]->lost_audio.begin(), copies[n]->lost_audio.end());
      if (first) {
        everywhere = mine;
      } else {
        std::set<std::size_t> both;
        std::set_intersection(everywhere.begin(), everywhere.end(), mine.begin(), mine.end(),
                              std::inserter(both, both.end()));
        everywhere = both;
      }
      first = false;
      if (mine.size() < base_damage) {
        base_damage = mine.size();
        base = n;
      }
    }
    bytes want = clean;
    for (const std::size_t b : everywhere) {
      EXPECT_TRUE(damaged(out, b)) << "tape frame " << t << " block at " << b;
      std::copy(out.begin() + static_cast<long>(b), out.begin() + static_cast<long>(b + block),
                want.begin() + static_cast<long>(b));
    }
    EXPECT_TRUE(out == want) << "tape frame " << t << " differs from the tape";
    if (base_damage == 0) {
      ++expected.whole[base];
      continue;
    }
    std::size_t video_left = 0;
    for (const std::size_t b : everywhere) {
      video_left += is_audio(b) ? 0u : 1u;
    }
    const std::size_t audio_left = everywhere.size() - video_left;
    const std::size_t video_base = copies[base]->concealed.size();
    const std::size_t audio_base = copies[base]->lost_audio.size();
    if (everywhere.size() < base_damage) {
      ++expected.repaired;
      expected.repaired_video += video_base - video_left;
      expected.repaired_audio += audio_base - audio_left;
    }
    if (!everywhere.empty()) {
      ++expected.damaged;
      expected.damaged_video += video_left;
      expected.damaged_audio += audio_left;
    }
  }
  EXPECT_EQ(at, merged.size()) << "the merge holds more than the tape's frames";
}

std::string summary(const std::vector<std::string>& names, const expectation& e, std::size_t frames,
                    std::size_t meta, std::size_t missing, std::size_t repeats, std::size_t slow) {
  char line[1024];
  std::string out;
  std::snprintf(line, sizeof line, "merge: %zu frames out\n", frames);
  out += line;
  for (std::size_t n = 0; n < names.size(); ++n) {
    std::snprintf(line, sizeof line, "merge: taken whole from `%s': %zu frames\n", names[n].c_str(),
                  e.whole[n]);
    out += line;
  }
  std::snprintf(line, sizeof line,
                "merge: repaired from blocks: %zu frames, %zu video and %zu audio blocks\n"
                "merge: header, subcode and VAUX from another copy: %zu frames\n"
                "merge: still damaged: %zu frames, %zu video and %zu audio blocks\n"
                "merge: missing from every input: %zu frames\n"
                "merge: dropped: %zu repeated frames, %zu frames not at normal play\n",
                e.repaired, e.repaired_video, e.repaired_audio, meta, e.damaged, e.damaged_video,
                e.damaged_audio, missing, repeats, slow);
  return out + line;
}

// Three captures by one deck, each losing other frames and blocks.
std::vector<capture> three_captures() {
  // The first: frames 5, 70, 80 and 125 lost; frame 20 twice (the deck paused), and once
  // more at another speed; damaged blocks in frames 10, 12, 30, 130 and 170.
  capture a = frames_of(0, 199, {5, 70, 80, 125});
  at_tape(a, 10).concealed = video_range(0, 3, 0, 20);
  at_tape(a, 12).lost_audio = audio_range(0, 5);
  at_tape(a, 30).concealed = video_range(0, 0, 0, 134);
  at_tape(a, 130).concealed = video_range(1, 1, 5, 9);
  at_tape(a, 170).concealed = video_range(9, 9, 100, 134);
  const auto twenty = std::find_if(a.begin(), a.end(), [](auto& f) { return f.tape == 20; });
  capture_frame again{20, video_range(5, 5, 0, 3)};
  capture_frame shuttle{21, {}, {}, false, true};
  a.insert(twenty + 1, {again, shuttle});
  // The second starts late, loses 50, 80 and 126, has stray bytes after frame 40, and of
  // frame 60 only its start, the next frame right after it.
  capture b = frames_of(3, 199, {50, 80, 126});
  at_tape(b, 10).concealed = video_range(2, 5, 10, 30);
  at_tape(b, 12).lost_audio = audio_range(6, 11);
  at_tape(b, 30).concealed = video_range(0, 0, 50, 60);
  at_tape(b, 130).concealed = video_range(1, 1, 0, 5);
  at_tape(b, 40).junk_after = 1000;
  at_tape(b, 60).cut_to = 50000;
  // The third ends early, loses 80, and misread the subcode of frame 10.
  capture c = frames_of(0, 189, {80});
  at_tape(c, 5).concealed = video_range(0, 0, 0, 0);
  at_tape(c, 10).subcode = true;
  at_tape(c, 10).concealed = video_range(4, 4, 0, 50);
  at_tape(c, 12).lost_audio = audio_range(3, 8);
  at_tape(c, 30).concealed = video_range(0, 0, 55, 58);
  at_tape(c, 130).concealed = video_range(1, 1, 4, 6);
  return {a, b, c};
}

TEST(Merge, CapturesOfOneDeckGiveTheTapeBackWhereAnyCaptureHadEachBlock) {
  const temp_dir dir;
  const std::vector<capture> captures = three_captures();
  std::vector<std::string> args = {"--merge", dir.file("merged.dv")};
  std::vector<std::string> names;
  for (std::size_t n = 0; n < captures.size(); ++n) {
    names.push_back(dir.file("capture" + std::to_string(n + 1) + ".dv"));
    write_file(names.back(), render(captures[n]));
    args.push_back(names.back());
  }
  const run_result r = run_tool(args);
  const std::string merged_text = read_file(dir.file("merged.dv"));
  const bytes merged(merged_text.begin(), merged_text.end());
  expectation e;
  check_merge(captures, merged, e);
  // Frame 10 of the third capture is whole but for its subcode, taken from the first.
  EXPECT_EQ(r.err, "merge: `" + names[1] + "': 51000 bytes between frames passed over\n" +
                       summary(names, e, 199, 1, 1, 1, 1));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(e.repaired, 3u);  // the test's own arithmetic reaches every kind of frame
  EXPECT_GT(e.damaged_video, 0u);
}

TEST(Merge, InputOrderOnlyBreaksTies) {
  // The same captures the other way round give the same tape.
  const temp_dir dir;
  std::vector<capture> captures = three_captures();
  std::reverse(captures.begin(), captures.end());
  std::vector<std::string> args = {"--merge", dir.file("merged.dv")};
  for (std::size_t n = 0; n < captures.size(); ++n) {
    args.push_back(dir.file(numbered("c", n)));
    write_file(args.back(), render(captures[n]));
  }
  const run_result r = run_tool(args);
  const std::string merged_text = read_file(dir.file("merged.dv"));
  expectation e;
  check_merge(captures, bytes(merged_text.begin(), merged_text.end()), e);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Merge, AnotherDecksCaptureGivesWholeFramesOnly) {
  const temp_dir dir;
  capture a = three_captures()[0];
  // Frames without time code or track number cannot be matched across decks: the other
  // deck's capture lacks the recording that has none.
  std::set<int> without_time_code;
  for (int t = 120; t < 160; ++t) {
    without_time_code.insert(t);
  }
  capture d = frames_of(0, 199, without_time_code);
  at_tape(d, 30).concealed = video_range(0, 0, 0, 5);
  write_file(dir.file("a.dv"), render(a));
  write_file(dir.file("d.dv"), render(d, true));
  const run_result r = run_tool({"--merge", dir.file("m.dv"), dir.file("a.dv"), dir.file("d.dv")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string merged = read_file(dir.file("m.dv"));
  // Every frame the first capture has undamaged comes from it; the others from the other
  // deck whole, its damaged blocks left as they are rather than mixed with the first's.
  std::string want;
  for (int t = 0; t < 200; ++t) {
    const auto mine = std::find_if(a.begin(), a.end(), [t](auto& f) { return f.tape == t; });
    const bool clean = mine != a.end() && mine->concealed.empty() && mine->lost_audio.empty();
    const bool other = std::any_of(d.begin(), d.end(), [t](auto& f) { return f.tape == t; });
    if (clean) {
      want += as_string(tape()[static_cast<std::size_t>(t)]);
    } else if (other) {
      want += as_string(render_frame(at_tape(d, t), true));
    } else if (mine != a.end()) {
      want += as_string(render_frame(*mine, false));
    }
  }
  EXPECT_TRUE(merged == want);
  // Frame 30 keeps the other deck's six damaged blocks, frame 130 the first capture's five.
  EXPECT_NE(r.err.find("merge: still damaged: 2 frames, 11 video and 0 audio blocks\n"),
            std::string::npos)
      << r.err;
}

TEST(Merge, OneInputGivesItBack) {
  const temp_dir dir;
  const bytes clean = render(frames_of(0, 199));
  write_file(dir.file("tape.dv"), clean);
  for (const std::string& input : {dir.file("tape.dv"), sample}) {
    SCOPED_TRACE(input);
    std::remove(dir.file("m.dv").c_str());
    const run_result r = run_tool({"--merge", dir.file("m.dv"), input});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir.file("m.dv")) == read_file(input));
  }
  // Through standard input, and onto standard output.
  run_input piped;
  piped.stdin_pipe = as_string(clean);
  piped.pipe_chunk = 50000;
  const run_result r = run_tool({"--merge", "-", "-"}, piped);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == as_string(clean));
}

// The real sample: frame 1 damaged in two copies in other blocks, frame 3 lost in one.
// Damages the second frame of two copies of the real capture in other places: the first
// copy's blocks of sequences 0 to 4 (STA 15), the second's of sequences 5 to 9 (STA 10),
// their bytes changed too, as a deck's concealment would.
void damage_second_frame(bytes& one, bytes& two) {
  const std::size_t frame = 120000;
  for (const std::size_t at : video_range(0, 4, 0, 40)) {
    one[frame + at + 3] = static_cast<std::uint8_t>(0xf0 | (one[frame + at + 3] & 0x0f));
    one[frame + at + 10] ^= 0x55;
  }
  for (const std::size_t at : video_range(5, 9, 20, 134)) {
    two[frame + at + 3] = static_cast<std::uint8_t>(0xa0 | (two[frame + at + 3] & 0x0f));
    two[frame + at + 10] ^= 0x55;
  }
}

TEST(Merge, SampleMergedWithDamagedCopiesOfItself) {
  const temp_dir dir;
  const std::string original = read_file(sample);
  bytes one(original.begin(), original.end());
  bytes two = one;
  damage_second_frame(one, two);
  const std::size_t frame = 120000;
  two.erase(two.begin() + 3 * frame, two.begin() + 4 * frame);
  write_file(dir.file("one.dv"), one);
  write_file(dir.file("two.dv"), two);
  run_input in;
  in.stdin_file = dir.file("two.dv");
  const run_result r = run_tool({"--merge", dir.file("m.dv"), dir.file("one.dv"), "-"}, in);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir.file("m.dv")) == original);
  EXPECT_NE(r.err.find("merge: repaired from blocks: 1 frames, 205 video and 0 audio blocks\n"),
            std::string::npos)
      << r.err;
}

// Captures kept in AVI, QuickTime and Matroska files (made by ffmpeg) merge as their raw
// frames do; a container on standard input is refused.
TEST(Merge, CapturesInContainers) {
  const temp_dir dir;
  const std::string original = read_file(sample);
  bytes one(original.begin(), original.end());
  bytes two = one;
  bytes three = one;
  damage_second_frame(one, two);
  const std::size_t frame = 120000;
  for (const std::size_t at : video_range(0, 9, 0, 134)) {
    three[3 * frame + at + 3] =
        static_cast<std::uint8_t>(0x70 | (three[3 * frame + at + 3] & 0x0f));
  }
  write_file(dir.file("one.dv"), one);
  write_file(dir.file("two.dv"), two);
  write_file(dir.file("three.dv"), three);
  for (const auto& [raw, container] :
       {std::pair{"one.dv", "one.avi"}, std::pair{"two.dv", "two.mkv"},
        std::pair{"three.dv", "three.mov"}}) {
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f dv -i '" + dir.file(raw) + "' -c copy '" +
                           dir.file(container) + "'")
                              .c_str()),
              0);
  }
  const run_result from_raw =
      run_tool({"--merge", dir.file("raw.dv"), "--merge-report", dir.file("raw.csv"),
                dir.file("one.dv"), dir.file("two.dv"), dir.file("three.dv")});
  const run_result from_containers =
      run_tool({"--merge", dir.file("containers.dv"), "--merge-report", dir.file("containers.csv"),
                dir.file("one.avi"), dir.file("two.mkv"), dir.file("three.mov")});
  EXPECT_EQ(from_containers.status, 0) << from_containers.err;
  EXPECT_EQ(from_raw.status, 0) << from_raw.err;
  EXPECT_TRUE(read_file(dir.file("containers.dv")) == original);
  EXPECT_TRUE(read_file(dir.file("raw.dv")) == original);
  // The same frames chosen and repaired; the report's offsets count in the frames laid end to
  // end, as in the raw captures.
  EXPECT_EQ(read_file(dir.file("containers.csv")), read_file(dir.file("raw.csv")));
  std::string summary = from_raw.err;
  for (const char* name : {"one", "two", "three"}) {
    const std::string raw_name = dir.file(std::string(name) + ".dv");
    summary.replace(summary.find(raw_name), raw_name.size(), dir.file(name));
  }
  std::string containers_summary = from_containers.err;
  for (const char* name : {"one.avi", "two.mkv", "three.mov"}) {
    const std::string full = dir.file(name);
    const auto at = containers_summary.find(full);
    if (at != std::string::npos) {
      containers_summary.replace(at, full.size(), full.substr(0, full.size() - 4));
    }
  }
  EXPECT_EQ(containers_summary, summary);

  run_input in;
  in.stdin_file = dir.file("one.avi");
  const run_result piped = run_tool({"--merge", dir.file("piped.dv"), dir.file("two.dv"), "-"}, in);
  const std::string refused =
      "merge: `-' is a container file: only raw DV can be merged from standard input\n";
  EXPECT_EQ(piped.err.substr(0, refused.size()), refused);
  EXPECT_EQ(piped.status, 1);
}

// Every output of the run describes the merged stream, as if it were read from its file.
TEST(Merge, OtherOutputsDescribeTheMergedStream) {
  const temp_dir dir;
  const std::vector<capture> captures = three_captures();
  std::vector<std::string> inputs;
  for (std::size_t n = 0; n < captures.size(); ++n) {
    inputs.push_back(dir.file(numbered("c", n)));
    write_file(inputs.back(), render(captures[n]));
  }
  const auto with_inputs = [&](std::vector<std::string> args) {
    args.insert(args.end(), inputs.begin(), inputs.end());
    return args;
  };
  const run_result merged = run_tool(
      with_inputs({"--merge", dir.file("m.dv"), "--recordings", "--subtitles-out",
                   dir.file("m.srt"), "--subtitles-format", "srt", "--split", dir.file("part-")}));
  EXPECT_EQ(merged.status, 0) << merged.err;
  std::rename(dir.file("m.dv").c_str(), dir.file("again.dv").c_str());
  const run_result direct = run_tool({"--recordings", "--subtitles-out", dir.file("direct.srt"),
                                      "--subtitles-format", "srt", dir.file("again.dv")});
  EXPECT_EQ(direct.status, 0) << direct.err;
  std::string want = direct.out;
  for (std::size_t at = want.find("again.dv"); at != std::string::npos; at = want.find("again.dv"))
    want.replace(at, 8, "m.dv");
  EXPECT_EQ(merged.out, want);
  EXPECT_EQ(read_file(dir.file("m.srt")), read_file(dir.file("direct.srt")));
  EXPECT_EQ(count_of(merged.out, "\n"), count_of(direct.out, "\n"));
  // The merged stream on standard output, and copied there by -p beside its file.
  const run_result to_stdout = run_tool(with_inputs({"--merge", "-"}));
  EXPECT_TRUE(to_stdout.out == read_file(dir.file("again.dv")));
  const run_result copied = run_tool(with_inputs({"--merge", dir.file("m2.dv"), "-p"}));
  EXPECT_TRUE(copied.out == read_file(dir.file("again.dv")));
  EXPECT_TRUE(read_file(dir.file("m2.dv")) == copied.out);
}

// The real sample and a damaged copy of it: the health report, the recordings list, the
// contact sheet and the Matroska file of the merge are those of its merged file.
TEST(Merge, AllOutputsInOneRun) {
  const temp_dir dir;
  const std::string original = read_file(sample);
  bytes damaged_copy(original.begin(), original.end());
  for (const std::size_t at : video_range(0, 9, 0, 134)) {
    damaged_copy[2 * 120000 + at + 3] |= 0xa0;
  }
  write_file(dir.file("copy.dv"), damaged_copy);
  const run_result merged =
      run_tool({"--merge", dir.file("m.dv"), "--health-out", dir.file("m.health"), "--recordings",
                "--contact-sheet", dir.file("m.html"), "--mkv", dir.file("m.mkv"),
                dir.file("copy.dv"), sample});
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_TRUE(read_file(dir.file("m.dv")) == original);
  const run_result direct =
      run_tool({"--health-out", dir.file("d.health"), "--recordings", "--contact-sheet",
                dir.file("d.html"), "--mkv", dir.file("d.mkv"), dir.file("m.dv")});
  EXPECT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(merged.out, direct.out);
  EXPECT_EQ(read_file(dir.file("m.health")), read_file(dir.file("d.health")));
  EXPECT_EQ(read_file(dir.file("m.html")), read_file(dir.file("d.html")));
  EXPECT_EQ(read_file(dir.file("m.mkv")).size(), read_file(dir.file("d.mkv")).size());
  EXPECT_NE(read_file(dir.file("m.health")).find("5"), std::string::npos);
}

TEST(Merge, ReportListsEveryFrameMade) {
  const temp_dir dir;
  capture a = frames_of(0, 2);
  capture b = frames_of(1, 3);
  at_tape(a, 1).concealed = video_range(0, 0, 0, 9);
  at_tape(b, 1).concealed = video_range(0, 0, 20, 22);
  at_tape(b, 2).lost_audio = audio_range(0, 0);
  write_file(dir.file("a.dv"), render(a));
  write_file(dir.file("b.dv"), render(b));
  const run_result r = run_tool(
      {"--merge", dir.file("m.dv"), "--merge-report", "-", dir.file("a.dv"), dir.file("b.dv")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "frame,input1_frame,input1_offset,input2_frame,input2_offset,base,input1_blocks,"
            "input2_blocks,damaged_before,damaged_after\n"
            "0,0,0,-,-,1,-,0,0,0\n"
            "1,1,144000,0,0,2,3,-,3,0\n"
            "2,2,288000,1,144000,1,-,0,0,0\n"
            "3,-,-,2,288000,2,0,-,0,0\n");
}

TEST(Merge, InputsThatCannotBeMerged) {
  const temp_dir dir;
  const bytes good = render(frames_of(0, 59));
  write_file(dir.file("good.dv"), good);
  write_file(dir.file("empty.dv"), bytes{});
  write_file(dir.file("cut.dv"), bytes(good.begin(), good.begin() + 144000 * 3 + 5000));
  // Another tape: other recorded times, time codes and track numbers.
  dv_synth::frame_spec other;
  other.recorded = dv_synth::date_time{2011, 1, 2, 3, 4, 5};
  other.timecode = dv_synth::time_code{1, 0, 0, 0};
  other.abst = 50000;
  write_file(dir.file("other.dv"), frames(10, other));
  write_file(dir.file("ntsc.dv"), frames(10, ntsc()));
  write_file(dir.file("avi.dv"),
             as_string(bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}) +
                 std::string(1000, 'x'));
  const std::string good_name = dir.file("good.dv");
  struct bad_case {
    const char* name;
    std::string input;
    std::string message;
  };
  const std::vector<bad_case> cases = {
      {"empty", "empty.dv", "merge: `%s' holds no DV frame\n"},
      {"cut", "cut.dv", "merge: `%s' ends inside a frame: its last 5000 bytes are left out\n"},
      {"other tape", "other.dv",
       "merge: `%s' has no frame in common with `" + good_name + "': left out\n"},
      {"other system", "ntsc.dv",
       "merge: `%s' is of the other TV system than `" + good_name + "': left out\n"},
      {"container without DV", "avi.dv", "%s: no DV video stream (found no streams)\n"},
      {"missing", "missing.dv", "open(\"%s\"...) failed: No such file or directory\n"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(dir.file("m.dv").c_str());
    const std::string name = dir.file(c.input);
    const run_result r = run_tool({"--merge", dir.file("m.dv"), good_name, name});
    std::string message = c.message;
    message.replace(message.find("%s"), 2, name);
    EXPECT_EQ(r.err.substr(0, message.size()), message);
    EXPECT_NE(r.err.find("merge: 60 frames out\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(dir.file("m.dv")) == as_string(good));
  }
  // Standard input once only; no frame at all; an output that would destroy a capture.
  std::remove(dir.file("m.dv").c_str());
  run_input in;
  in.stdin_file = good_name;
  run_result r = run_tool({"--merge", dir.file("m.dv"), "-", "-"}, in);
  EXPECT_EQ(r.err.substr(0, 46), "merge: standard input can be merged once only\n");
  EXPECT_EQ(r.status, 1);
  std::remove(dir.file("m.dv").c_str());
  r = run_tool({"--merge", dir.file("m.dv"), dir.file("empty.dv")});
  EXPECT_EQ(r.err, "merge: `" + dir.file("empty.dv") +
                       "' holds no DV frame\nmerge: 0 frames out\nmerge: repaired from blocks: 0 "
                       "frames, 0 video and 0 audio "
                       "blocks\nmerge: header, subcode and VAUX from another copy: 0 frames\n"
                       "merge: still damaged: 0 frames, 0 video and 0 audio blocks\nmerge: "
                       "missing from every input: 0 frames\nmerge: dropped: 0 repeated frames, 0 "
                       "frames not at normal play\n");
  EXPECT_EQ(r.status, 1);
  r = run_tool({"--merge", good_name, dir.file("cut.dv")});
  EXPECT_EQ(r.err, "Output file `" + good_name +
                       "' holds a DV stream: refused, it would be overwritten.\n");
  EXPECT_EQ(r.status, 1);
  r = run_tool({"--merge", dir.file("new.dv"), good_name, good_name});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run_tool({"--merge", dir.file("m3.dv"), "--merge-report", good_name, good_name});
  EXPECT_EQ(r.err, "Output file `" + good_name + "' is the input `" + good_name +
                       "': refused, it would be overwritten.\n");
  in.stdin_file = dir.file("new.dv");
  r = run_tool({"--merge", dir.file("new.dv"), good_name, "-"}, in);
  EXPECT_EQ(r.err, "Output file `" + dir.file("new.dv") +
                       "' is the standard input: refused, it would be overwritten.\n");
}

TEST(Merge, OptionConflicts) {
  const std::vector<tool_case> cases = {
      {"two streams on stdout",
       {"--merge", "-", "-p", "x.dv"},
       "",
       "Conflict options for stdout. You make a mistake probably.\n",
       1},
      {"report and stream on stdout",
       {"--merge", "-", "--merge-report", "-", "x.dv"},
       "",
       "Conflict options for stdout. You make a mistake probably.\n",
       1},
      {"report without merge",
       {"--merge-report", "r.csv", "x.dv"},
       "",
       "Option merge-report without merge. You make a mistake probably.\n",
       1},
  };
  for (const tool_case& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run_tool(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
}  // namespace test_support
