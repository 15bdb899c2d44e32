#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/core/bytes.hpp"

namespace vesk {

// The compact binary encoding: unsigned numbers as LEB128 varints (shortest form, low
// seven bits first, the top bit set on every byte but the last), strings and list counts
// as a varint length before their content, and options as a 0x00 byte or 0x01 and the
// value.
class CompactWriter {
 public:
  void varint(std::uint64_t value);
  void string(std::string_view text);
  void optional_string(const std::optional<std::string_view>& text);
  // Only the count; the caller writes the elements after it.
  void sequence_length(std::size_t count) { varint(count); }

  const Bytes& bytes() const { return out_; }
  Bytes take() && { return std::move(out_); }

 private:
  Bytes out_;
};

}  // namespace vesk
