// Ownership of libdv's decoder object.
#ifndef TAPESTAMP_STREAM_READING_DV_DECODER_HPP_
#define TAPESTAMP_STREAM_READING_DV_DECODER_HPP_

#include <libdv/dv.h>

#include <memory>

namespace tapestamp {

// Lets dv_decoder_ptr free libdv's decoder; unique_ptr never passes a null pointer to this
// deleter.
struct dv_decoder_deleter {
  void operator()(dv_decoder_t* decoder) const noexcept { dv_decoder_free(decoder); }
};
using dv_decoder_ptr = std::unique_ptr<dv_decoder_t, dv_decoder_deleter>;

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_READING_DV_DECODER_HPP_
