// A frame's own damage marks, its playback speed and its time code, on synthesised frames
// whose blocks are damaged at known places and on the real capture.
#include "stream/frame/frame_health.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dv_synth.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;
using tapestamp::frame_health;
using tapestamp::play_speed;

std::uint8_t* video_block(bytes& frame, std::size_t sequence, unsigned k) {
  return frame.data() + sequence * tapestamp::dif_sequence_size + tapestamp::video_block_offset(k);
}

std::uint8_t* audio_block(bytes& frame, std::size_t sequence, unsigned j) {
  return frame.data() + sequence * tapestamp::dif_sequence_size + tapestamp::audio_block_offset(j);
}

void set_sta(bytes& frame, std::size_t sequence, unsigned k, unsigned sta) {
  std::uint8_t& byte = video_block(frame, sequence, k)[3];
  byte = static_cast<std::uint8_t>((sta << 4) | (byte & 0x0fu));
}

// Fills the samples of an audio block with `pattern` repeated.
void fill_samples(std::uint8_t* block, const std::vector<std::uint8_t>& pattern) {
  for (std::size_t i = 0; i < 72; ++i) {
    block[8 + i] = pattern[i % pattern.size()];
  }
}

// Every pack of the given id in the frame's audio blocks, with PC`byte` (1..4) set to `value`
// through `mask`.
void set_audio_pack(bytes& frame, std::uint8_t id, std::size_t byte, std::uint8_t mask,
                    std::uint8_t value, std::size_t first_sequence, std::size_t end_sequence) {
  for (std::size_t s = first_sequence; s < end_sequence; ++s) {
    for (unsigned j = 0; j < 9; ++j) {
      std::uint8_t* block = audio_block(frame, s, j);
      if (block[3] == id) {
        block[3 + byte] = static_cast<std::uint8_t>((block[3 + byte] & ~mask) | (value & mask));
      }
    }
  }
}

frame_health health_of(const bytes& frame) {
  frame_health health;
  tapestamp::read_frame_health(frame.data(), frame.size(), health);
  return health;
}

TEST(FrameHealth, CleanFramesOfBothSystems) {
  for (const bool pal : {true, false}) {
    SCOPED_TRACE(pal ? "625/50" : "525/60");
    dv_synth::frame_spec spec;
    spec.pal = pal;
    const frame_health health = health_of(dv_synth::make_frame(spec));
    EXPECT_EQ(health.video_blocks, pal ? 1620 : 1350);
    EXPECT_EQ(health.video_concealed, 0);
    EXPECT_FALSE(health.damaged());
    EXPECT_TRUE(health.audio[0]);
    EXPECT_TRUE(health.audio[1]);
    EXPECT_EQ(health.audio_blocks[0], pal ? 54 : 45);
    EXPECT_EQ(health.audio_blocks[1], pal ? 54 : 45);
    EXPECT_EQ(health.audio_errors[0] + health.audio_errors[1], 0);
    EXPECT_FALSE(health.dropout);
    EXPECT_EQ(health.speed, play_speed::normal);
  }
}

// Every STA value once, in sequences of both parities; the even ones counted apart.
TEST(FrameHealth, StaByValueAndParity) {
  bytes frame = dv_synth::make_frame({});
  unsigned even = 0;
  for (unsigned sta = 1; sta < 16; ++sta) {
    const std::size_t sequence = sta % 12;
    set_sta(frame, sequence, sta * 7 % 135, sta);
    even += sequence % 2 == 0 ? 1 : 0;
  }
  // Three more blocks of STA 10 in sequence 0, the first and last video blocks among them.
  set_sta(frame, 0, 0, 10);
  set_sta(frame, 0, 134, 10);
  set_sta(frame, 11, 134, 10);
  even += 2;
  const frame_health health = health_of(frame);
  EXPECT_EQ(health.video_concealed, 18);
  EXPECT_EQ(health.video_concealed_even, even);
  for (unsigned sta = 1; sta < 16; ++sta) {
    EXPECT_EQ(health.sta[sta], sta == 10 ? 4 : 1) << "STA " << sta;
  }
  EXPECT_EQ(health.sta[0], 0);
  EXPECT_TRUE(health.damaged());
  EXPECT_FALSE(health.dropout);
}

