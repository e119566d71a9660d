/*
 * Turns tick counts into clock text and calendar times into fixed-width date and time text for the
 * outputs.
 */
#include "reports/time_text.hpp"

#include <cstdio>

#include "stream/frame/frame_facts.hpp"

namespace tapestamp {
namespace {

// `value` (not negative) in decimal, with leading zeros to `width` digits.
void append_number(std::string& out, std::int64_t value, int width) {
  char digits[24];
  int count = 0;
  // The do-while makes zero still write one digit, and the 24 places hold any 64-bit value.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = count; i < width; ++i) {
    out += '0';
  }
  while (count > 0) {
    out += digits[--count];
  }
}

}  // namespace

void append_clock_time(std::string& out, std::int64_t ticks, std::int64_t unit_ticks, int digits,
                       char separator, int hour_digits) {
  // Hours do not wrap at 24. For 111705 ticks with unit 30 and 3 digits, seconds is 3, giving
  // 0:00:03, and 111705 % 30000 = 21705, / 30 = 723 rounded down, so .723.
  const std::int64_t seconds = ticks / ticks_per_second;
  append_number(out, seconds / 3600, hour_digits);
  out += ':';
  append_number(out, seconds / 60 % 60, 2);
  out += ':';
  append_number(out, seconds % 60, 2);
  out += separator;
  append_number(out, ticks % ticks_per_second / unit_ticks, digits);
}

void format_recorded_time(const std::tm& time, char between, char in_time,
                          char (&text)[recorded_text_size]) {
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d%c%02d%c%02d", time.tm_year + 1900,
                time.tm_mon + 1, time.tm_mday, between, time.tm_hour, in_time, time.tm_min, in_time,
                time.tm_sec);
}

}  // namespace tapestamp
