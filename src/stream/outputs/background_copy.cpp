/*
 * Runs the copy jobs behind one mutex and one condition variable. submit() starts the worker
 * lazily, or copies inline when no thread can be created. run() takes jobs in order, copies
 * outside the lock and keeps the first error. wait() blocks until the queue is empty and nothing
 * is busy, then hands back the error and clears it.
 */
#include "stream/outputs/background_copy.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "stream/frame_reader.hpp"

namespace tapestamp {

void background_copy::submit(int input, off_t offset, std::size_t size, int output) {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable() && !without_thread_) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had (a process or memory limit): the copies are made here.
      without_thread_ = true;
    }
  }
  if (without_thread_) {
    if (error_ == 0) {
      bool reading = false;
      error_ = copy({input, offset, size, output}, reading);
      error_reading_ = reading;
      failed_.store(error_ != 0, std::memory_order_relaxed);
    }
    return;
  }
  // Blocks while jobs_most (4) jobs are queued, so the reader stays at most four ranges ahead of
  // the copying thread.
  changed_.wait(lock, [this] { return jobs_.size() < jobs_most; });
  jobs_.push_back({input, offset, size, output});
  changed_.notify_all();
}

int background_copy::wait(bool& reading) {
  std::unique_lock lock(mutex_);
  // busy_ is needed because the last job has already left the queue while it is copied; an empty
  // queue alone would return before its error is recorded.
  changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
  const int error = error_;
  reading = error_reading_;
  error_ = 0;
  failed_.store(false, std::memory_order_relaxed);
  return error;
}

void background_copy::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) {
    thread_.join();
  }
  // A later submit starts a new thread, which must not find the old one's stop.
  const std::lock_guard lock(mutex_);
  stopping_ = false;
}

void background_copy::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    // An empty queue here means stopping_ woke the thread, so every queued job is finished before
    // it ends.
    if (jobs_.empty()) {
      return;
    }
    const job next = jobs_.front();
    jobs_.pop_front();
    // After a failure, later jobs are still popped but not copied until wait() clears error_, so
    // nothing is appended after a gap.
    const bool skip = error_ != 0;
    busy_ = true;
    changed_.notify_all();
    lock.unlock();
    bool reading = false;
    const int error = skip ? 0 : copy(next, reading);
    lock.lock();
    busy_ = false;
    // A skipped job yields 0, so the first failure's errno stays in place.
    if (error != 0) {
      error_ = error;
      error_reading_ = reading;
      failed_.store(true, std::memory_order_relaxed);
    }
    changed_.notify_all();
  }
}

int background_copy::copy(const job& j, bool& reading) {
  off_t from = j.offset;
  std::size_t left = j.size;
  while (left > 0) {
    const ssize_t n = ::copy_file_range(j.input, &from, j.output, nullptr, left, 0);
    if (n > 0) {
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      return 0;  // the file was cut short while it was read; the reader ends there too
    }
    if (errno == EINTR) {
      continue;
    }
    // These errnos mean the kernel cannot copy between these files. from and left already mark
    // what remains, and the read-and-write loop continues from there.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return errno;
    }
    break;
  }
  if (left > 0 && buffer_.empty()) {
    buffer_.resize(FRAME_SIZE_625_50);
  }
  while (left > 0) {
    const std::size_t want = left < buffer_.size() ? left : buffer_.size();
    const ssize_t n = ::pread(j.input, buffer_.data(), want, from);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // Only a failed pread counts as a reading error. An input that ends early returns 0, as in
      // the in-kernel case.
      reading = n < 0;
      return n < 0 ? errno : 0;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w =
          ::write(j.output, buffer_.data() + done, static_cast<std::size_t>(n - done));
      // An interrupted write is retried, and done advances only by the bytes actually written.
      if (w < 0 && errno != EINTR) {
        return errno;
      }
      done += w > 0 ? w : 0;
    }
    from += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace tapestamp
