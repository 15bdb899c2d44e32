/*
 * Zeroes memory through sodium_memzero, which compilers do not optimize away.
 */
#include "support/crypto/secret_text.hpp"

#include <sodium.h>

namespace vesk {

void wipe(void* data, std::size_t size) {
  sodium_memzero(data, size);
}

}  // namespace vesk
