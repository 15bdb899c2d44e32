/*
 * Turns an incremental hasher into Digest values and writes digests and package ids as hex text,
 * either in full or shortened to 8 digits with an ellipsis. parse_package_id is the reverse of
 * format_package_id: it requires the exact "zpak:" prefix, valid hex, and exactly 32 decoded
 * bytes. It reports each failure through a PackageIdError whose factory fills only the field that
 * its kind's message reads.
 */
#include "package_format/model/digest.hpp"

#include <fmt/format.h>

#include "support/core/quote.hpp"

namespace vesk {
namespace {

// Matched case-sensitively with starts_with, so "ZPAK:" and "Zpak:" are BadPrefix.
constexpr std::string_view kPackageIdPrefix = "zpak:";

}  // namespace

Hasher::Hasher() = default;

void Hasher::update(ByteView data) {
  hasher_.update(data);
}

Digest Hasher::finish() const {
  return Digest{hasher_.finish()};
}

Digest hash_bytes(ByteView data) {
  Hasher h;
  h.update(data);
  return h.finish();
}

std::string digest_text(const Digest& digest) {
  return encode_hex(digest.bytes);
}

std::string digest_short(const Digest& digest) {
  // The first 8 hex digits are the first 4 digest bytes.
  return fmt::format("blake3:{}\u2026", digest_text(digest).substr(0, 8));
}

std::string format_package_id(const PackageId& id) {
  // Spells the prefix out instead of using kPackageIdPrefix; the two must stay equal for parsing
  // to accept printed ids.
  return fmt::format("zpak:{}", encode_hex(id.bytes));
}

std::string debug_package_id(const PackageId& id) {
  return fmt::format("PackageId(zpak:{}\u2026)", encode_hex(id.bytes).substr(0, 8));
}

PackageIdError PackageIdError::bad_prefix(std::string input) {
  PackageIdError e(Kind::BadPrefix);
  e.input_ = std::move(input);
  return e;
}

PackageIdError PackageIdError::hex(HexDecodeError error) {
  PackageIdError e(Kind::Hex);
  e.hex_ = error;
  return e;
}

PackageIdError PackageIdError::wrong_length(std::size_t decoded_len) {
  PackageIdError e(Kind::WrongLength);
  e.decoded_len_ = decoded_len;
  return e;
}

std::string PackageIdError::message() const {
  switch (kind_) {
    case Kind::BadPrefix:
      return fmt::format("expected `zpak:<hex>` form, got {}", quote_text(input_));
    case Kind::Hex:
      // hex_ is set only by the hex factory, so this branch relies on kind_ and the filled field
      // matching.
      return fmt::format("hex decode failed: {}", hex_->message());
    case Kind::WrongLength:
      return fmt::format("expected 32 bytes, got {}", decoded_len_);
  }
  return {};
}

std::string PackageIdError::debug() const {
  switch (kind_) {
    case Kind::BadPrefix:
      return fmt::format("BadPrefix({})", quote_text(input_));
    case Kind::Hex:
      return fmt::format("Hex({})", hex_->debug());
    case Kind::WrongLength:
      return fmt::format("WrongLength({})", decoded_len_);
  }
  return {};
}

std::expected<PackageId, PackageIdError> parse_package_id(std::string_view text) {
  if (!text.starts_with(kPackageIdPrefix)) {
    return std::unexpected(PackageIdError::bad_prefix(std::string(text)));
  }
  auto decoded = decode_hex(text.substr(kPackageIdPrefix.size()));
  if (!decoded) return std::unexpected(PackageIdError::hex(decoded.error()));
  // The length check comes after decoding, so "zpak:" alone decodes to zero bytes and is reported
  // as WrongLength(0).
  if (decoded->size() != 32) return std::unexpected(PackageIdError::wrong_length(decoded->size()));
  PackageId id;
  std::copy(decoded->begin(), decoded->end(), id.bytes.begin());
  return id;
}

}  // namespace vesk
