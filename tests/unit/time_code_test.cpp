// The time code a frame gives the files made of it: libdv's reading of the subcode time code
// pack, drop-frame told for 525/60 only, and none for a frame without a time code pack or
// with one that is no time.
#include "stream/frame/time_code.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dv_synth.hpp"
#include "stream/reading/dv_decoder.hpp"

namespace {

using dv_synth::frame_spec;
using dv_synth::time_code;

TEST(TimeCode, FromTheSubcodePack) {
  frame_spec ntsc;
  ntsc.pal = false;
  struct code_case {
    const char* name;
    frame_spec spec;
    const char* text;  // null: no time code
  };
  const auto with = [](frame_spec spec, std::optional<time_code> code,
                       std::vector<dv_synth::pack> extra = {}) {
    spec.timecode = code;
    spec.extra_ssyb = std::move(extra);
    return spec;
  };
  const std::vector<code_case> cases = {
      {"625/50", with({}, time_code{10, 20, 30, 24}), "10:20:30:24"},
      {"625/50 with the bit that is DF in 525/60", with({}, time_code{1, 2, 3, 4, true}),
       "01:02:03:04"},
      {"525/60", with(ntsc, time_code{23, 59, 59, 29}), "23:59:59:29"},
      {"525/60 drop-frame", with(ntsc, time_code{0, 1, 0, 2, true}), "00:01:00;02"},
      {"no time code pack", with({}, std::nullopt), nullptr},
      {"all ones, as where a camcorder keeps no time code",
       with({}, std::nullopt, {{0x13, {0xff, 0xff, 0xff, 0xff}}}), nullptr},
      {"frame 25 of 625/50", with({}, time_code{0, 0, 0, 25}), nullptr},
      {"frame 29 of 525/60", with(ntsc, time_code{0, 0, 0, 29}), "00:00:00:29"},
      {"hour 24", with({}, time_code{24, 0, 0, 0}), nullptr},
      {"minute 60", with({}, time_code{0, 60, 0, 0}), nullptr},
      {"second 60", with({}, time_code{0, 0, 60, 0}), nullptr},
  };
  for (const code_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> frame;
    dv_synth::append_frame(frame, c.spec);
    const tapestamp::dv_decoder_ptr decoder(dv_decoder_new(0, 0, 0));
    ASSERT_GE(dv_parse_header(decoder.get(), frame.data()), 0);
    dv_parse_packs(decoder.get(), frame.data());
    char text[tapestamp::time_code_text_size] = "untouched";
    const bool coded = tapestamp::frame_time_code(decoder.get(), c.spec.pal, text);
    EXPECT_EQ(coded, c.text != nullptr);
    EXPECT_EQ(std::string(text), c.text != nullptr ? c.text : "untouched");
  }
}

}  // namespace
