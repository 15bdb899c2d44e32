#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk::quic {

// The length of the connection ids the endpoint hands out.
inline constexpr std::size_t kConnectionIdLength = 18;

// A connection id as a map key.
inline std::string cid_key(const std::uint8_t* data, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

}  // namespace vesk::quic
