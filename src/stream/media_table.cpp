/*
 * Loads the FFmpeg module's table through load_module and refuses a table whose abi field differs
 * from media_module_abi, writing a message to *err when err is not null.
 */
#include "stream/media_table.hpp"

#include "stream/module_loader.hpp"

namespace tapestamp {

const media_module* media_table(std::string* err) {
  const auto* table =
      static_cast<const media_module*>(load_module(media_module_file, media_module_entry, err));
  if (table != nullptr && table->abi != media_module_abi) {
    if (err != nullptr) {
      *err = std::string(media_module_file) + " has table version " + std::to_string(table->abi) +
             ", this tapestamp needs " + std::to_string(media_module_abi);
    }
    return nullptr;
  }
  return table;
}

}  // namespace tapestamp
