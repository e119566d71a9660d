// The camcorder's new-recording mark of a frame, as libdv's dv_is_new_recording gives it but
// read from the frame's bytes and the decoder's parsed state. dv_is_new_recording parses the
// frame's audio header a second time, and with it repeats libdv's warnings about damaged
// AAUX packs on stderr; reading the same bits here leaves one parse, one set of warnings.
#ifndef TAPESTAMP_STREAM_FRAME_RECORDING_MARK_HPP_
#define TAPESTAMP_STREAM_FRAME_RECORDING_MARK_HPP_

#include <libdv/dv.h>

#include <array>
#include <cstdint>

namespace tapestamp {

// One per decoder, so one per stream: like libdv, it remembers a time code across frames
// for four-channel 32 kHz audio.
class recording_mark {
 public:
  // What dv_is_new_recording would return for the frame at `bytes`, which `decoder` has just
  // parsed (dv_parse_header and dv_parse_packs): 0 for no mark, else 1 or 2. Reads no byte
  // of the frame past offset 77607.
  int read(dv_decoder_t* decoder, const std::uint8_t* bytes);

 private:
  // libdv's "new recording on next frame": a four-channel frame marked as the end of a
  // recording was seen, with this time code; a later frame with another time code counts as
  // the start of the next recording.
  bool end_seen_ = false;
  std::array<int, 4> end_time_code_{};
};

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_FRAME_RECORDING_MARK_HPP_
