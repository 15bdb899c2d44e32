#pragma once

#include <span>

#include "support/core/bytes.hpp"
#include "support/crypto/blake3_hasher.hpp"

namespace vesk {

// The unkeyed BLAKE3 of each input, as `blake3_of` gives it, for many inputs of a few
// kilobytes at once. One input that size keeps few of the SIMD lanes busy: its chunks go
// through them together, but the parents of its tree, one after the other, go through one.
// Here the chunks with the same place in their inputs share the lanes, and so do the
// parents of the same level of every tree, so that many small inputs hash about as fast as
// one large one. `out` holds a digest for each input.
void blake3_each(std::span<const ByteView> inputs, std::span<Blake3Hash> out);

}  // namespace vesk
