#include "reports/reports.hpp"
#include "stream/frame/frame_facts.hpp"
#include "stream/outputs/output_file.hpp"

namespace tapestamp {

int date1_handler(int frame, dv_decoder_t* /*decoder*/, const std::uint8_t* /*bytes*/,
                  const handler_context* context) {
  // Frames 0 and 1 and the end call pass; the third frame is the one reported.
  if (frame <= 1) {
    return 1;
  }
  char recorded[recorded_text_size];
  format_recorded(*context->facts, true, recorded);
  if (std::fprintf(context->stream, "recording date & time: %s\n", recorded) < 0) {
    context->output->note_failure();
  }
  return 0;
}

}  // namespace tapestamp
