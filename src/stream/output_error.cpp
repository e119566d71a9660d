#include "stream/output_error.hpp"

#include <cerrno>

namespace tapestamp {
namespace {

// A run writes to at most five streams (standard output and four files); room is left for
// more.
struct recorded_error {
  std::FILE* stream;
  int error;
};
recorded_error recorded[8] = {};

}  // namespace

void note_output_error(std::FILE* stream) {
  const int error = errno;
  for (recorded_error& entry : recorded) {
    if (entry.stream == stream) {
      return;
    }
    if (entry.stream == nullptr) {
      entry = {stream, error};
      return;
    }
  }
}

int output_error(std::FILE* stream, int fallback) {
  for (const recorded_error& entry : recorded) {
    if (entry.stream == stream) {
      return entry.error;
    }
  }
  return fallback;
}

}  // namespace tapestamp
