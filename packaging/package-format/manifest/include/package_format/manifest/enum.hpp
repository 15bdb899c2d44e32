#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk {

// One variant of a manifest enumeration: its value, the name its diagnostic form
// prints and the one spelling the encoder writes.
template <class E>
struct EnumVariant {
  E value;
  std::string_view name;
  std::string_view text;
};

// One accepted spelling of a manifest enumeration (aliases included).
template <class E>
struct EnumSpelling {
  std::string_view text;
  E value;
};

// Specialised next to each enumeration with two arrays:
//   variants  - every variant in declaration order,
//   spellings - every accepted spelling, in the order the unknown-variant message lists them.
template <class E>
struct EnumInfo;

template <class E>
constexpr std::string_view variant_name(E value) {
  for (const auto& v : EnumInfo<E>::variants) {
    if (v.value == value) return v.name;
  }
  return {};
}

template <class E>
constexpr std::string_view text_form(E value) {
  for (const auto& v : EnumInfo<E>::variants) {
    if (v.value == value) return v.text;
  }
  return {};
}

// The variant a spelling names, compared byte for byte (case-sensitive, no trimming).
template <class E>
constexpr std::optional<E> parse_spelling(std::string_view text) {
  for (const auto& s : EnumInfo<E>::spellings) {
    if (s.text == text) return s.value;
  }
  return std::nullopt;
}

// The "expected" part of an unknown-variant message: one spelling alone, two joined
// by " or ", three or more after "one of " separated by ", "; each in backquotes.
std::string expected_spellings_text(std::span<const std::string_view> spellings);

template <class E>
std::string expected_spellings() {
  constexpr auto count = EnumInfo<E>::spellings.size();
  std::string_view texts[count];
  for (std::size_t i = 0; i < count; ++i) texts[i] = EnumInfo<E>::spellings[i].text;
  return expected_spellings_text(texts);
}

}  // namespace vesk
