// Maps the pages of a mapping window in ahead of the reader, on a thread of its own, so that
// the kernel's work of mapping them overlaps the reading of the frames before them instead
// of adding to it. Internal to src/stream.
#ifndef TAPESTAMP_STREAM_WINDOW_PREFETCH_HPP_
#define TAPESTAMP_STREAM_WINDOW_PREFETCH_HPP_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "stream/mmap_window.hpp"

namespace tapestamp {

class window_prefetch {
 public:
  window_prefetch() = default;
  window_prefetch(const window_prefetch&) = delete;
  window_prefetch& operator=(const window_prefetch&) = delete;
  ~window_prefetch();

  // Has the bytes [from, to) of `window` (offsets within it) mapped in, `step` bytes at a
  // time in order, replacing the request before. The window (borrowed) must stay mapped
  // until forget() has returned. Returns false when no thread could be had; the pages are
  // then left to the reader.
  bool ahead(const mmap_window& window, std::size_t from, std::size_t to, std::size_t step);

  // How far into the window of the current request the pages are mapped in; 0 without one.
  std::size_t reached() const { return reached_.load(std::memory_order_acquire); }

  // Drops the request and waits until the thread no longer touches its window: before the
  // window is unmapped.
  void forget();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  bool no_thread_ = false;
  bool stopping_ = false;
  bool busy_ = false;  // the thread works on a request
  // The request; its generation counts requests, so that the thread sees one replaced.
  const mmap_window* window_ = nullptr;
  std::size_t from_ = 0;
  std::size_t to_ = 0;
  std::size_t step_ = 0;
  unsigned generation_ = 0;
  std::atomic<unsigned> wanted_{0};  // generation_, for the thread to look at between steps
  std::atomic<std::size_t> reached_{0};
};

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_WINDOW_PREFETCH_HPP_
