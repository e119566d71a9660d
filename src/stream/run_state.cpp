/*
 * Keeps a run's outputs and its chain of handlers. Standard output has one shared record; other
 * files and the handlers' state are owned through vectors of unique pointers, so the addresses
 * handed out stay valid while the run lives.
 */
#include "stream/run_state.hpp"

#include <utility>

namespace tapestamp {

output_file* run_state::open_output(const char* name, const char* mode) {
  if (names_stdout(name)) {
    // Each call naming standard output reopens this same record with its mode rather than adding a
    // file.
    standard_output_.open(nullptr, mode);
    return &standard_output_;
  }
  auto file = std::make_unique<output_file>();
  if (!file->open(name, mode)) {
    return nullptr;
  }
  files_.push_back(std::move(file));
  return files_.back().get();
}

output_file* run_state::own_output() {
  files_.push_back(std::make_unique<output_file>());
  return files_.back().get();
}

output_file* run_state::borrow_output(std::FILE* borrowed) {
  output_file* output = own_output();
  output->borrow(borrowed);
  return output;
}

handler_context* run_state::add_slot(frame_handler handler, const report_events* events,
                                     std::unique_ptr<report_state> state, output_file* output) {
  // The slots are a fixed array; when it is full the handler is not added and `state` is destroyed
  // on return.
  if (filled_ == handler_chain_slots) {
    return nullptr;
  }
  handler_slot& slot = chain_.slots[filled_++];
  slot.handler = handler;
  slot.events = events;
  // Clearing the context drops whatever earlier values it held.
  slot.context = handler_context{};
  slot.context.facts = &frame;
  slot.context.input = &stream;
  slot.context.output = output;
  slot.context.stream = output != nullptr ? output->get() : nullptr;
  if (state) {
    slot.context.state = state.get();
    states_.push_back(std::move(state));
  }
  // One handler asking for a failed stream's tail is enough for the run to keep it.
  if (events != nullptr && events->stream_tail != nullptr) {
    keep_tail = true;
  }
  return &slot.context;
}

bool run_state::close_outputs() {
  // The run is over: the handlers' state goes first, and with it any thread a handler keeps.
  states_.clear();
  bool closed = true;
  // Every file is closed even after one fails; standard output's record is not in `files_`.
  for (const std::unique_ptr<output_file>& file : files_) {
    if (!file->close()) {
      closed = false;
    }
  }
  return closed;
}

}  // namespace tapestamp
