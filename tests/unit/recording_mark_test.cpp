// The recording-start mark read from a frame's bytes against libdv's own dv_is_new_recording,
// frame by frame on one decoder, as a stream is read.
#include "stream/frame/recording_mark.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dv_synth.hpp"
#include "stream/reading/dv_decoder.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;
using dv_synth::frame_spec;
using dv_synth::sampling;

// Offsets of the bytes that decide the mark.
constexpr std::size_t header_apt = 4;        // APT: 0 IEC 61834, else SMPTE 314M
constexpr std::size_t source_pc4 = 4327;     // AAUX source: EF TC SMP QU
constexpr std::size_t control_id = 5603;     // AAUX source control pack id (0x51)
constexpr std::size_t control_pc2 = 5605;    // REC ST (bit 7), REC END (bit 6)
constexpr std::size_t control_pc3 = 5606;    // direction and speed
constexpr std::size_t source_2_pc2 = 76325;  // second channel pair (625/50): audio mode
constexpr std::size_t control_2_pc2 = 77605;

// libdv's warnings on damaged AAUX packs go to stderr; the cases make many on purpose.
class quiet_stderr {
 public:
  quiet_stderr() : saved_(::dup(2)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 2);
    ::close(null);
  }
  ~quiet_stderr() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  quiet_stderr(const quiet_stderr&) = delete;
  quiet_stderr& operator=(const quiet_stderr&) = delete;

 private:
  int saved_;
};

struct patch {
  std::size_t offset;
  std::uint8_t value;
};

struct frame_case {
  frame_spec spec;
  std::vector<patch> patches;
};

bytes build(const frame_case& c) {
  bytes frame = dv_synth::make_frame(c.spec);
  for (const patch& p : c.patches) {
    frame[p.offset] = p.value;
  }
  return frame;
}

// Parses the frames in order on one decoder, as a stream is read, and gives for each frame
// the mark read here and dv_is_new_recording's result.
struct marks {
  std::vector<int> ours;
  std::vector<int> libdv;
};
marks read_marks(const std::vector<bytes>& frames) {
  const quiet_stderr quiet;
  marks out;
  const tapestamp::dv_decoder_ptr decoder(dv_decoder_new(0, 0, 0));
  tapestamp::recording_mark mark;
  for (const bytes& frame : frames) {
    if (dv_parse_header(decoder.get(), frame.data()) < 0) {
      ADD_FAILURE() << "a frame of the table has no valid header";
      continue;
    }
    dv_parse_packs(decoder.get(), frame.data());
    out.ours.push_back(mark.read(decoder.get(), frame.data()));
    out.libdv.push_back(dv_is_new_recording(decoder.get(), frame.data()));
  }
  return out;
}

frame_spec spec_of(bool pal, sampling audio, bool rec_start, int timecode_seconds = 0) {
  frame_spec spec;
  spec.pal = pal;
  spec.audio = audio;
  spec.rec_start = rec_start;
  spec.timecode = dv_synth::time_code{0, 0, timecode_seconds, 0};
  return spec;
}

frame_spec plain(bool rec_start = false) { return spec_of(true, sampling::khz48, rec_start); }

// Four-channel 32 kHz 12-bit audio with the given time code; `end`: the second pair of
// channels marks the end of a recording (REC END 0).
frame_case four_channels(int timecode_seconds, bool end, bool rec_start = false) {
  frame_case c{spec_of(true, sampling::khz32_4ch, rec_start, timecode_seconds), {}};
  if (end) {
    c.patches.push_back({control_2_pc2, 0x0f});
  }
  return c;
}