TEST(FrameHealth, AudioErrorBlocks) {
  struct audio_case {
    const char* name;
    std::vector<std::uint8_t> pattern;
    bool error;
  };
  const audio_case cases[] = {
      {"16-bit error code 0x8000", {0x80, 0x00}, true},
      {"12-bit error code 0x800", {0x80, 0x80, 0x00}, true},
      {"another repeated word", {0x12, 0x34}, true},
      {"another repeated group", {0x01, 0x02, 0x03}, true},
      {"one repeated byte", {0x80}, true},
      {"silence", {0x00}, false},
      {"silence at 0xFFFF", {0xff}, false},
      {"a word of silence and 0xFF", {0x00, 0xff}, true},
      {"noise", {0x01, 0x02, 0x03, 0x04, 0x05}, false},
  };
  for (const audio_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes frame = dv_synth::make_frame({});
    fill_samples(audio_block(frame, 1, 0), c.pattern);
    fill_samples(audio_block(frame, 8, 8), c.pattern);
    fill_samples(audio_block(frame, 9, 4), c.pattern);
    const frame_health health = health_of(frame);
    EXPECT_EQ(health.audio_errors[0], c.error ? 1 : 0);
    EXPECT_EQ(health.audio_errors[1], c.error ? 2 : 0);
    EXPECT_EQ(tapestamp::audio_block_in_error(audio_block(frame, 1, 0)), c.error);
  }
}

// An error code with any one of its 72 sample bytes changed is no error code any more,
// whichever width it has: every byte of the block is compared.
TEST(FrameHealth, AudioErrorNeedsEveryByte) {
  for (const std::vector<std::uint8_t>& code :
       {std::vector<std::uint8_t>{0x80, 0x00}, std::vector<std::uint8_t>{0x80, 0x80, 0x00}}) {
    for (std::size_t at = 0; at < 72; ++at) {
      SCOPED_TRACE(at);
      bytes frame = dv_synth::make_frame({});
      std::uint8_t* block = audio_block(frame, 0, 0);
      fill_samples(block, code);
      ASSERT_TRUE(tapestamp::audio_block_in_error(block));
      block[8 + at] ^= 0x01;
      EXPECT_FALSE(tapestamp::audio_block_in_error(block));
    }
  }
}

// A half whose source packs all say "no audio" has no blocks and no errors, however its
// samples look; one whose source packs were all lost still counts.
TEST(FrameHealth, HalfWithoutAudio) {
  for (const bool pal : {true, false}) {
    SCOPED_TRACE(pal ? "625/50" : "525/60");
    dv_synth::frame_spec spec;
    spec.pal = pal;
    bytes frame = dv_synth::make_frame(spec);
    const std::size_t sequences = pal ? 12 : 10;
    set_audio_pack(frame, 0x50, 2, 0x0f, 0x0f, sequences / 2, sequences);
    for (std::size_t s = sequences / 2; s < sequences; ++s) {
      for (unsigned j = 0; j < 9; ++j) {
        fill_samples(audio_block(frame, s, j), {0x80, 0x80, 0x00});
      }
    }
    frame_health health = health_of(frame);
    EXPECT_TRUE(health.audio[0]);
    EXPECT_FALSE(health.audio[1]);
    EXPECT_EQ(health.audio_blocks[1], 0);
    EXPECT_EQ(health.audio_errors[1], 0);
    EXPECT_FALSE(health.damaged());

    // One source pack of that half left with a mode: the half carries audio.
    set_audio_pack(frame, 0x50, 2, 0x0f, 0x00, sequences - 1, sequences);
    health = health_of(frame);
    EXPECT_TRUE(health.audio[1]);
    EXPECT_EQ(health.audio_errors[1], sequences / 2 * 9);

    // Every source pack of it lost.
    for (std::size_t s = sequences / 2; s < sequences; ++s) {
      for (unsigned j = 0; j < 9; ++j) {
        audio_block(frame, s, j)[3] = 0xff;
      }
    }
    health = health_of(frame);
    EXPECT_TRUE(health.audio[1]);
    EXPECT_EQ(health.audio_blocks[1], sequences / 2 * 9);
  }
}

TEST(FrameHealth, Dropouts) {
  // Every video block concealed and every audio block in error.
  bytes frame = dv_synth::make_frame({});
  for (std::size_t s = 0; s < 12; ++s) {
    for (unsigned k = 0; k < 135; ++k) {
      set_sta(frame, s, k, 15);
    }
  }
  EXPECT_FALSE(health_of(frame).dropout);  // the audio came through
  for (std::size_t s = 0; s < 12; ++s) {
    for (unsigned j = 0; j < 9; ++j) {
      fill_samples(audio_block(frame, s, j), {0x80, 0x00});
    }
  }
  EXPECT_TRUE(health_of(frame).dropout);

  // No pack at all in subcode, VAUX and AAUX, whatever the video says.
  bytes blank = dv_synth::make_frame({});
  for (std::size_t s = 0; s < 12; ++s) {
    std::uint8_t* sequence = blank.data() + s * tapestamp::dif_sequence_size;
    for (std::size_t block = 1; block <= 5; ++block) {
      std::fill(sequence + block * 80 + 3, sequence + block * 80 + 80, 0xff);
    }
    for (unsigned j = 0; j < 9; ++j) {
      std::fill(audio_block(blank, s, j) + 3, audio_block(blank, s, j) + 8, 0xff);
    }
  }
  const frame_health health = health_of(blank);
  EXPECT_TRUE(health.dropout);
  EXPECT_EQ(health.speed, play_speed::unknown);
  EXPECT_EQ(health.video_concealed, 0);
}

