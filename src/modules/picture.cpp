// The picture module: libswscale scales a decoded DV picture to thumbnail size, libjpeg-turbo
// encodes it. Nothing of either library crosses the table.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "modules/picture_module.hpp"

extern "C" {
#include <jpeglib.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tapestamp {
namespace {

// libjpeg reports errors through error_exit, which must not return: it jumps back into
// encode(), whose frame holds nothing that needs destroying.
struct jpeg_failure {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

[[noreturn]] void jump_back(j_common_ptr info) {
  auto* failure = reinterpret_cast<jpeg_failure*>(info->err);
  std::longjmp(failure->back, 1);
}

void stay_quiet(j_common_ptr /*info*/) {}

}  // namespace

struct picture_encoder {
  SwsContext* scaler = nullptr;  // for the sizes below
  int from_width = 0;
  int from_height = 0;
  int to_width = 0;
  int to_height = 0;
  // The scaled picture in full-range 4:2:0, as JPEG holds it, so that libjpeg takes it as it
  // is; its planes are padded to whole rows of 16 pixels (the encoder's unit of work).
  std::uint8_t* planes = nullptr;
  std::size_t planes_size = 0;
  unsigned char* jpeg = nullptr;  // the last file, allocated by libjpeg's memory destination
  unsigned long jpeg_size = 0;
  jpeg_failure failure{};
  jpeg_compress_struct info{};
  bool info_made = false;
};

namespace {

// Rows of luma per call of jpeg_write_raw_data at 4:2:0: two rows of 8x8 blocks.
constexpr int rows_per_pass = 16;

picture_encoder* open_encoder() {
  // The libraries' own messages would mix into the tool's diagnostics.
  av_log_set_level(AV_LOG_QUIET);
  auto* encoder = new (std::nothrow) picture_encoder;
  if (encoder == nullptr) {
    return nullptr;
  }
  encoder->info.err = jpeg_std_error(&encoder->failure.manager);
  encoder->failure.manager.error_exit = jump_back;
  encoder->failure.manager.output_message = stay_quiet;
  if (setjmp(encoder->failure.back) != 0) {
    delete encoder;
    return nullptr;
  }
  jpeg_create_compress(&encoder->info);
  encoder->info_made = true;
  return encoder;
}

void close_encoder(picture_encoder* encoder) {
  if (encoder == nullptr) {
    return;
  }
  if (encoder->info_made) {
    jpeg_destroy_compress(&encoder->info);
  }
  sws_freeContext(encoder->scaler);
  std::free(encoder->planes);
  std::free(encoder->jpeg);
  delete encoder;
}

struct plane_layout {
  std::uint8_t* start[3];
  int pitch[3];
};

// The three planes of a width x height picture in the encoder's buffer, padded as libjpeg
// reads them. Null starts when no memory could be had.
plane_layout layout(picture_encoder* encoder, int width, int height) {
  const auto padded = [](int n, int unit) {
    return static_cast<std::size_t>((n + unit - 1) / unit * unit);
  };
  const std::size_t luma_pitch = padded(width, rows_per_pass);
  const std::size_t luma_rows = padded(height, rows_per_pass);
  const std::size_t chroma_pitch = luma_pitch / 2;
  const std::size_t chroma_rows = luma_rows / 2;
  const std::size_t needed = luma_pitch * luma_rows + 2 * chroma_pitch * chroma_rows;
  if (encoder->planes_size < needed) {
    std::free(encoder->planes);
    // Zeroed: the padding right of the picture is encoded too, and must be defined.
    encoder->planes = static_cast<std::uint8_t*>(std::calloc(needed, 1));
    encoder->planes_size = encoder->planes != nullptr ? needed : 0;
  }
  plane_layout planes{};
  if (encoder->planes == nullptr) {
    return planes;
  }
  planes.start[0] = encoder->planes;
  planes.start[1] = planes.start[0] + luma_pitch * luma_rows;
  planes.start[2] = planes.start[1] + chroma_pitch * chroma_rows;
  planes.pitch[0] = static_cast<int>(luma_pitch);
  planes.pitch[1] = planes.pitch[2] = static_cast<int>(chroma_pitch);
  return planes;
}

// Scales `in` into the planes with libswscale's area averaging, which suits a reduction to
// less than half the size.
bool scale(picture_encoder* encoder, const picture_yuy2* in, int width, int height,
           const plane_layout& planes) {
  if (encoder->scaler == nullptr || encoder->from_width != in->width ||
      encoder->from_height != in->height || encoder->to_width != width ||
      encoder->to_height != height) {
    sws_freeContext(encoder->scaler);
    encoder->scaler = sws_getContext(in->width, in->height, AV_PIX_FMT_YUYV422, width, height,
                                     AV_PIX_FMT_YUV420P, SWS_AREA, nullptr, nullptr, nullptr);
    if (encoder->scaler == nullptr) {
      return false;
    }
    // From the video range DV holds to the full range of JPEG (JFIF), BT.601 both.
    const int* const bt601 = sws_getCoefficients(SWS_CS_ITU601);
    if (sws_setColorspaceDetails(encoder->scaler, bt601, 0, bt601, 1, 0, 1 << 16, 1 << 16) < 0) {
      sws_freeContext(encoder->scaler);
      encoder->scaler = nullptr;
      return false;
    }
    encoder->from_width = in->width;
    encoder->from_height = in->height;
    encoder->to_width = width;
    encoder->to_height = height;
  }
  const std::uint8_t* const source[4] = {in->pixels, nullptr, nullptr, nullptr};
  const int source_pitch[4] = {in->pitch, 0, 0, 0};
  std::uint8_t* const target[4] = {planes.start[0], planes.start[1], planes.start[2], nullptr};
  const int target_pitch[4] = {planes.pitch[0], planes.pitch[1], planes.pitch[2], 0};
  if (sws_scale(encoder->scaler, source, source_pitch, 0, in->height, target, target_pitch) !=
      height) {
    return false;
  }
  // The blocks of the last rows are encoded with the rows below the picture: those repeat
  // the last row, so that they do not pull its colours off.
  for (int c = 0; c < 3; ++c) {
    const int rows = c == 0 ? height : height / 2;
    const int padded_rows =
        (c == 0 ? (height + rows_per_pass - 1) / rows_per_pass * rows_per_pass
                : (height + rows_per_pass - 1) / rows_per_pass * rows_per_pass / 2);
    const std::uint8_t* last =
        planes.start[c] + static_cast<std::ptrdiff_t>(rows - 1) * planes.pitch[c];
    for (int r = rows; r < padded_rows; ++r) {
      std::memcpy(planes.start[c] + static_cast<std::ptrdiff_t>(r) * planes.pitch[c], last,
                  static_cast<std::size_t>(planes.pitch[c]));
    }
  }
  return true;
}

int encode(picture_encoder* encoder, const picture_yuy2* in, int width, int height, int quality,
           const std::uint8_t** jpeg, std::size_t* size) {
  if (in->width <= 0 || in->height <= 0 || width <= 0 || height <= 0 || width % 2 != 0 ||
      height % 2 != 0) {
    return 0;
  }
  const plane_layout planes = layout(encoder, width, height);
  if (planes.start[0] == nullptr || !scale(encoder, in, width, height, planes)) {
    return 0;
  }
  std::free(encoder->jpeg);
  encoder->jpeg = nullptr;
  encoder->jpeg_size = 0;
  jpeg_compress_struct& info = encoder->info;
  if (setjmp(encoder->failure.back) != 0) {
    jpeg_abort_compress(&info);
    return 0;
  }
  jpeg_mem_dest(&info, &encoder->jpeg, &encoder->jpeg_size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // 4:2:0, given as planes: libjpeg neither converts colours nor subsamples.
  info.raw_data_in = TRUE;
  info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) {
    info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  JSAMPROW rows[3][rows_per_pass];
  JSAMPARRAY components[3] = {rows[0], rows[1], rows[2]};
  while (info.next_scanline < info.image_height) {
    const int top = static_cast<int>(info.next_scanline);
    for (int c = 0; c < 3; ++c) {
      const int count = c == 0 ? rows_per_pass : rows_per_pass / 2;
      const int first = c == 0 ? top : top / 2;
      for (int r = 0; r < count; ++r) {
        rows[c][r] = planes.start[c] + static_cast<std::ptrdiff_t>(first + r) * planes.pitch[c];
      }
    }
    jpeg_write_raw_data(&info, components, rows_per_pass);
  }
  jpeg_finish_compress(&info);
  *jpeg = encoder->jpeg;
  *size = encoder->jpeg_size;
  return 1;
}

constexpr picture_module table = {
    .abi = picture_module_abi,
    .open_encoder = open_encoder,
    .encode = encode,
    .close_encoder = close_encoder,
};

}  // namespace
}  // namespace tapestamp

extern "C" const void* tapestamp_picture_module() { return &tapestamp::table; }
