/*
 * Forwards each part of a Matroska file to the module's calls, which return a negative result on
 * failure and write their reason into message_. check() keeps the first such reason in error_, and
 * every later write is skipped once error_ holds one. close() clears mkv_ before the module's
 * close, so the destructor closes the file only when close() was never called.
 */
#include "stream/outputs/mkv_muxer.hpp"

#include "stream/media_table.hpp"

namespace tapestamp {

std::unique_ptr<mkv_muxer> mkv_muxer::open(int fd, const media_mkv_setup& setup, std::string* err) {
  const media_module* table = media_table(err);
  if (table == nullptr) {
    return nullptr;
  }
  // The module writes its reason here, and a failed open hands that reason to *err.
  char message[256] = "";
  media_mkv* mkv = table->mkv->open_mkv(fd, &setup, message, sizeof message);
  if (mkv == nullptr) {
    *err = message;
    return nullptr;
  }
  return std::unique_ptr<mkv_muxer>(new mkv_muxer(table->mkv, mkv));
}

mkv_muxer::~mkv_muxer() {
  if (mkv_ != nullptr) {
    calls_->close_mkv(mkv_, message_, sizeof message_);
  }
}

// Only a negative result is a failure, and the first reason is kept: later messages never replace
// it.
bool mkv_muxer::check(int result) {
  if (result < 0 && error_.empty()) {
    error_ = message_;
  }
  return error_.empty();
}

bool mkv_muxer::video(std::int64_t start, std::int64_t duration, const std::uint8_t* data,
                      std::size_t size) {
  return error_.empty() &&
         check(calls_->mkv_video(mkv_, start, duration, data, size, message_, sizeof message_));
}

bool mkv_muxer::audio(int track, std::int64_t start, std::int64_t duration,
                      const std::int16_t* samples, std::size_t frames) {
  return error_.empty() && check(calls_->mkv_audio(mkv_, track, start, duration, samples, frames,
                                                   message_, sizeof message_));
}

bool mkv_muxer::subtitle(std::int64_t start, std::int64_t duration, const char* text) {
  return error_.empty() &&
         check(calls_->mkv_subtitle(mkv_, start, duration, text, message_, sizeof message_));
}

bool mkv_muxer::chapter(std::int64_t start, std::int64_t end, const char* title) {
  return error_.empty() &&
         check(calls_->mkv_chapter(mkv_, start, end, title, message_, sizeof message_));
}

bool mkv_muxer::close() {
  if (mkv_ == nullptr) {
    return error_.empty();
  }
  media_mkv* mkv = mkv_;
  mkv_ = nullptr;
  return check(calls_->close_mkv(mkv, message_, sizeof message_));
}

}  // namespace tapestamp
