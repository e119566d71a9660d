// The table of the picture module (tapestamp-picture.so): scales a decoded DV picture down and
// encodes it as JPEG, with libswscale and libjpeg-turbo, which only runs that write a contact
// sheet load. Shared by tapestamp and the module; only plain types cross it.
#ifndef TAPESTAMP_MODULES_PICTURE_MODULE_HPP_
#define TAPESTAMP_MODULES_PICTURE_MODULE_HPP_

#include <cstddef>
#include <cstdint>

namespace tapestamp {

// Raised whenever the table or the meaning of an entry changes; a module of another number
// is refused when it is loaded.
inline constexpr int picture_module_abi = 1;

inline constexpr const char* picture_module_file = "tapestamp-picture.so";
inline constexpr const char* picture_module_entry = "tapestamp_picture_module";

// A decoded picture: packed 4:2:2 YUV (Y0 U Y1 V, as libdv's e_dv_color_yuv gives it).
struct picture_yuy2 {
  const std::uint8_t* pixels;
  int width;
  int height;
  int pitch;  // bytes from one row to the next
};

// Owned by the module; one per thread that makes pictures.
struct picture_encoder;

struct picture_module {
  int abi;  // picture_module_abi
  // Null when no memory could be had.
  picture_encoder* (*open_encoder)();
  // Scales `in` to width x height (both even; libswscale's area averaging) and encodes it as
  // a baseline 4:2:0 JPEG of `quality` (1..100). On success returns 1 and sets *jpeg and
  // *size to the file's bytes, which stay valid until the next call on the encoder or its
  // close; on failure returns 0.
  int (*encode)(picture_encoder* encoder, const picture_yuy2* in, int width, int height,
                int quality, const std::uint8_t** jpeg, std::size_t* size);
  void (*close_encoder)(picture_encoder* encoder);
};

}  // namespace tapestamp

// The module's only export: its table.
extern "C" const void* tapestamp_picture_module();

#endif  // TAPESTAMP_MODULES_PICTURE_MODULE_HPP_
