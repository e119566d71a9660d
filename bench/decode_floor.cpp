// decode-floor: the least a contact sheet can cost beyond reading the stream. Decodes the
// given frames of a raw DV file with libdv, as the contact sheet does (a copy of the frame,
// its header parsed, the whole picture decoded to packed 4:2:2 at libdv's best quality), and
// does nothing else: no scaling, no encoding, no reading of the other frames.
//
//   decode-floor FILE FRAME...
//
// FRAME is a frame number in the file; the frames are all of the file's first frame's size.
#include <fcntl.h>
#include <libdv/dv.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: decode-floor FILE FRAME...\n", stderr);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  dv_decoder_t* decoder = dv_decoder_new(0, 0, 0);
  decoder->quality = DV_QUALITY_BEST;
  std::vector<std::uint8_t> frame(144000);
  std::vector<std::uint8_t> pixels(720 * 576 * 2);
  if (::pread(fd, frame.data(), 120000, 0) != 120000 ||
      dv_parse_header(decoder, frame.data()) < 0) {
    std::fprintf(stderr, "%s: not a DV file\n", argv[1]);
    return 1;
  }
  const std::size_t size = dv_is_PAL(decoder) ? 144000 : 120000;
  unsigned checksum = 0;
  for (int i = 2; i < argc; ++i) {
    const off_t at = static_cast<off_t>(std::strtoull(argv[i], nullptr, 10) * size);
    if (::pread(fd, frame.data(), size, at) != static_cast<ssize_t>(size) ||
        dv_parse_header(decoder, frame.data()) < 0) {
      std::fprintf(stderr, "%s: no frame %s\n", argv[1], argv[i]);
      return 1;
    }
    std::uint8_t* planes[3] = {pixels.data(), nullptr, nullptr};
    int pitches[3] = {720 * 2, 0, 0};
    dv_decode_full_frame(decoder, frame.data(), e_dv_color_yuv, planes, pitches);
    checksum += pixels[pixels.size() / 2];
  }
  // Printed so that the decoding cannot be left out by the compiler.
  std::printf("%d frames decoded (%u)\n", argc - 2, checksum);
  dv_decoder_free(decoder);
  ::close(fd);
  return 0;
}
