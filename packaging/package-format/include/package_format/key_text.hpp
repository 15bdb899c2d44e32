#pragma once

// Older name of the key text parsers; they live in keys.hpp.
#include "package_format/keys.hpp"

namespace vesk {

using PublicKeyBytes = PublicKey;
using SignatureBytes = Signature;

}  // namespace vesk
