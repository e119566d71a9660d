// libdv 1.0's dv_is_new_recording, step by step, without its call of dv_parse_audio_header.
// That parse already ran inside dv_parse_header on the same bytes and left the same decoder
// state; all that is not kept is whether it succeeded, which follows from the bytes below.
#include "stream/frame/recording_mark.hpp"

#include <cstddef>

namespace tapestamp {
namespace {

// The AAUX source pack (0x50) is in audio block 3 of the first DIF sequence, the source
// control pack (0x51) in block 4; PC0 is the pack's id, PC1..PC4 follow.
constexpr std::size_t source_pack = 4323;
constexpr std::size_t control_pack = 5603;
// The second pair of channels' packs, in sequence 6, looked at for 32 kHz 12-bit audio.
constexpr std::size_t source_pack_2_625_50 = 76323;
constexpr std::size_t control_pack_2_625_50 = 77603;
constexpr std::size_t source_pack_2_525_60 = 72483;
constexpr std::size_t control_pack_2_525_60 = 73763;

// Whether libdv's audio header parse succeeds on the frame: both packs present and a
// quantization it knows (16 or 12 bit). On failure libdv keeps the previous frame's audio
// values, and dv_is_new_recording gives 0.
bool audio_header_parses(const std::uint8_t* bytes) {
  return bytes[source_pack] == 0x50 && bytes[control_pack] == 0x51 &&
         (bytes[source_pack + 4] & 0x07) <= 1;
}

}  // namespace

int recording_mark::read(dv_decoder_t* decoder, const std::uint8_t* bytes) {
  // A successful parse ends with dv_is_normal_speed, whose result it returns; it reads the
  // packs the parse has just stored in the decoder.
  if (!audio_header_parses(bytes) || dv_is_normal_speed(decoder) == 0) {
    return 0;
  }
  // REC ST, PC2 bit 7 of the source control pack: 0 marks a recording's first frames.
  int mark = (bytes[control_pack + 2] & 0x80) == 0 ? 1 : 0;

  // 32 kHz (SMP 2) with 12-bit samples (QU 1): a four-channel recording.
  const std::uint8_t pc4 = bytes[source_pack + 4];
  if ((pc4 >> 3 & 0x07) != 2 || (pc4 & 0x07) != 1) {
    return mark;
  }
  // libdv compares whatever its time code buffer holds when the frame has no time code
  // pack; here a missing time code counts as 00:00:00.00, which never adds to the mark.
  std::array<int, 4> time_code{};
  dv_get_timestamp_int(decoder, time_code.data());
  const bool kept = end_time_code_ != std::array<int, 4>{};
  if (end_seen_) {
    if (end_time_code_ != time_code) {
      end_seen_ = false;
      mark += kept ? 1 : 0;
    }
  } else if (end_time_code_ == time_code) {
    mark += kept ? 1 : 0;
  } else {
    end_time_code_ = {};
  }
  // The second pair's packs, where the source pack's 50/60 bit says they are: a frame whose
  // second pair has an audio mode other than 0xF has four channels, and REC END (PC2 bit 6
  // of its control pack) at 0 marks the end of a recording.
  const bool fifty_fields = (bytes[source_pack + 3] & 0x20) != 0;
  const std::uint8_t* const source_2 =
      bytes + (fifty_fields ? source_pack_2_625_50 : source_pack_2_525_60);
  const std::uint8_t* const control_2 =
      bytes + (fifty_fields ? control_pack_2_625_50 : control_pack_2_525_60);
  if ((source_2[2] & 0x0f) != 0x0f && (control_2[2] & 0x40) == 0) {
    end_time_code_ = time_code;
    end_seen_ = true;
  }
  return mark;
}

}  // namespace tapestamp
