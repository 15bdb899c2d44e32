#pragma once

#include <array>
#include <string_view>

#include "package_format/manifest/enum.hpp"
#include "support/toml/read.hpp"

namespace vesk {

// Reads an enumerated manifest value (a spelling, or a one-key table naming one) with
// the spellings and their order that the enumeration declares.
template <class E>
toml::ReadResult<E> read_manifest_enum(const toml::Value& value) {
  constexpr auto& spellings = EnumInfo<E>::spellings;
  std::array<std::string_view, spellings.size()> texts;
  for (std::size_t i = 0; i < spellings.size(); ++i) texts[i] = spellings[i].text;
  auto index = toml::read_spelling(value, texts);
  if (!index) return std::unexpected(std::move(index.error()));
  return spellings[*index].value;
}

}  // namespace vesk
