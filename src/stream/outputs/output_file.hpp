// An output of the run: standard output, a file the run opened and closes (written through
// its stream, or past it through its descriptor as the MKV file is), or an output that writes
// files of its own (the split files). Every output of ours fails the same way: its
// first failure is taken down here, the output writes nothing more where it failed, and the
// run's status becomes 1 when the outputs are closed. stdio drops buffered text whose write
// failed and keeps only an error flag, so a stream's failure is told when it is closed; an
// output with files of its own tells its failures as they happen.
#ifndef TAPESTAMP_STREAM_OUTPUTS_OUTPUT_FILE_HPP_
#define TAPESTAMP_STREAM_OUTPUTS_OUTPUT_FILE_HPP_

#include <cstdio>
#include <string>

namespace tapestamp {

// Whether an output named `file` is standard output: none, or "-".
bool names_stdout(const char* file);

class output_file {
 public:
  output_file() = default;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;
  ~output_file();

  // Takes standard output when `name` is none or "-", else opens the file with `mode`.
  // Returns false after reporting a failed open.
  bool open(const char* name, const char* mode);

  // Takes `stream` (borrowed, left open), as a run made inside another program may.
  void borrow(std::FILE* stream) { stream_ = stream; }

  std::FILE* get() const { return stream_; }

  // Writes all of `text`, taking down a failure.
  void put(const std::string& text);

  // Takes down errno as the reason writes fail, unless a reason is taken down already.
  void note_failure();

  // Takes down `error` as the reason the output failed, unless a reason is taken down already.
  void note_failure(int error);

  // A failure has been taken down.
  bool failed() const { return error_ != 0; }

  // The reader at the other end has gone (a write failed with EPIPE): nothing written here
  // can reach anyone any more.
  bool reader_gone() const { return reader_gone_; }
  void note_reader_gone() { reader_gone_ = true; }

  // The reason taken down, or `fallback` when there is none.
  int error(int fallback) const { return error_ != 0 ? error_ : fallback; }

  // Closes an opened file. Returns false after reporting a failure to write it out, or when
  // an output without a stream, or one written past its stream, has failed (it has told its
  // failure already).
  bool close();

 private:
  std::FILE* file_ = nullptr;  // the file opened, if any
  std::FILE* stream_ = nullptr;
  const char* name_ = nullptr;
  int error_ = 0;
  bool reader_gone_ = false;
};

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_OUTPUTS_OUTPUT_FILE_HPP_
