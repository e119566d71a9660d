/*
 * Gives the two enums' fixed names as the outputs write them.
 */
#include "stream/frame/frame_facts.hpp"

namespace tapestamp {

const char* reason_name(recording_reason reason) {
  switch (reason) {
    case recording_reason::stream_start:
      return "stream-start";
    case recording_reason::system_change:
      return "system-change";
    case recording_reason::rec_start:
      return "rec-start";
    case recording_reason::time_jump:
      return "time-jump";
    case recording_reason::date_appears:
      return "date-appears";
    case recording_reason::none:
      // Here none, like any value outside the enum, leaves the switch and gets the empty string.
      break;
  }
  return "";
}

const char* finding_name(timecode_finding finding) {
  switch (finding) {
    case timecode_finding::repeat:
      return "repeat";
    case timecode_finding::jump:
      return "jump";
    case timecode_finding::none:
      // Here none falls through to the same "none" that an unlisted value gets.
      break;
  }
  return "none";
}

}  // namespace tapestamp
