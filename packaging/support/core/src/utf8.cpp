/*
 * Decodes, checks, repairs, encodes and counts UTF-8 held in string views. decode_utf8_at reads
 * one well-formed sequence, taking its size from sequence_length and refusing bad second bytes
 * through second_byte_ok. invalid_utf8_run measures how far a refused sequence reaches; utf8_error
 * reports that span, and lossy_utf8 replaces it with one U+FFFD. is_valid_utf8 puts an eight-byte
 * ASCII pass in front of the same decoder.
 */
#include "support/core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vesk {
namespace {

// Allowed range of the second byte for each lead byte, so overlong forms,
// surrogates and values above U+10FFFF are refused.
bool second_byte_ok(unsigned char lead, unsigned char b) {
  switch (lead) {
    case 0xE0:
      return b >= 0xA0 && b <= 0xBF;
    case 0xED:
      return b >= 0x80 && b <= 0x9F;
    case 0xF0:
      return b >= 0x90 && b <= 0xBF;
    case 0xF4:
      return b >= 0x80 && b <= 0x8F;
    default:
      return is_utf8_continuation(b);
  }
}

// Zero marks bytes that cannot start a sequence: continuation bytes, 0xC0 and 0xC1, and 0xF5
// upward.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::optional<Utf8Step> decode_utf8_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t len = sequence_length(lead);
  // The length is checked before any later byte is read, so a sequence cut off by the end of the
  // text is refused.
  if (len == 0 || pos + len > text.size()) return std::nullopt;
  if (len == 1) return Utf8Step{lead, 1};
  auto second = static_cast<unsigned char>(text[pos + 1]);
  if (!second_byte_ok(lead, second)) return std::nullopt;
  // This keeps the payload bits of the lead byte. For C3 A9, 0xC3 & 0x1F gives 3, and (3 << 6) |
  // 0x29 gives 0xE9.
  char32_t cp = lead & (0xFF >> (len + 1));
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(text[pos + i]);
    if (!is_utf8_continuation(b)) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  return Utf8Step{cp, len};
}

// Expects pos inside the text. The result is 1 when the lead cannot start a sequence or the second
// byte is out of range; otherwise it is the lead plus its continuation bytes. E2 82 'z' gives 2,
// and ED A0 80 gives 1.
std::size_t invalid_utf8_run(std::string_view text, std::size_t pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t len = sequence_length(lead);
  if (len <= 1) return 1;
  std::size_t run = 1;
  if (pos + 1 < text.size() && second_byte_ok(lead, static_cast<unsigned char>(text[pos + 1]))) {
    run = 2;
    while (run < len && pos + run < text.size() && is_utf8_continuation(text[pos + run])) {
      ++run;
    }
  }
  return run;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Names and paths are mostly ASCII: eight bytes at a time while no high bit is set.
    for (std::uint64_t word; pos + 8 <= text.size(); pos += 8) {
      std::memcpy(&word, text.data() + pos, 8);
      // A nonzero result means some byte has its high bit set, and the byte-by-byte path below
      // finds which one.
      if ((word & 0x8080808080808080u) != 0) break;
    }
    if (pos == text.size()) break;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    auto step = decode_utf8_at(text, pos);
    if (!step) return false;
    pos += step->length;
  }
  return true;
}

std::optional<std::string> utf8_error(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto step = decode_utf8_at(text, pos);
    if (step) {
      pos += step->length;
      continue;
    }
    std::size_t run = invalid_utf8_run(text, pos);
    std::size_t expected = sequence_length(static_cast<unsigned char>(text[pos]));
    // A run cut short only by the end of the text counts as incomplete: E2 82 at the end is a run
    // of 2 out of 3.
    if (expected >= 2 && pos + run == text.size() && run < expected) {
      return "incomplete utf-8 byte sequence from index " + std::to_string(pos);
    }
    return "invalid utf-8 sequence of " + std::to_string(run) + " bytes from index " +
           std::to_string(pos);
  }
  return std::nullopt;
}

std::string lossy_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (auto step = decode_utf8_at(text, pos)) {
      out.append(text.substr(pos, step->length));
      pos += step->length;
    } else {
      // One U+FFFD stands for a whole invalid run, so a, E2 82, z, FF becomes a, U+FFFD, z,
      // U+FFFD.
      out.append("\xEF\xBF\xBD");
      pos += invalid_utf8_run(text, pos);
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto step = decode_utf8_at(text, pos);
    // Each undecodable byte counts as one, so "a", é and a four-byte character give 3.
    pos += step ? step->length : 1;
    ++count;
  }
  return count;
}

}  // namespace vesk
