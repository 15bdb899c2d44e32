/*
 * Builds and reads tar header blocks. When writing, `regular_file_header` checks the name and
 * fills a zeroed block through `put_text` and `put_size`. `stamp_checksum` then runs last, because
 * the checksum covers every other byte. When reading, `read_number` picks base-256 or octal from
 * the top bit of a field's first byte, and `checksum_matches` compares the stored octal sum with
 * `header_checksum`. `header_path` joins prefix and name only for POSIX ustar headers.
 */
#include "support/tar/header.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "support/core/quote.hpp"

namespace vesk::tar {
namespace {

// Sizes below 8 GiB fit the eleven octal digits of the size field.
constexpr std::uint64_t kOctalSizeLimit = std::uint64_t{1} << 33;

// Copies at most `field.length` bytes and adds no terminator. The block starts zeroed, so a
// shorter text is followed by NULs, and a longer one is cut.
void put_text(Block& block, Field field, std::string_view text) {
  std::memcpy(block.data() + field.offset, text.data(), std::min(text.size(), field.length));
}

// The top bit of the first byte marks base-256. Value bytes go big-endian from the field's last
// byte backward and stop once the value is used up, leaving the zeroed bytes in front. For
// example, 2^33 leaves 0x02 followed by four zero bytes at the field's end.
void put_base256(Block& block, Field field, std::uint64_t value) {
  auto* out = block.data() + field.offset;
  out[0] = 0x80;
  for (std::size_t i = field.length - 1; i > 0 && value != 0; --i, value >>= 8) {
    out[i] = static_cast<std::uint8_t>(value & 0xff);
  }
}

void put_size(Block& block, std::uint64_t size) {
  // 2^33 - 1 = 8589934591 prints as eleven 7s, while 2^33 would need twelve digits and so goes to
  // base-256.
  if (size < kOctalSizeLimit) {
    put_text(block, kSize, fmt::format("{:011o}", size));
  } else {
    put_base256(block, kSize, size);
  }
}

// Drops trailing NULs so an error shows only the field's visible text.
std::string trimmed_text(ByteView field) {
  auto end = field.size();
  while (end > 0 && field[end - 1] == 0) --end;
  return std::string(as_text(field.first(end)));
}

// The first byte holds the 0x80 marker, 0x40 as a sign bit, and six value bits. The check before
// each shift rejects any value whose top eight bits would be lost.
std::expected<std::uint64_t, TarError> read_base256(ByteView field, std::string_view name) {
  auto out_of_range = [&] {
    return std::unexpected(TarError::number_out_of_range(std::string(name)));
  };
  if (field[0] & 0x40) return out_of_range();  // negative
  std::uint64_t value = field[0] & 0x3f;
  for (auto byte : field.subspan(1)) {
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 8)) return out_of_range();
    value = (value << 8) | byte;
  }
  return value;
}

// Accepts leading spaces, then octal digits, then only NULs or spaces. For example, " 0000644\0"
// gives 420, while an empty field or one with no digits is invalid.
std::expected<std::uint64_t, TarError> read_octal(ByteView field, std::string_view name) {
  auto invalid = [&] {
    return std::unexpected(TarError::invalid_number(std::string(name), trimmed_text(field)));
  };
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  const auto digits_start = i;
  std::uint64_t value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 3)) return invalid();
    value = (value << 3) | static_cast<std::uint64_t>(field[i] - '0');
  }
  if (i == digits_start) return invalid();
  for (; i < field.size(); ++i) {
    if (field[i] != 0 && field[i] != ' ') return invalid();
  }
  return value;
}

}  // namespace

std::uint32_t header_checksum(const Block& block) {
  // Every byte, then the checksum field's own bytes swapped for spaces: one plain sum the
  // compiler can vectorise, for the one header of every entry of an archive.
  std::uint32_t sum = 0;
  for (std::uint8_t byte : block) sum += byte;
  for (std::size_t i = 0; i < kChecksum.length; ++i) sum -= block[kChecksum.offset + i];
  return sum + static_cast<std::uint32_t>(kChecksum.length) * ' ';
}

bool checksum_matches(const Block& block) {
  // The stored sum must be octal, so a base-256 or garbled checksum field counts as a mismatch
  // rather than an invalid-number error.
  auto stored = read_octal(field_bytes(block, kChecksum), "chksum");
  return stored && *stored == header_checksum(block);
}

// ORs every byte with no early exit, so the loop has no branch.
bool is_zero_block(const Block& block) {
  std::uint8_t any = 0;
  for (std::uint8_t byte : block) any |= byte;
  return any == 0;
}

// Mode 0644 and mtime 0 are fixed. The magic "ustar " with version " " fails `is_posix_ustar`, so
// a reader ignores the prefix field of these headers.
Result<Block> regular_file_header(std::string_view name, std::uint64_t size) {
  if (name.size() > kMaxNameLength) {
    return fail(
        fmt::format("tar entry name {} is longer than {} bytes", quote_text(name), kMaxNameLength));
  }
  if (name.find('\0') != std::string_view::npos) {
    return fail(fmt::format("tar entry name {} contains a NUL byte", quote_text(name)));
  }
  Block block{};
  put_text(block, kName, name);
  put_text(block, kMode, "0000644");
  put_size(block, size);
  put_text(block, kMtime, "00000000000");
  put_text(block, kMagic, "ustar ");
  put_text(block, kVersion, " ");
  // Must come after every other field is set, since the sum covers all of them.
  stamp_checksum(block);
  return block;
}

std::expected<std::uint64_t, TarError> read_number(ByteView field, std::string_view name) {
  // An empty field falls through to `read_octal`, which reports it as not a number.
  if (!field.empty() && (field[0] & 0x80)) return read_base256(field, name);
  return read_octal(field, name);
}

// Returns the whole span when it holds no NUL.
ByteView until_nul(ByteView bytes) {
  return bytes.first(
      static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), 0) - bytes.begin()));
}

void stamp_checksum(Block& block) {
  put_text(block, kChecksum, fmt::format("{:07o}", header_checksum(block)));
}

bool is_posix_ustar(const Block& block) {
  auto magic = field_bytes(block, kMagic);
  // The GNU magic "ustar " differs in its sixth byte, so GNU headers are not POSIX here.
  return std::equal(magic.begin(), magic.end(), "ustar");  // "ustar" and a NUL
}

Bytes header_path(const Block& block) {
  const auto name = until_nul(field_bytes(block, kName));
  auto prefix = until_nul(field_bytes(block, kPrefix));
  Bytes path;
  // For example, prefix "a/b" and name "c" give "a/b/c", while an empty prefix adds no slash.
  if (is_posix_ustar(block) && !prefix.empty()) {
    path.assign(prefix.begin(), prefix.end());
    path.push_back('/');
  }
  path.insert(path.end(), name.begin(), name.end());
  return path;
}

}  // namespace vesk::tar
