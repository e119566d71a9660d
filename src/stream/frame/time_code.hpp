// The SMPTE time code of a frame as other programs write it into the files they make of DV:
// the start of a QuickTime time code track, Matroska's TIMECODE tag.
#ifndef TAPESTAMP_STREAM_FRAME_TIME_CODE_HPP_
#define TAPESTAMP_STREAM_FRAME_TIME_CODE_HPP_

#include <libdv/dv.h>

#include <cstddef>

namespace tapestamp {

inline constexpr std::size_t time_code_text_size = 12;  // "HH:MM:SS:FF" and its end

// Writes the time code of the frame whose packs `decoder` parsed last, read by libdv from its
// subcode time code pack, as "HH:MM:SS:FF" into `text`, with ';' before the frames when a
// 525/60 frame (`pal` false) counts them drop-frame (the pack's DF bit, which a 625/50 frame
// uses for something else). Returns false, leaving `text` alone, when the frame has no such
// pack or its fields are no time of day (a camcorder writes all ones where it keeps no time
// code).
bool frame_time_code(dv_decoder_t* decoder, bool pal, char (&text)[time_code_text_size]);

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_FRAME_TIME_CODE_HPP_
