// floor: the least a reader can do to read every frame's recording date the way tapestamp's
// mapped path does, for the benchmark to measure tapestamp against. It maps a regular file
// in the same sliding windows (16 MiB at most, replaced when fewer than 144000 bytes of it
// lie ahead of the next frame), has the kernel map the window's pages in the same 2 MiB
// steps ahead of the frames, and reads the same pack bytes: the date (0x62) and time (0x63)
// packs of both subcode blocks and the three VAUX blocks of every DIF sequence. Nothing is
// parsed or checked beyond the frame size; one thread.
// With --libdv, each frame is also parsed by libdv (dv_parse_header, dv_parse_packs) as
// tapestamp's readers parse it: the least a reader that uses libdv can do.
//
//   floor [--libdv] FILE    prints the number of frames and a sum of the date and time bytes
#include <fcntl.h>
#include <libdv/dv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr off_t window_max = 16777216;
constexpr off_t prefault_step = 2 * 1024 * 1024;
constexpr off_t frame_625_50 = 144000;
constexpr off_t frame_525_60 = 120000;
constexpr std::size_t sequence_size = 12000;
constexpr std::size_t block_size = 80;

std::uint64_t add_pack(const std::uint8_t* pack) {
  if (pack[0] != 0x62 && pack[0] != 0x63) {
    return 0;
  }
  std::uint32_t data = 0;
  std::memcpy(&data, pack + 1, sizeof data);
  return data;
}

// The date and time bytes of one frame of `sequences` DIF sequences, summed.
std::uint64_t frame_sum(const std::uint8_t* frame, std::size_t sequences) {
  // The packs of all sequences asked for first, as tapestamp does, so that the memory system
  // fetches them together.
  for (std::size_t seq = 0; seq < sequences; ++seq) {
    for (std::size_t offset = block_size; offset < 6 * block_size; offset += 64) {
      __builtin_prefetch(frame + seq * sequence_size + offset);
    }
  }
  std::uint64_t sum = 0;
  for (std::size_t seq = 0; seq < sequences; ++seq) {
    const std::uint8_t* const sequence = frame + seq * sequence_size;
    for (std::size_t block = 1; block <= 2; ++block) {
      for (std::size_t j = 0; j < 6; ++j) {
        sum += add_pack(sequence + block * block_size + 3 + 8 * j + 3);
      }
    }
    for (std::size_t block = 3; block <= 5; ++block) {
      for (std::size_t j = 0; j < 15; ++j) {
        sum += add_pack(sequence + block * block_size + 3 + 5 * j);
      }
    }
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const bool with_libdv = argc == 3 && std::strcmp(argv[1], "--libdv") == 0;
  if (argc != 2 && !with_libdv) {
    std::fputs("Usage: floor [--libdv] FILE\n", stderr);
    return 2;
  }
  const char* const path = argv[argc - 1];
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    std::perror(path);
    return 1;
  }
  const std::unique_ptr<dv_decoder_t, decltype(&dv_decoder_free)> decoder(
      with_libdv ? dv_decoder_new(0, 0, 0) : nullptr, dv_decoder_free);
  if (with_libdv && !decoder) {
    std::fputs("dv_decoder_new() failed\n", stderr);
    return 1;
  }
  const off_t page = ::sysconf(_SC_PAGESIZE);
  const off_t file_size = status.st_size;
  std::uint8_t* window = nullptr;
  off_t window_offset = 0;
  off_t window_length = 0;
  off_t prefaulted = 0;
  std::uint64_t frames = 0;
  std::uint64_t sum = 0;
  for (off_t offset = 0; file_size - offset >= frame_525_60;) {
    if (window == nullptr || offset + frame_625_50 > window_offset + window_length) {
      if (window != nullptr) {
        ::munmap(window, static_cast<std::size_t>(window_length));
      }
      window_offset = offset / page * page;
      const off_t reach = file_size - offset + page;
      window_length = reach < window_max ? reach : window_max;
      void* mapped = ::mmap(nullptr, static_cast<std::size_t>(window_length), PROT_READ, MAP_SHARED,
                            fd, window_offset);
      if (mapped == MAP_FAILED) {
        std::perror("mmap");
        return 1;
      }
      window = static_cast<std::uint8_t*>(mapped);
      prefaulted = window_offset;
    }
    if (prefaulted < offset + frame_625_50 && prefaulted < file_size) {
      const off_t end =
          prefaulted + prefault_step < file_size ? prefaulted + prefault_step : file_size;
      const off_t in_window = window_offset + window_length - prefaulted;
      ::madvise(
          window + (prefaulted - window_offset),
          static_cast<std::size_t>(end - prefaulted < in_window ? end - prefaulted : in_window),
          MADV_POPULATE_READ);
      prefaulted += prefault_step;
    }
    const std::uint8_t* const frame = window + (offset - window_offset);
    // The DSF bit of the header block: 625/50 or 525/60.
    const off_t size = (frame[3] & 0x80) != 0 ? frame_625_50 : frame_525_60;
    if (size > file_size - offset) {
      break;
    }
    if (decoder) {
      if (dv_parse_header(decoder.get(), frame) < 0) {
        break;
      }
      dv_parse_packs(decoder.get(), frame);
    }
    sum += frame_sum(frame, static_cast<std::size_t>(size / static_cast<off_t>(sequence_size)));
    ++frames;
    offset += size;
  }
  if (window != nullptr) {
    ::munmap(window, static_cast<std::size_t>(window_length));
  }
  std::printf("%llu frames, sum %llu\n", static_cast<unsigned long long>(frames),
              static_cast<unsigned long long>(sum));
  return 0;
}
