#include "registry_types/compact_writer.hpp"

namespace vesk {

void CompactWriter::varint(std::uint64_t value) {
  while (value >= 0x80) {
    out_.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out_.push_back(static_cast<std::uint8_t>(value));
}

void CompactWriter::string(std::string_view text) {
  varint(text.size());
  auto bytes = as_bytes(text);
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void CompactWriter::optional_string(const std::optional<std::string_view>& text) {
  if (!text) {
    out_.push_back(0x00);
    return;
  }
  out_.push_back(0x01);
  string(*text);
}

}  // namespace vesk
