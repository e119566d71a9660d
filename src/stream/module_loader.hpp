// Modules of our own that carry the heavy libraries (FFmpeg, the JPEG encoder): shared
// objects opened only by the runs that need them, so that a raw DV run never pays their
// start-up. Each module exports one C function that returns its table of entry points.
#ifndef TAPESTAMP_STREAM_MODULE_LOADER_HPP_
#define TAPESTAMP_STREAM_MODULE_LOADER_HPP_

#include <string>

namespace tapestamp {

// Where the modules are looked for, in this order: beside the running executable's real path
// (the build tree), then in ../lib/tapestamp/ from it (an installed copy). Never the current
// directory or a search path.
std::string module_path(const char* file_name, bool installed);

// Opens the module `file_name` (e.g. "tapestamp-media.so") the first time it is asked for and
// keeps it open for the rest of the process. Returns what its exported function `entry`
// returns (the module's table), or null with *err set to a short reason ("tapestamp-media.so
// not found beside /usr/bin/tapestamp", dlerror()'s text, ...). A module that failed to open
// is not tried again; the same reason is given.
const void* load_module(const char* file_name, const char* entry, std::string* err);

}  // namespace tapestamp

#endif  // TAPESTAMP_STREAM_MODULE_LOADER_HPP_
