#pragma once

#include <cstddef>

namespace vesk {

// The unit in which files are read, hashed and written when they are streamed: large
// enough that a read or write of it costs little beside moving its bytes, and that small
// files and tar headers come many to one read; small enough that a buffer of it per thread
// stays in the CPU's cache between the read and the hashing.
inline constexpr std::size_t kIoBlock = 256 * 1024;

}  // namespace vesk
