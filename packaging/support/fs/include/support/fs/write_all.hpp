#pragma once

#include "support/core/bytes.hpp"
#include "support/core/error.hpp"

namespace vesk {

// Writes all of `bytes` to `fd`, continuing after short and interrupted writes. The error
// is the operating system's, or "failed to write whole buffer" when a write makes no
// progress; after an operating-system error errno still tells why.
Result<void> write_all(int fd, ByteView bytes);

}  // namespace vesk
