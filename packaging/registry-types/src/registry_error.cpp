/*
 * Formats a RegistryError by its kind. Hex and Sign put a prefix before the stored text, TooLong
 * reports the stored length, and a kind not listed yields an empty string.
 */
#include "registry_types/registry_error.hpp"

#include <fmt/format.h>

namespace vesk {

std::string RegistryError::message() const {
  switch (kind) {
    case Kind::Hex:
      return fmt::format("hex decode: {}", text);
    case Kind::Sign:
      return fmt::format("sign: {}", text);
    case Kind::TooLong:
      return fmt::format("value of length {} does not fit the wire format's u32 length field",
                         length);
  }
  return {};
}

}  // namespace vesk
