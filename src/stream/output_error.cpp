/*
 * Keeps the first errno seen for each failing stream in a table of eight slots, plus three
 * process-wide flags: one of the run's own outputs failed, standard output's reader is gone, and
 * standard output is the only output. nothing_left_to_write() is true only when the last two both
 * hold.
 */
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
bool output_failed = false;
bool stdout_gone = false;
bool stdout_only = false;

}  // namespace

void note_output_error(std::FILE* stream) {
  const int error = errno;
  if (stream == stdout && error == EPIPE) {
    stdout_gone = true;
  }
  // A stream already in the table keeps its first reason. Once all eight slots hold other streams,
  // a new stream's reason is dropped and output_error() gives the fallback.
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

bool standard_output_gone() { return stdout_gone; }

void note_standard_output_gone() { stdout_gone = true; }

void set_standard_output_only(bool only) { stdout_only = only; }

bool nothing_left_to_write() { return stdout_gone && stdout_only; }

void note_failed_output() { output_failed = true; }

bool an_output_failed() { return output_failed; }

}  // namespace tapestamp
