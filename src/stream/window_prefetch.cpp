#include "stream/window_prefetch.hpp"

#include <system_error>

namespace tapestamp {

window_prefetch::~window_prefetch() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    window_ = nullptr;
    wanted_.store(++generation_, std::memory_order_release);
    changed_.notify_all();
  }
  if (thread_.joinable()) {
    thread_.join();
  }
}

bool window_prefetch::ahead(const mmap_window& window, std::size_t from, std::size_t to,
                            std::size_t step) {
  std::unique_lock lock(mutex_);
  if (no_thread_) {
    return false;
  }
  // The thread lets go of the request before, so that what it reached stays this one's.
  window_ = nullptr;
  wanted_.store(++generation_, std::memory_order_release);
  changed_.wait(lock, [this] { return !busy_; });
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had (a process or memory limit): the reader maps the pages in.
      no_thread_ = true;
      return false;
    }
  }
  window_ = &window;
  from_ = from;
  to_ = to;
  step_ = step;
  reached_.store(from, std::memory_order_release);
  wanted_.store(++generation_, std::memory_order_release);
  changed_.notify_all();
  return true;
}

void window_prefetch::forget() {
  std::unique_lock lock(mutex_);
  window_ = nullptr;
  wanted_.store(++generation_, std::memory_order_release);
  changed_.wait(lock, [this] { return !busy_; });
  reached_.store(0, std::memory_order_release);
}

void window_prefetch::run() {
  std::unique_lock lock(mutex_);
  unsigned done = 0;  // every request has a generation from 1 on
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || (window_ != nullptr && generation_ != done); });
    if (stopping_) {
      return;
    }
    done = generation_;
    const mmap_window& window = *window_;
    const std::size_t to = to_;
    const std::size_t step = step_;
    std::size_t at = from_;
    busy_ = true;
    lock.unlock();
    // A new request or forget() ends the work between two steps; forget() waits for that.
    while (at < to && wanted_.load(std::memory_order_acquire) == done) {
      const std::size_t length = to - at < step ? to - at : step;
      window.prefault(at, length);
      at += length;
      reached_.store(at, std::memory_order_release);
    }
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace tapestamp
