/*
 * Builds a frame's time code text from the state libdv's decoder holds after parsing. The raw
 * subcode pack supplies only the drop-frame bit, and libdv's integer fields supply the digits.
 * `text` is written only after both checks pass.
 */
#include "stream/frame/time_code.hpp"

#include <cstdint>
#include <cstdio>

namespace tapestamp {

bool frame_time_code(dv_decoder_t* decoder, bool pal, char (&text)[time_code_text_size]) {
  constexpr std::uint8_t time_code_pack = 0x13;
  constexpr std::uint8_t drop_frame = 0x40;  // in the pack's first byte, beside the frames' tens
  std::uint8_t pack[4] = {};
  if (dv_get_ssyb_pack(decoder, time_code_pack, pack) != 0) {
    return false;
  }
  int fields[4] = {};  // hours, minutes, seconds, frames
  dv_get_timestamp_int(decoder, fields);
  // The frame number must stay below the rate: for 625/50, 24 passes and 25 fails; 525/60 allows
  // up to 29.
  if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59 || fields[3] >= (pal ? 25 : 30)) {
    return false;
  }
  const char before_frames = !pal && (pack[0] & drop_frame) != 0 ? ';' : ':';
  std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", fields[0], fields[1], fields[2],
                before_frames, fields[3]);
  return true;
}

}  // namespace tapestamp
