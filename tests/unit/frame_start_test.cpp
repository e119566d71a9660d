// The frame-start test both raw readers share: what it says of a position, and where the
// search after a position that holds no frame start stops.
#include "stream/reading/frame_start.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.hpp"

namespace test_support {
namespace {

using tapestamp::frame_start_answer;
using tapestamp::frame_start_kind;
using tapestamp::frame_start_test;

const std::size_t pal_size = 144000;
const std::size_t ntsc_size = 120000;

bytes cut(const bytes& whole, std::size_t size) {
  return bytes(whole.begin(), whole.begin() + static_cast<long>(size));
}

// A 625/50 frame with `change` applied to its bytes.
bytes changed(const std::function<void(bytes&)>& change, const bytes& frame = frames(1)) {
  bytes out = frame;
  change(out);
  return out;
}

// Fills sequence `s` of a frame (all of it) with `value`, as a capture that did not get it.
std::function<void(bytes&)> blank_sequence(std::size_t s, std::uint8_t value) {
  return [=](bytes& f) {
    std::fill(f.begin() + static_cast<long>(s * 12000),
              f.begin() + static_cast<long>((s + 1) * 12000), value);
  };
}

const char* kind_name(frame_start_kind kind) {
  switch (kind) {
    case frame_start_kind::none:
      return "none";
    case frame_start_kind::frame:
      return "frame";
    case frame_start_kind::cut:
      return "cut";
    case frame_start_kind::more:
      return "more";
  }
  return "?";
}

TEST(FrameStart, WhatLiesAtAPosition) {
  const bytes pal = frames(1);
  const bytes ntsc_frame = frames(1, ntsc());
  struct at_case {
    const char* name;
    bytes input;
    bool at_end;
    frame_start_kind kind;
    std::size_t size;
  };
  const std::vector<at_case> cases = {
      {"625/50 frame", pal, true, frame_start_kind::frame, pal_size},
      {"525/60 frame", ntsc_frame, true, frame_start_kind::frame, ntsc_size},
      {"625/50 frame, input going on", pal + filler(10), false, frame_start_kind::frame, pal_size},
      {"525/60 frame and more bytes", ntsc_frame + filler(24000), false, frame_start_kind::frame,
       ntsc_size},
      {"625/50 frame cut by the end", cut(pal, 130000), true, frame_start_kind::cut, pal_size},
      {"625/50 frame with only 525/60 bytes", cut(pal, ntsc_size), true, frame_start_kind::cut,
       pal_size},
      {"625/50 frame, rest not read yet", cut(pal, 130000), false, frame_start_kind::more, 0},
      {"first blocks only, at the end", cut(pal, 480), true, frame_start_kind::cut, pal_size},
      {"fewer than the first blocks, at the end", cut(pal, 479), true, frame_start_kind::none, 0},
      {"fewer than the first blocks, more to come", cut(pal, 479), false, frame_start_kind::more,
       0},
      {"zeros", filler(pal_size, 0), true, frame_start_kind::none, 0},
      {"0xFF bytes", filler(pal_size, 0xff), true, frame_start_kind::none, 0},
      {"a header no reader accepts",
       frames(1,
              [] {
                dv_synth::frame_spec s;
                s.bad_header = true;
                return s;
              }()),
       true, frame_start_kind::none, 0},
      // Decks set the bits that name no section, sequence, FSC or block.
      {"deck bits set", changed([](bytes& f) {
         for (std::size_t k = 0; k < 6; ++k) {
           f[80 * k] = static_cast<std::uint8_t>((f[80 * k] & 0xe0) | (k % 2 == 0 ? 0x00 : 0x1f));
           f[80 * k + 1] = static_cast<std::uint8_t>(k % 2 == 0 ? 0x00 : 0x07);
         }
       }),
       true, frame_start_kind::frame, pal_size},
      {"libdv refuses the header (byte 3 bit 6)", changed([](bytes& f) { f[3] |= 0x40; }), true,
       frame_start_kind::none, 0},
      {"subcode block with FSC set", changed([](bytes& f) { f[81] |= 0x08; }), true,
       frame_start_kind::none, 0},
      {"VAUX block numbered 3", changed([](bytes& f) { f[402] = 3; }), true, frame_start_kind::none,
       0},
      {"first header of sequence 1", changed([](bytes& f) { f[1] = 0x17; }), true,
       frame_start_kind::none, 0},
      {"last two sequences zero-filled", changed([](bytes& f) {
         blank_sequence(10, 0x00)(f);
         blank_sequence(11, 0x00)(f);
       }),
       true, frame_start_kind::frame, pal_size},
      {"last sequence 0xFF-filled", changed(blank_sequence(11, 0xff)), true,
       frame_start_kind::frame, pal_size},
      {"a header block with mixed blank bytes", changed([](bytes& f) {
         f[11 * 12000] = 0x00;
         f[11 * 12000 + 1] = 0xff;
         f[11 * 12000 + 2] = 0x00;
       }),
       true, frame_start_kind::none, 0},
      // Blank is the whole header block, not its ID bytes alone.
      {"a header block with blank ID bytes only", changed([](bytes& f) {
         f[11 * 12000] = 0x00;
         f[11 * 12000 + 1] = 0x00;
         f[11 * 12000 + 2] = 0x00;
       }),
       true, frame_start_kind::none, 0},
      {"a whole header block of zeros", changed([](bytes& f) {
         std::fill(f.begin() + 11 * 12000, f.begin() + 11 * 12000 + 80, std::uint8_t{0});
       }),
       true, frame_start_kind::frame, pal_size},
      {"sequence 7's header numbered 6", changed([](bytes& f) { f[7 * 12000 + 1] = 0x67; }), true,
       frame_start_kind::none, 0},
      // A capture cut inside a frame and joined with the next: the next frame's blocks stand
      // where the cut frame's later sequence headers should be.
      {"frame cut at 50000, then a frame", cut(pal, 50000) + pal, true, frame_start_kind::none, 0},
      {"frame cut at 48000, then a frame", cut(pal, 48000) + pal, true, frame_start_kind::none, 0},
      {"525/60 frame cut at 60000, then a frame", cut(ntsc_frame, 60000) + pal, true,
       frame_start_kind::none, 0},
      // Cut inside a block: the sequence headers fall inside the next frame's blocks, on
      // silent audio samples and flat video, whose zeros are no blank block.
      {"frame cut at 10000, zeros, then a frame", cut(pal, 10000) + filler(1000, 0) + pal, true,
       frame_start_kind::none, 0},
  };
  frame_start_test test;
  ASSERT_TRUE(test.ready());
  for (const at_case& c : cases) {
    SCOPED_TRACE(c.name);
    const frame_start_answer got = test.at(c.input.data(), c.input.size(), c.at_end);
    EXPECT_STREQ(kind_name(got.kind), kind_name(c.kind));
    if (c.kind == frame_start_kind::frame || c.kind == frame_start_kind::cut) {
      EXPECT_EQ(got.size, c.size);
    }
    EXPECT_FALSE(got.parsed);
    // Asked with the stream's decoder, the answer is the same; where the frame is whole
    // whatever its system, the decoder holds its parsed header.
    const tapestamp::dv_decoder_ptr decoder(dv_decoder_new(0, 0, 0));
    const frame_start_answer with =
        test.at(c.input.data(), c.input.size(), c.at_end, decoder.get());
    EXPECT_STREQ(kind_name(with.kind), kind_name(c.kind));
    EXPECT_EQ(with.size, got.size);
    if (with.parsed) {
      EXPECT_EQ(with.kind, frame_start_kind::frame);
      EXPECT_EQ(dv_is_PAL(decoder.get()) != 0, with.size == pal_size);
    }
  }
}

// The search stops at the first position after the first byte where at() says anything but
// none: checked against at() asked at every position, on streams joined and cut.
TEST(FrameStart, SearchStopsWhereTheTestFirstAnswers) {
  const bytes pal = frames(1);
  const bytes ntsc_frame = frames(1, ntsc());
  struct search_case {
    const char* name;
    bytes input;
    std::size_t expected_at_end;  // next() on the whole input, at its end
  };
  const std::vector<search_case> cases = {
      {"junk, then a frame", filler(1000) + pal, 1000},
      {"one stray byte, then a frame", filler(1) + ntsc_frame, 1},
      {"zeros, then a frame", filler(80, 0) + pal, 80},
      {"a frame, then a frame", pal + pal, pal_size},
      {"a cut frame, then a frame", cut(pal, 50000) + ntsc_frame, 50000},
      {"a frame cut at 48000, then a frame", cut(pal, 48000) + pal, 48000},
      {"junk only", filler(5000), 5000},
      {"zeros only", filler(pal_size, 0), pal_size},
      {"junk, then a frame cut by the end", filler(700) + cut(pal, 100000), 700},
      {"junk, then the first blocks of a frame", filler(700) + cut(pal, 480), 700},
      {"junk, then fewer than the first blocks", filler(700) + cut(pal, 479), 1179},
      {"shorter than the first blocks", filler(100, 0), 100},
  };
  frame_start_test test;
  ASSERT_TRUE(test.ready());
  for (const search_case& c : cases) {
    for (const bool at_end : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (at_end ? ", at the end" : ", more to come"));
      const std::size_t held = c.input.size();
      std::size_t first = held;
      for (std::size_t p = 1; p < held; ++p) {
        if (test.at(c.input.data() + p, held - p, at_end).kind != frame_start_kind::none) {
          first = p;
          break;
        }
      }
      if (held <= 1 && !at_end) {
        first = 1;
      }
      EXPECT_EQ(test.next(c.input.data(), held, at_end), first);
      if (at_end) {
        EXPECT_EQ(first, c.expected_at_end);
      }
    }
  }
}

}  // namespace
}  // namespace test_support
