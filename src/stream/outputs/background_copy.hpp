// Copies ranges of a seekable input to the end of a file on a thread of its own, so that the
// kernel copies one recording while the reader goes on through the next frames: the split
// files' counterpart of the pass-through copy. Internal to the tool.
#ifndef TAPESTAMP_STREAM_OUTPUTS_BACKGROUND_COPY_HPP_
#define TAPESTAMP_STREAM_OUTPUTS_BACKGROUND_COPY_HPP_

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tapestamp {

// The copies are made in order; a failure drops what is queued after it until it has been
// collected.
class background_copy {
 public:
  background_copy() = default;
  background_copy(const background_copy&) = delete;
  background_copy& operator=(const background_copy&) = delete;
  ~background_copy() { stop(); }

  // Queues `size` bytes at `offset` of `input` for the end of `output`, waiting while much is
  // queued already. Both descriptors must stay open until wait() returns.
  void submit(int input, off_t offset, std::size_t size, int output);

  // A failure has happened that wait() has not collected yet.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Waits until everything queued is copied. Returns 0, or the errno of the first failure
  // since the last call, with `reading` telling whether the input could not be read.
  int wait(bool& reading);

  // Ends the thread once everything queued is copied; a later submit starts another.
  void stop();

 private:
  struct job {
    int input;
    off_t offset;
    std::size_t size;
    int output;
  };
  static constexpr std::size_t jobs_most = 4;

  void run();

  // Copies one range within the kernel, its data never passing through user space, or by
  // reading and writing where the kernel cannot copy between the two files. Returns 0 or the
  // errno of the failure.
  int copy(const job& j, bool& reading);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<job> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  bool without_thread_ = false;
  int error_ = 0;
  bool error_reading_ = false;
  std::atomic<bool> failed_{false};
  std::vector<std::uint8_t> buffer_;  // the copying thread's, for reading and writing
  std::thread thread_;
};

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_OUTPUTS_BACKGROUND_COPY_HPP_
