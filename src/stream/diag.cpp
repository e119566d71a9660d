#include "stream/diag.hpp"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace tapestamp {
namespace {

// "\r" goes back to the start of the line, ESC [ K erases from there to its end.
constexpr char erase_line[] = "\r\033[K";

bool status_shown = false;

}  // namespace

void diag(const char* format, ...) {
  clear_status();
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

void show_status(const char* text, std::size_t size) {
  // One write for the whole line, so that the terminal never shows half of it.
  std::string line = "\r";
  line.append(text, size);
  line += "\033[K";
  std::fwrite(line.data(), 1, line.size(), stderr);
  status_shown = true;
}

void clear_status() {
  if (status_shown) {
    std::fputs(erase_line, stderr);
    status_shown = false;
  }
}

}  // namespace tapestamp
