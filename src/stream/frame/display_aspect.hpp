// The display aspect of a frame, one answer for every output that sizes or tags a picture.
#ifndef TAPESTAMP_STREAM_FRAME_DISPLAY_ASPECT_HPP_
#define TAPESTAMP_STREAM_FRAME_DISPLAY_ASPECT_HPP_

#include <libdv/dv.h>

namespace tapestamp {

// Whether the frame whose packs `decoder` parsed last is shown at 16:9, else 4:3. Only a VAUX
// source control pack that says so makes a frame wide: a frame that lost that pack (libdv
// answers -1) is 4:3, the DV default, as players and FFmpeg show it.
inline bool frame_is_wide(dv_decoder_t* decoder) { return dv_format_wide(decoder) > 0; }

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_FRAME_DISPLAY_ASPECT_HPP_
