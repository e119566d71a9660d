#include "stream/outputs/output_file.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include "stream/diag.hpp"

namespace tapestamp {

bool names_stdout(const char* file) { return file == nullptr || std::strcmp(file, "-") == 0; }

output_file::~output_file() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

bool output_file::open(const char* name, const char* mode) {
  if (names_stdout(name)) {
    stream_ = stdout;
    return true;
  }
  file_ = std::fopen(name, mode);
  if (file_ == nullptr) {
    diag("fopen(\"%s\"...) failed: %s\n", name, std::strerror(errno));
    return false;
  }
  name_ = name;
  stream_ = file_;
  return true;
}

void output_file::put(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) {
    note_failure();
  }
}

void output_file::note_failure() { note_failure(errno); }

void output_file::note_failure(int error) {
  if (error == EPIPE) {
    reader_gone_ = true;
  }
  if (error_ == 0) {
    error_ = error;
  }
}

bool output_file::close() {
  if (stream_ == nullptr) {
    return !failed();
  }
  if (file_ == nullptr) {
    return true;
  }
  // A write that failed earlier left its reason behind; the flush by fclose may fail anew.
  const int earlier_error = std::ferror(file_) != 0 ? error(EIO) : 0;
  const int result = std::fclose(std::exchange(file_, nullptr));
  if (result != 0 || earlier_error != 0) {
    diag("fclose() (file `%s') failed: %s\n", name_,
         std::strerror(earlier_error != 0 ? earlier_error : errno));
    return false;
  }
  // A file written past stdio (the MKV file) told its failure when it happened.
  return !failed();
}

}  // namespace tapestamp
