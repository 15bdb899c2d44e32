/*
 * Appends values to a growing byte buffer. Unsigned integers are written as LEB128. A string is
 * its byte length as a varint followed by its raw bytes. An optional string is a 0x00 flag byte,
 * or 0x01 followed by the string.
 */
#include "registry_types/compact_writer.hpp"

#include "support/core/leb128.hpp"

namespace vesk {

void CompactWriter::varint(std::uint64_t value) {
  leb128::append(out_, value);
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