TEST(FrameHealth, PlaybackSpeed) {
  struct speed_case {
    bool pal;
    std::uint8_t code;
    play_speed speed;
  };
  const speed_case cases[] = {
      {true, 0xa0, play_speed::normal},  {true, 0x9f, play_speed::normal},
      {false, 0xa0, play_speed::normal}, {false, 0xf8, play_speed::normal},
      {true, 0xf8, play_speed::other},   {true, 0x20, play_speed::other},
      {true, 0x80, play_speed::other},   {true, 0xc0, play_speed::other},
      {true, 0xff, play_speed::unknown}, {false, 0x7f, play_speed::unknown},
  };
  for (const speed_case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.pal ? "625/50 " : "525/60 ") << int{c.code});
    dv_synth::frame_spec spec;
    spec.pal = c.pal;
    bytes frame = dv_synth::make_frame(spec);
    set_audio_pack(frame, 0x51, 3, 0xff, c.code, 0, c.pal ? 12 : 10);
    const frame_health health = health_of(frame);
    EXPECT_EQ(health.speed, c.speed);
    EXPECT_EQ(health.speed_code, c.code);
  }
}

TEST(FrameHealth, TimeCode) {
  dv_synth::frame_spec spec;
  spec.timecode = dv_synth::time_code{1, 2, 3, 24};
  bytes frame = dv_synth::make_frame(spec);
  tapestamp::time_code code = tapestamp::read_time_code(frame.data(), frame.size(), true);
  ASSERT_TRUE(code.present);
  char text[tapestamp::time_code_text_size];
  tapestamp::format_time_code(code, text);
  EXPECT_STREQ(text, "01:02:03:24");
  EXPECT_EQ(tapestamp::time_code_position(code, true), ((1 * 60 + 2) * 60 + 3) * 25 + 24);

  // 525/60 with the drop-frame flag: 00:01:00;02 follows 00:00:59;29.
  spec.pal = false;
  spec.timecode = dv_synth::time_code{0, 1, 0, 2};
  frame = dv_synth::make_frame(spec);
  for (std::size_t at = 0; at + 5 <= frame.size(); at += 80) {
    for (std::size_t j = 0; j < 6 && (frame[at] >> 5) == 1; ++j) {
      std::uint8_t* pack = frame.data() + at + 6 + 8 * j;
      if (pack[0] == 0x13) {
        pack[1] |= 0x40;
      }
    }
  }
  code = tapestamp::read_time_code(frame.data(), frame.size(), false);
  ASSERT_TRUE(code.present);
  EXPECT_TRUE(code.drop_frame);
  tapestamp::format_time_code(code, text);
  EXPECT_STREQ(text, "00:01:00;02");
  tapestamp::time_code before{true, true, 0, 0, 59, 29};
  EXPECT_EQ(tapestamp::time_code_position(code, false),
            tapestamp::time_code_position(before, false) + 1);
  // Ten minutes keep their first two numbers: 00:10:00;00 is 17982 frames in.
  const tapestamp::time_code ten{true, true, 0, 10, 0, 0};
  EXPECT_EQ(tapestamp::time_code_position(ten, false), 17982);

  // No time code; and one damaged copy outvoted by the others.
  spec.timecode.reset();
  frame = dv_synth::make_frame(spec);
  EXPECT_FALSE(tapestamp::read_time_code(frame.data(), frame.size(), false).present);
  spec.pal = true;
  spec.timecode = dv_synth::time_code{0, 0, 10, 5};
  frame = dv_synth::make_frame(spec);
  frame[80 + 6 + 1] = 0x07;  // the first copy's frames: 07
  code = tapestamp::read_time_code(frame.data(), frame.size(), true);
  EXPECT_EQ(code.frames, 5);
  frame[80 + 6 + 1] = 0xff;  // an invalid first copy
  EXPECT_EQ(tapestamp::read_time_code(frame.data(), frame.size(), true).frames, 5);
}

// The real capture: 12-bit audio with the second channel pair off, no damage.
TEST(FrameHealth, RealCapture) {
  std::ifstream in(TAPESTAMP_SAMPLES_DIR "/sony_good_quality.dv", std::ios::binary);
  const bytes capture{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(capture.size(), 5u * 120000);
  for (std::size_t f = 0; f < 5; ++f) {
    SCOPED_TRACE(f);
    frame_health health;
    tapestamp::read_frame_health(capture.data() + f * 120000, 120000, health);
    EXPECT_EQ(health.video_blocks, 1350);
    EXPECT_EQ(health.video_concealed, 0);
    EXPECT_TRUE(health.audio[0]);
    EXPECT_FALSE(health.audio[1]);
    EXPECT_EQ(health.audio_blocks[0], 45);
    EXPECT_EQ(health.audio_errors[0], 0);
    EXPECT_FALSE(health.dropout);
    EXPECT_EQ(health.speed, play_speed::normal);
  }
}

}  // namespace
