#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/core/bytes.hpp"

namespace vesk::base32 {

// RFC 4648 base32, most significant bit first, lower case, no "=" padding.
std::string encode_lower(ByteView bytes);

// The inverse of `encode_lower`: lower-case letters and digits 2-7 only, no
// padding, and the unused bits of the last character must be zero.
std::optional<Bytes> decode_lower(std::string_view text);

}  // namespace vesk::base32
