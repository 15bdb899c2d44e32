/*
 * Encodes bytes as lower-case, unpadded base32 and decodes it back, refusing any text that
 * encode_lower could not have produced.
 */
#include "base32.hpp"

#include <cstdint>

namespace vesk::base32 {
namespace {

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz234567";

int symbol_value(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

}  // namespace

std::string encode_lower(ByteView bytes) {
  std::string out;
  // One symbol per 5 bits, rounded up: 2 bytes are 16 bits and give (16 + 4) / 5 = 4 symbols.
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(buffer >> bits) & 0x1f]);
    }
  }
  // The leftover bits are filled with zeros on the right: the byte 0xff gives 31, then (0xff << 2)
  // & 0x1f = 28, so "74".
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 0x1f]);
  return out;
}

std::optional<Bytes> decode_lower(std::string_view text) {
  // Lengths 1, 3 and 6 modulo 8 cannot come from whole bytes.
  std::size_t rest = text.size() % 8;
  if (rest == 1 || rest == 3 || rest == 6) return std::nullopt;
  Bytes out;
  out.reserve(text.size() * 5 / 8);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value = symbol_value(c);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
    }
  }
  // The bits left after the last whole byte must be zero, so each byte string has exactly one
  // accepted encoding.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace vesk::base32
