// The picture module: libswscale scales a decoded DV picture to thumbnail size, libjpeg-turbo
// encodes it. Nothing of either library crosses the table.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "modules/picture_module.hpp"

extern "C" {
#include <jpeglib.h>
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
  SwsContext* scaler = nullptr;
  std::uint8_t* rgb = nullptr;  // the scaled picture, 3 bytes a pixel
  std::size_t rgb_size = 0;
  unsigned char* jpeg = nullptr;  // the last file, allocated by libjpeg's memory destination
  unsigned long jpeg_size = 0;
  jpeg_failure failure{};
  jpeg_compress_struct info{};
  bool info_made = false;
};

namespace {

picture_encoder* open_encoder() {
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
  std::free(encoder->rgb);
  std::free(encoder->jpeg);
  delete encoder;
}

bool scale(picture_encoder* encoder, const picture_yuy2* in, int width, int height) {
  encoder->scaler =
      sws_getCachedContext(encoder->scaler, in->width, in->height, AV_PIX_FMT_YUYV422, width,
                           height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (encoder->scaler == nullptr) {
    return false;
  }
  const std::size_t needed = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
  if (encoder->rgb_size < needed) {
    std::free(encoder->rgb);
    encoder->rgb = static_cast<std::uint8_t*>(std::malloc(needed));
    encoder->rgb_size = encoder->rgb != nullptr ? needed : 0;
    if (encoder->rgb == nullptr) {
      return false;
    }
  }
  const std::uint8_t* const source[4] = {in->pixels, nullptr, nullptr, nullptr};
  const int source_pitch[4] = {in->pitch, 0, 0, 0};
  std::uint8_t* const target[4] = {encoder->rgb, nullptr, nullptr, nullptr};
  const int target_pitch[4] = {width * 3, 0, 0, 0};
  return sws_scale(encoder->scaler, source, source_pitch, 0, in->height, target, target_pitch) ==
         height;
}

int encode(picture_encoder* encoder, const picture_yuy2* in, int width, int height, int quality,
           const std::uint8_t** jpeg, std::size_t* size) {
  if (in->width <= 0 || in->height <= 0 || width <= 0 || height <= 0 ||
      !scale(encoder, in, width, height)) {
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
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = encoder->rgb + static_cast<std::size_t>(info.next_scanline) *
                                      static_cast<std::size_t>(width) * 3;
    jpeg_write_scanlines(&info, &row, 1);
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
