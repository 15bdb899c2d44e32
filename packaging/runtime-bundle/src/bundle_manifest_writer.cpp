/*
 * Writes a BundleManifest as TOML text by hand. Strings are quoted and escaped by toml_string, and
 * unsigned integers are checked against the signed 64-bit TOML limit. The text is built in one
 * pass: top-level keys first, then one [[files]] table per file. Any out-of-range integer abandons
 * the text and returns a ManifestParse error.
 */
#include <fmt/format.h>

#include <limits>

#include "runtime_bundle/bundle_manifest.hpp"

namespace vesk {
namespace {

// TOML integers are signed 64-bit.
constexpr std::uint64_t kMaxTomlInteger = std::numeric_limits<std::int64_t>::max();

// A TOML basic string; quotes, backslashes and control characters are escaped so the
// text reads back unchanged.
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

void add_text(std::string& out, std::string_view key, std::string_view value) {
  out += fmt::format("{} = {}\n", key, toml_string(value));
}

bool add_integer(std::string& out, std::string_view key, std::uint64_t value) {
  // A value such as 2^63 would not read back as a TOML integer, so nothing is written and the
  // caller fails.
  if (value > kMaxTomlInteger) return false;
  out += fmt::format("{} = {}\n", key, value);
  return true;
}

std::unexpected<BundleError> out_of_range() {
  return std::unexpected(
      BundleError::with(BundleError::Kind::ManifestParse, "out-of-range value for u64 type"));
}

}  // namespace

std::expected<std::string, BundleError> encode_bundle_manifest(const BundleManifest& manifest) {
  std::string out;
  add_text(out, "version", manifest.version);
  add_text(out, "arch", manifest.arch);
  add_text(out, "root_hash", manifest.root_hash);
  // Without files there are no tables to hold them, so the array stays inline.
  if (manifest.files.empty()) out += "files = []\n";
  if (!add_integer(out, "produced_at", manifest.produced_at)) return out_of_range();
  if (manifest.publisher_hex) add_text(out, "publisher_hex", *manifest.publisher_hex);
  if (manifest.signature_hex) add_text(out, "signature_hex", *manifest.signature_hex);
  // The tables must follow every top-level key, because in TOML a key written after a table header
  // belongs to that table; otherwise produced_at or the signing fields would land inside the last
  // file.
  for (const auto& file : manifest.files) {
    out += "\n[[files]]\n";
    add_text(out, "path", file.path);
    add_text(out, "hash", file.hash);
    if (!add_integer(out, "size", file.size)) return out_of_range();
  }
  return out;
}

}  // namespace vesk
