#include "stream/frame/time_zone.hpp"

#include <cstdlib>
#include <optional>
#include <string>

namespace tapestamp {
namespace {

// TZ as the user's environment set it before the process replaced it; none when it was unset.
std::optional<std::string> user_zone;

// Makes the C library work in `zone`, or in the system's default zone for none.
void use_zone(const std::optional<std::string>& zone) {
  if (zone) {
    ::setenv("TZ", zone->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

const std::optional<std::string> utc = "UTC0";

}  // namespace

void work_in_utc() {
  const char* zone = std::getenv("TZ");
  user_zone = zone != nullptr ? std::optional<std::string>(zone) : std::nullopt;
  use_zone(utc);
}

bool user_local_instant(const std::tm& wall, std::time_t& instant) {
  use_zone(user_zone);
  std::tm t{};
  t.tm_year = wall.tm_year;
  t.tm_mon = wall.tm_mon;
  t.tm_mday = wall.tm_mday;
  t.tm_hour = wall.tm_hour;
  t.tm_min = wall.tm_min;
  t.tm_sec = wall.tm_sec;
  t.tm_isdst = -1;
  // mktime() leaves tm_wday alone only when it fails; -1 is a valid result.
  t.tm_wday = -1;
  instant = std::mktime(&t);
  use_zone(utc);
  return t.tm_wday != -1;
}

}  // namespace tapestamp
