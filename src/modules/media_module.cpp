// The module's table: what tapestamp finds through tapestamp_media_module().
#include "modules/media_module.hpp"

#include "modules/media_parts.hpp"

namespace {

// The initializers must follow the field order of media_module, with the abi number first so the
// loader can check it before calling anything.
constexpr media_module table = {
    media_module_abi,
    tapestamp::media::open_reader,
    tapestamp::media::read_packet,
    tapestamp::media::index_size,
    tapestamp::media::index_entry,
    tapestamp::media::close_reader,
    tapestamp::media::split_extension,
    tapestamp::media::open_split,
    tapestamp::media::split_packet,
    tapestamp::media::close_split,
    &tapestamp::media::mkv_calls,
};

}  // namespace

// C linkage and default visibility keep this name findable by symbol lookup in the shared object;
// the static table lives as long as the module.
extern "C" [[gnu::visibility("default")]] const void* tapestamp_media_module() { return &table; }
