// tapestamp's side of the FFmpeg module: loading it and checking its table.
#ifndef TAPESTAMP_STREAM_MEDIA_TABLE_HPP_
#define TAPESTAMP_STREAM_MEDIA_TABLE_HPP_

#include <string>

#include "modules/media_module.hpp"

namespace tapestamp {

// The module's table, loaded the first time it is asked for; null with *err set to what is
// missing (the module's file, a library it needs, a table of another version).
const media_module* media_table(std::string* err);

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_MEDIA_TABLE_HPP_
