#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk {

// A splash segment, written "path" or "path[start:end]"; end >= start always holds.
struct SplashSegment {
  std::string path;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> byte_range;

  friend bool operator==(const SplashSegment&, const SplashSegment&) = default;
};

struct SplashSegmentError {
  enum class Kind { Malformed, NotANumber, EndBeforeStart };
  Kind kind = Kind::Malformed;
  std::string text;  // Malformed: the whole segment; NotANumber: the failing bound

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const SplashSegmentError&, const SplashSegmentError&) = default;
};

std::expected<SplashSegment, SplashSegmentError> parse_splash_segment(std::string_view text);

// One bound: decimal, or hexadecimal after "0x"/"0X"; an optional "+", leading zeros
// allowed, the value at most 2^64 - 1.
std::optional<std::uint64_t> parse_splash_offset(std::string_view text);

// The encoder's form: the path alone, or "{path}[0x{start}:0x{end}]" in lowercase hex.
std::string splash_segment_text(const SplashSegment& segment);

}  // namespace vesk
