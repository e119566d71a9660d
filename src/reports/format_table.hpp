// The tables of output formats the reports choose from by name.
#ifndef TAPESTAMP_REPORTS_FORMAT_TABLE_HPP_
#define TAPESTAMP_REPORTS_FORMAT_TABLE_HPP_

#include <cstddef>
#include <cstring>

namespace tapestamp {

// Index of the entry of `table` (`count` entries, each with a `name`) called `name`, or -1.
template <typename format>
int format_index(const format* table, std::size_t count, const char* name) {
  for (std::size_t i = 0; i < count; ++i) {
    if (std::strcmp(name, table[i].name) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace tapestamp

#endif  // TAPESTAMP_REPORTS_FORMAT_TABLE_HPP_
