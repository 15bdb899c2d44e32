#pragma once

#include <cstdint>
#include <string>

namespace vesk {

// Why a registry record could not be encoded for signing or signed.
struct RegistryError {
  enum class Kind { Hex, Sign, TooLong };
  Kind kind = Kind::Hex;
  std::string text;          // Hex, Sign: the inner failure's text
  std::uint64_t length = 0;  // TooLong: the length that does not fit

  std::string message() const;

  friend bool operator==(const RegistryError&, const RegistryError&) = default;
};

}  // namespace vesk
