/*
 * Parses a semantic version of the form MAJOR.MINOR.PATCH, with an optional '-' pre-release part
 * and '+' build part, and turns a refusal into an English message. parse_semver builds a one-shot
 * Parser, and run moves a single cursor left to right through number, dot and identifiers. Each
 * helper returns false once fail has stored the kind, the part being read and the code point under
 * the cursor in error_, so run only passes error_ on. SemverError::message then names that part
 * through part_name.
 */
#include "support/core/semver.hpp"

#include <fmt/format.h>

#include <limits>

#include "support/core/quote.hpp"
#include "support/core/utf8.hpp"

namespace vesk {
namespace {

using Kind = SemverError::Kind;
using Part = SemverError::Part;

// The final return only serves enum values outside the listed parts.
std::string_view part_name(Part part) {
  switch (part) {
    case Part::Major:
      return "major version number";
    case Part::Minor:
      return "minor version number";
    case Part::Patch:
      return "patch version number";
    case Part::PreRelease:
      return "pre-release identifier";
    case Part::Build:
      return "build metadata";
  }
  return {};
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<SemverVersion, SemverError> run() {
    // Empty text fails before any part is read; the tests show that the default SemverError reads
    // as the empty-string message.
    if (text_.empty()) return std::unexpected(SemverError{});
    SemverVersion version;
    if (!number(Part::Major, version.major) || !dot(Part::Major) ||
        !number(Part::Minor, version.minor) || !dot(Part::Minor) ||
        !number(Part::Patch, version.patch)) {
      return std::unexpected(error_);
    }
    // Trailing text is reported after the last part that was read, which is the patch, pre-release
    // or build part.
    Part last = Part::Patch;
    if (peek('-')) {
      ++pos_;
      if (!identifiers(Part::PreRelease, version.pre_release)) return std::unexpected(error_);
      last = Part::PreRelease;
    }
    if (peek('+')) {
      ++pos_;
      if (!identifiers(Part::Build, version.build)) return std::unexpected(error_);
      last = Part::Build;
    }
    if (!at_end()) {
      fail(Kind::UnexpectedCharAfter, last);
      return std::unexpected(error_);
    }
    return version;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  bool peek(char c) const { return !at_end() && text_[pos_] == c; }

  // Records the failure with the character at the current position, if any.
  bool fail(Kind kind, Part part) {
    // At the end of input the character stays 0, and a byte that does not start valid UTF-8 is
    // shown as U+FFFD.
    char32_t c = 0;
    if (!at_end()) {
      auto step = decode_utf8_at(text_, pos_);
      c = step ? step->code_point : U'\uFFFD';
    }
    error_ = SemverError{kind, part, c};
    return false;
  }

  bool number(Part part, std::uint64_t& value) {
    if (at_end()) return fail(Kind::UnexpectedEnd, part);
    if (!is_digit(text_[pos_])) return fail(Kind::UnexpectedChar, part);
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    bool leading_zero = text_[pos_] == '0';
    value = 0;
    // A leading zero is refused on the second digit, so "0" passes but "01" and "00" fail.
    for (std::size_t digits = 0; !at_end() && is_digit(text_[pos_]); ++digits, ++pos_) {
      if (digits == 1 && leading_zero) return fail(Kind::LeadingZero, part);
      auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // The bound is checked before multiplying, so the value never wraps. With value
      // 1844674407370955161, digit 5 gives the maximum, while digit 6 lowers the bound to
      // 1844674407370955160 and fails.
      if (value > (kMax - digit) / 10) return fail(Kind::Overflow, part);
      value = value * 10 + digit;
    }
    return true;
  }

  // The part named is the number before the dot, so "1.0" ends "while parsing" the minor number.
  bool dot(Part after) {
    if (at_end()) return fail(Kind::UnexpectedEnd, after);
    if (text_[pos_] != '.') return fail(Kind::UnexpectedCharAfter, after);
    ++pos_;
    return true;
  }

  // Dot-separated identifiers; numeric pre-release identifiers have no leading zero.
  bool identifiers(Part part, std::string& out) {
    std::size_t start = pos_;
    while (true) {
      std::size_t segment = pos_;
      bool numeric = true;
      while (!at_end() && is_identifier_char(text_[pos_])) {
        numeric = numeric && is_digit(text_[pos_]);
        ++pos_;
      }
      std::size_t length = pos_ - segment;
      if (length == 0) return fail(Kind::EmptySegment, part);
      // Only purely numeric pre-release segments are checked, so "0x" passes and build metadata
      // keeps zeros such as "007"; numeric segments have no size limit.
      if (part == Part::PreRelease && numeric && length > 1 && text_[segment] == '0') {
        return fail(Kind::LeadingZero, part);
      }
      // Scanning stops at the first character that is neither an identifier character nor a dot,
      // and run decides what that character means.
      if (!peek('.')) break;
      ++pos_;
    }
    out = std::string(text_.substr(start, pos_ - start));
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  SemverError error_;
};

}  // namespace

std::string SemverError::message() const {
  switch (kind) {
    case Kind::Empty:
      return "empty string, expected a semver version";
    case Kind::UnexpectedEnd:
      return fmt::format("unexpected end of input while parsing {}", part_name(part));
    case Kind::UnexpectedChar:
      return fmt::format("unexpected character {} while parsing {}", quote_char(c),
                         part_name(part));
    case Kind::UnexpectedCharAfter:
      return fmt::format("unexpected character {} after {}", quote_char(c), part_name(part));
    case Kind::LeadingZero:
      return fmt::format("invalid leading zero in {}", part_name(part));
    case Kind::Overflow:
      return fmt::format("value of {} exceeds u64::MAX", part_name(part));
    case Kind::EmptySegment:
      return fmt::format("empty identifier segment in {}", part_name(part));
  }
  return {};
}

std::expected<SemverVersion, SemverError> parse_semver(std::string_view text) {
  return Parser(text).run();
}

}  // namespace vesk
