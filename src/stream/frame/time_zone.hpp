// The time zones of a run, in one place. A recorded time is the camcorder's wall-clock time
// and carries no zone; the run works in UTC so that what the C library derives from a wall
// time (strftime's %s, %z and %Z in a subtitle format) treats it as it is, whatever TZ the user
// has. The user's own zone serves one purpose: dating the split files as the user's clock
// would show their recording time.
#ifndef TAPESTAMP_STREAM_FRAME_TIME_ZONE_HPP_
#define TAPESTAMP_STREAM_FRAME_TIME_ZONE_HPP_

#include <ctime>

namespace tapestamp {

// Keeps the environment's TZ as the user's zone, then makes the process work in UTC. Called
// once, before anything reads or converts a time.
void work_in_utc();

// The instant at which the user's clock showed `wall` (its six calendar fields), in the user's
// zone (the system's default zone when TZ was unset). A wall time that occurs twice, when the
// clocks go back, is taken in whichever offset mktime() settles on. Returns false when it
// cannot be represented.
bool user_local_instant(const std::tm& wall, std::time_t& instant);

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_FRAME_TIME_ZONE_HPP_
