#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "support/toml/error.hpp"
#include "support/toml/value.hpp"

namespace vesk::toml {

// Containers nested deeper than this (tables, arrays, key parts together) are refused,
// so no input can exhaust the stack of the reader or of its users.
inline constexpr std::size_t kMaxDepth = 100;

// Parses a whole TOML 1.0 document into its root table (origin Root, span (0, 0)).
// One leading UTF-8 byte-order mark is skipped; every span still counts it. Keys and
// tables given twice are refused with "duplicate key `k` in document root",
// "duplicate key `k` in table `a.b`" (inside an inline table "duplicate key `k`"), and a
// dotted key through a value that is no table with
// "dotted key `a.b` attempted to extend non-table type (integer)". Every error carries
// the whole text as `raw` and the span of the offending text.
std::expected<Value, TomlError> parse(std::string_view text);

}  // namespace vesk::toml
