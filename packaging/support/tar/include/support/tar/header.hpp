#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "support/core/bytes.hpp"
#include "support/core/error.hpp"
#include "support/tar/error.hpp"

namespace vesk::tar {

// A tar archive is a sequence of 512-byte blocks: each entry a header block, then its
// body padded with zero bytes to a block boundary; two zero blocks end the archive.
inline constexpr std::size_t kBlockSize = 512;
using Block = std::array<std::uint8_t, kBlockSize>;

// Where the header fields lie (offset, length).
struct Field {
  std::size_t offset;
  std::size_t length;
};
inline constexpr Field kName{0, 100};
inline constexpr Field kMode{100, 8};
inline constexpr Field kUid{108, 8};
inline constexpr Field kGid{116, 8};
inline constexpr Field kSize{124, 12};
inline constexpr Field kMtime{136, 12};
inline constexpr Field kChecksum{148, 8};
inline constexpr Field kTypeflag{156, 1};
inline constexpr Field kLinkname{157, 100};
inline constexpr Field kMagic{257, 6};
inline constexpr Field kVersion{263, 2};
inline constexpr Field kPrefix{345, 155};  // ustar only; GNU headers keep other data here

// Type flags that the reader treats as records for the entry after them.
inline constexpr std::uint8_t kGnuLongName = 'L';
inline constexpr std::uint8_t kGnuLongLinkName = 'K';
inline constexpr std::uint8_t kPaxExtended = 'x';
inline constexpr std::uint8_t kSolarisPaxExtended = 'X';  // read as 'x' by every tar reader
inline constexpr std::uint8_t kPaxGlobal = 'g';

inline constexpr std::size_t kMaxNameLength = 100;

inline ByteView field_bytes(const Block& block, Field field) {
  return ByteView(block).subspan(field.offset, field.length);
}

// Zero bytes that follow a body of `size` bytes up to the next block boundary.
inline std::size_t padding_after(std::uint64_t size) {
  return static_cast<std::size_t>((kBlockSize - size % kBlockSize) % kBlockSize);
}

// The unsigned sum of the block's bytes, the checksum field counted as eight spaces.
std::uint32_t header_checksum(const Block& block);

// Writes the block's checksum into its checksum field, in octal, as the writer does.
void stamp_checksum(Block& block);

// Whether the checksum field holds the block's checksum in octal.
bool checksum_matches(const Block& block);

bool is_zero_block(const Block& block);

// The header block of a regular file `name` whose body is `size` bytes long, with the
// fixed values that make archives reproducible: mode 0644, time 0, no owner, GNU magic.
// Sizes from 2^33 on are written in GNU base-256. The name must fit the 100-byte field
// and hold no NUL byte.
Result<Block> regular_file_header(std::string_view name, std::uint64_t size);

// The value of the numeric field `name`: octal digits after optional leading spaces,
// ended by NUL or space bytes, or GNU base-256 (first byte with its high bit set).
std::expected<std::uint64_t, TarError> read_number(ByteView field, std::string_view name);

// The bytes before the first NUL: a text field, or a long-name record's body.
ByteView until_nul(ByteView bytes);

// Whether the header is POSIX ustar (magic "ustar" and a NUL), whose prefix field is part
// of the path.
bool is_posix_ustar(const Block& block);

// The path the header itself names: the name field up to its first NUL, after the
// prefix field and a '/' when the header is POSIX ustar and the prefix is not empty.
Bytes header_path(const Block& block);

}  // namespace vesk::tar