TEST(RecordingMark, AgreesWithLibdvOnATable) {
  struct mark_case {
    const char* name;
    std::vector<frame_case> frames;
    std::vector<int> expected;
  };
  const std::vector<mark_case> cases = {
      {"no mark, then the mark, 625/50 and 525/60",
       {{plain(), {}},
        {plain(true), {}},
        {spec_of(false, sampling::khz48, true), {}},
        {spec_of(false, sampling::khz44_1, false), {}}},
       {0, 1, 1, 0}},
      {"no audio packs", {{spec_of(true, sampling::none, true), {}}}, {0}},
      {"a source pack without its control pack", {{plain(true), {{control_id, 0xff}}}}, {0}},
      {"malformed quantization, then a well-formed frame",
       {{plain(true), {{source_pc4, 0x82}}},
        {plain(true), {{source_pc4, 0x87}}},
        {plain(true), {}}},
       {0, 0, 1}},
      {"an unsupported sampling frequency still parses",
       {{plain(true), {{source_pc4, 0xa0}}}, {plain(false), {{source_pc4, 0xb8}}}},
       {1, 0}},
      {"IEC 61834: speed other than normal play",
       {{plain(true), {{control_pc3, 0x80}}}, {plain(true), {{control_pc3, 0xa1}}}},
       {0, 0}},
      {"SMPTE 314M: normal speed by field rate",
       {{spec_of(false, sampling::khz48, true), {}},
        {spec_of(false, sampling::khz48, true), {{control_pc3, 0xa0}}},
        {plain(true), {{header_apt, 0xf9}}},
        {plain(true), {{header_apt, 0xf9}, {control_pc3, 0xe4}}}},
       {1, 0, 0, 1}},
      {"four channels: an end, then another time code",
       {four_channels(1, true), four_channels(2, false), four_channels(1, false),
        four_channels(3, false)},
       {0, 1, 1, 0}},
      {"four channels: the mark and the end count twice",
       {four_channels(1, true), four_channels(2, false, true)},
       {0, 2}},
      {"four channels: an end at time code zero never counts",
       {four_channels(0, true), four_channels(2, false)},
       {0, 0}},
      {"four channels: the same time code keeps the end pending",
       {four_channels(1, true), four_channels(1, false), four_channels(2, false)},
       {0, 0, 1}},
      {"a second pair with audio mode 0xF is no second pair",
       {{four_channels(1, true).spec, {{control_2_pc2, 0x0f}, {source_2_pc2, 0x0f}}},
        four_channels(2, false)},
       {0, 0}},
      {"frames that fail the audio parse leave the end pending",
       {four_channels(1, true), {plain(), {{source_pc4, 0x83}}}, four_channels(2, false)},
       {0, 0, 1}},
  };
  for (const mark_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bytes> frames;
    for (const frame_case& f : c.frames) {
      frames.push_back(build(f));
    }
    const marks got = read_marks(frames);
    EXPECT_EQ(got.libdv, c.expected);
    EXPECT_EQ(got.ours, c.expected);
  }
}

// Streams of frames whose deciding bytes are changed at random, on a fixed seed: every
// frame's mark must be libdv's.
TEST(RecordingMark, AgreesWithLibdvOnDamagedFrames) {
  const std::size_t hot[] = {header_apt, 4323,       4324,         4325,        4326,
                             source_pc4, control_id, 5604,         control_pc2, control_pc3,
                             5607,       76323,      source_2_pc2, 77603,       control_2_pc2,
                             72483,      72485,      73763,        73765};
  std::vector<bytes> bases;
  for (const bool pal : {true, false}) {
    for (const sampling audio : {sampling::khz48, sampling::khz32, sampling::khz32_4ch}) {
      for (const int seconds : {0, 1, 2}) {
        bases.push_back(dv_synth::make_frame(spec_of(pal, audio, seconds == 1, seconds)));
      }
    }
  }
  std::mt19937 random(20081217);
  std::size_t frames_seen = 0;
  std::size_t marked = 0;
  for (int stream = 0; stream < 60; ++stream) {
    std::vector<bytes> frames;
    for (int n = 0; n < 40; ++n) {
      bytes frame = bases[random() % bases.size()];
      for (unsigned changes = random() % 4; changes > 0; --changes) {
        const std::size_t at = hot[random() % std::size(hot)];
        if (at < frame.size()) {
          frame[at] = (random() & 1) != 0
                          ? static_cast<std::uint8_t>(frame[at] ^ 1u << random() % 8)
                          : static_cast<std::uint8_t>(random());
        }
      }
      // Headers that libdv refuses are not handed to the mark.
      frame[0] &= 0x1f;
      frame[3] &= 0xbf;
      frames.push_back(std::move(frame));
    }
    const marks got = read_marks(frames);
    ASSERT_EQ(got.ours, got.libdv) << "stream " << stream;
    frames_seen += got.ours.size();
    for (const int m : got.ours) {
      marked += m != 0 ? 1 : 0;
    }
  }
  // The sweep reaches both outcomes often.
  EXPECT_EQ(frames_seen, 2400u);
  EXPECT_GT(marked, 200u);
  EXPECT_LT(marked, 2200u);
}

}  // namespace
