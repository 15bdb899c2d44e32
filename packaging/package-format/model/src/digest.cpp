#include "package_format/model/digest.hpp"

#include <fmt/format.h>

#include "support/core/quote.hpp"

namespace vesk {
namespace {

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
  return fmt::format("blake3:{}\u2026", digest_text(digest).substr(0, 8));
}

std::string format_package_id(const PackageId& id) {
  return fmt::format("zpak:{}", encode_hex(id.bytes));
}

std::string debug_package_id(const PackageId& id) {
  return fmt::format("PackageId(zpak:{}\u2026)", encode_hex(id.bytes).substr(0, 8));
}

std::string PackageIdError::message() const {
  switch (kind) {
    case Kind::BadPrefix:
      return fmt::format("expected `zpak:<hex>` form, got {}", quote_text(input));
    case Kind::Hex:
      return fmt::format("hex decode failed: {}", hex.message());
    case Kind::WrongLength:
      return fmt::format("expected 32 bytes, got {}", decoded_len);
  }
  return {};
}

std::string PackageIdError::debug() const {
  switch (kind) {
    case Kind::BadPrefix:
      return fmt::format("BadPrefix({})", quote_text(input));
    case Kind::Hex:
      return fmt::format("Hex({})", hex.debug());
    case Kind::WrongLength:
      return fmt::format("WrongLength({})", decoded_len);
  }
  return {};
}

std::expected<PackageId, PackageIdError> parse_package_id(std::string_view text) {
  if (!text.starts_with(kPackageIdPrefix)) {
    PackageIdError e;
    e.input = std::string(text);
    return std::unexpected(e);
  }
  auto decoded = decode_hex(text.substr(kPackageIdPrefix.size()));
  if (!decoded) {
    PackageIdError e;
    e.kind = PackageIdError::Kind::Hex;
    e.hex = decoded.error();
    return std::unexpected(e);
  }
  if (decoded->size() != 32) {
    PackageIdError e;
    e.kind = PackageIdError::Kind::WrongLength;
    e.decoded_len = decoded->size();
    return std::unexpected(e);
  }
  PackageId id;
  std::copy(decoded->begin(), decoded->end(), id.bytes.begin());
  return id;
}

}  // namespace vesk
