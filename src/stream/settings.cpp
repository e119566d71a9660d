/*
 * Process-wide settings with their defaults; reset_settings restores them.
 */
#include "stream/settings.hpp"

#include <limits>

namespace tapestamp {

const char* const version_text = TAPESTAMP_VERSION;

int verbose = 0;
int date1 = 0;
int dump_ssyb = 0;
int dump_vaux = 0;
int use_mmap = 1;
std::uint64_t max_frames = std::numeric_limits<std::uint64_t>::max();
std::int64_t clock_offset = 0;

// Must set each value above to its initializer, or a later run inherits an earlier one's.
void reset_settings() {
  verbose = 0;
  date1 = 0;
  dump_ssyb = 0;
  dump_vaux = 0;
  use_mmap = 1;
  max_frames = std::numeric_limits<std::uint64_t>::max();
  clock_offset = 0;
}

}  // namespace tapestamp
