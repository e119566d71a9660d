// Fuzz target: the contact sheet's picture of a frame, in memory. The input is that of the
// stream targets (fuzz_input.hpp); the first frame of its stream (or as much of it as there
// is, at least a 525/60 frame's size) goes to frame_picture_maker, which decodes it with libdv
// and has the picture module, loaded from beside this executable (a copy built with the same
// instrumentation, see CMakeLists.txt), scale it and encode it as JPEG. The frame and the
// padding the maker asks for after it end right before an inaccessible page, so that reading
// past them faults: in this process, a finding; inside libdv's decode, which runs in a child
// process, a picture not made. Bits 0..1 of the options pick the width: the contact sheet's
// 320, or 2, 718 or 720.
// Checks: a picture made is a JPEG file as the page's <img> takes it: it starts with SOI, its
// segments are whole up to the start of the scan, its frame header (baseline) has the size
// asked for, and it ends with EOI.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "stream/frame_reader.hpp"
#include "stream/outputs/frame_picture.hpp"

namespace {

fuzz_input::stream_plan plan;
std::unique_ptr<tapestamp::frame_picture_maker> maker;
std::uint8_t* guarded_end = nullptr;  // the first byte of the inaccessible page

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_picture: %s\n", what);
  std::abort();
}

void make_guarded_area() {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t pages =
      (tapestamp::FRAME_SIZE_625_50 + tapestamp::picture_frame_padding + page - 1) / page;
  void* area = ::mmap(nullptr, (pages + 1) * page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) {
    fail("mmap");
  }
  guarded_end = static_cast<std::uint8_t*>(area) + pages * page;
  if (::mprotect(guarded_end, page, PROT_NONE) != 0) {
    fail("mprotect");
  }
}

unsigned be16(const std::uint8_t* at) { return static_cast<unsigned>(at[0] << 8 | at[1]); }

// Whether `jpeg` is a whole baseline JPEG file of width x height: SOI, marker segments whose
// lengths stay inside the file up to SOS, among them SOF0 with that size, and EOI at the end.
bool well_formed(const std::vector<std::uint8_t>& jpeg, int width, int height) {
  const std::size_t size = jpeg.size();
  if (size < 4 || jpeg[0] != 0xff || jpeg[1] != 0xd8 || jpeg[size - 2] != 0xff ||
      jpeg[size - 1] != 0xd9) {
    return false;
  }
  bool sized = false;
  for (std::size_t at = 2; at + 4 <= size - 2;) {
    if (jpeg[at] != 0xff) {
      return false;
    }
    const std::uint8_t marker = jpeg[at + 1];
    const std::size_t length = be16(&jpeg[at + 2]);
    if (length < 2 || at + 2 + length > size - 2) {
      return false;
    }
    if (marker == 0xc0) {  // SOF0: precision, height, width, components
      if (length < 8 || be16(&jpeg[at + 5]) != static_cast<unsigned>(height) ||
          be16(&jpeg[at + 7]) != static_cast<unsigned>(width)) {
        return false;
      }
      sized = true;
    }
    if (marker == 0xda) {  // SOS: the entropy-coded data follows
      return sized;
    }
    at += 2 + length;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::string err;
  maker = tapestamp::frame_picture_maker::open(&err);
  if (!maker) {
    std::fprintf(stderr, "fuzz_picture: %s\n", err.c_str());
    std::abort();
  }
  plan.stream.reserve(fuzz_input::max_frames_in_stream * tapestamp::FRAME_SIZE_625_50 + 65536);
  make_guarded_area();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!fuzz_input::decode(data, size, plan) || plan.stream.size() < tapestamp::FRAME_SIZE_525_60) {
    return 0;
  }
  const std::size_t frame_size = std::min(plan.stream.size(), tapestamp::FRAME_SIZE_625_50);
  const std::size_t padded_size = frame_size + tapestamp::picture_frame_padding;
  std::uint8_t* const frame = guarded_end - padded_size;
  std::memcpy(frame, plan.stream.data(), frame_size);
  std::memset(frame + frame_size, 0, tapestamp::picture_frame_padding);
  static constexpr int widths[] = {320, 2, 718, 720};
  const int width = widths[plan.options & 3];
  const tapestamp::frame_picture picture = maker->make(frame, padded_size, width);
  if (!picture.made) {
    return 0;
  }
  const int height = (width * (picture.wide ? 9 : 3) / (picture.wide ? 16 : 4) + 1) / 2 * 2;
  if (picture.width != width || picture.height != height ||
      !well_formed(picture.jpeg, width, height)) {
    fail("a picture that is no whole JPEG file of the size asked for");
  }
  return 0;
}
