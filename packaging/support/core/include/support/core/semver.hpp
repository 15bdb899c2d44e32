#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vesk {

// A Semantic Versioning 2.0.0 version.
struct SemverVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the "-"; empty when there is none
  std::string build;        // without the "+"; empty when there is none

  friend bool operator==(const SemverVersion&, const SemverVersion&) = default;
};

struct SemverError {
  enum class Kind {
    Empty,                // the empty text
    UnexpectedEnd,        // the text ends while `part` is read
    UnexpectedChar,       // `c` where a number of `part` is expected
    UnexpectedCharAfter,  // `c` cannot follow `part`
    LeadingZero,          // a number (or numeric pre-release identifier) of `part` starts with 0
    Overflow,             // a number of `part` exceeds 18446744073709551615
    EmptySegment,         // an empty identifier of `part`
  };
  enum class Part { Major, Minor, Patch, PreRelease, Build };

  Kind kind = Kind::Empty;
  Part part = Part::Major;
  char32_t c = 0;

  std::string message() const;

  friend bool operator==(const SemverError&, const SemverError&) = default;
};

// The whole text as one version: no white space, prefix or trailing text.
std::expected<SemverVersion, SemverError> parse_semver(std::string_view text);

}  // namespace vesk
