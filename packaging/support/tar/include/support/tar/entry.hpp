#pragma once

#include <cstdint>
#include <string>

#include "support/core/bytes.hpp"

namespace vesk::tar {

// One entry of an archive, as the walk yields it.
struct Entry {
  Bytes path;              // the full path: from a long-name or pax record, else the header
  std::uint64_t size = 0;  // body length in bytes; 0 for a type that holds no data
  std::uint8_t type = 0;   // the header's type flag: NUL or '0' regular file, '5' directory, ...

  // The path as text, bytes that are not valid UTF-8 replaced by U+FFFD.
  std::string path_text() const;

  friend bool operator==(const Entry&, const Entry&) = default;
};

}  // namespace vesk::tar
