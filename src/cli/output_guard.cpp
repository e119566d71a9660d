#include "cli/output_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "stream/diag.hpp"
#include "stream/reading/unique_fd.hpp"

namespace tapestamp {
namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What the first bytes of a file say it holds, or null when they name no video.
const char* video_kind(const std::uint8_t* head, std::size_t size) {
  // A DV frame starts with the header block of its first sequence.
  if (size >= 3 && head[0] == 0x1f && head[1] == 0x07 && head[2] == 0x00) {
    return "a DV stream";
  }
  if (size >= 4 && std::memcmp(head, "RIFF", 4) == 0) {
    return "a RIFF (AVI) file";
  }
  if (size >= 4 && std::memcmp(head, "\x1a\x45\xdf\xa3", 4) == 0) {
    return "a Matroska file";
  }
  // A QuickTime file is a row of atoms: a 32-bit size, then the atom's type.
  constexpr const char* atoms[] = {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"};
  if (size >= 8) {
    for (const char* atom : atoms) {
      if (std::memcmp(head + 4, atom, 4) == 0) {
        return "a QuickTime file";
      }
    }
  }
  return nullptr;
}

}  // namespace

bool output_spares_inputs(const char* output, const char* const* operands, int operand_count,
                          bool video_output, bool dash_is_stdin) {
  if (output == nullptr || std::strcmp(output, "-") == 0) {
    return true;
  }
  struct stat out {};
  if (::stat(output, &out) != 0 || !S_ISREG(out.st_mode)) {
    return true;  // a new file, or no file of ours to spare; the open tells what fails
  }
  struct stat in {};
  bool reads_stdin = operand_count == 0;
  for (int i = 0; i < operand_count && dash_is_stdin; ++i) {
    reads_stdin = reads_stdin || std::strcmp(operands[i], "-") == 0;
  }
  if (reads_stdin) {
    if (::fstat(0, &in) == 0 && same_file(in, out)) {
      diag("Output file `%s' is the standard input: refused, it would be overwritten.\n", output);
      return false;
    }
  }
  for (int i = 0; i < operand_count; ++i) {
    if (dash_is_stdin && std::strcmp(operands[i], "-") == 0) {
      continue;
    }
    if (::stat(operands[i], &in) == 0 && same_file(in, out)) {
      diag("Output file `%s' is the input `%s': refused, it would be overwritten.\n", output,
           operands[i]);
      return false;
    }
  }
  if (video_output) {
    return true;
  }
  const unique_fd file(::open(output, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  std::uint8_t head[8];
  ssize_t got = 0;
  if (file) {
    got = ::pread(file.get(), head, sizeof head, 0);
  }
  const char* kind = video_kind(head, got > 0 ? static_cast<std::size_t>(got) : 0);
  if (kind != nullptr) {
    diag("Output file `%s' holds %s: refused, it would be overwritten.\n", output, kind);
    return false;
  }
  return true;
}

}  // namespace tapestamp
