#pragma once

// Scalar literals of the TOML reader: the text of one integer, float, boolean or
// date-time token turned into its value. Internal to the reader.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "support/toml/value.hpp"

namespace vesk::toml::literal {

using Scalar = std::variant<std::int64_t, double, bool, DateTime>;

// Whether `c` can be part of a bare scalar token (numbers, booleans, date-times).
bool is_token_char(char c);

// Whether the token so far is a full date, so that a following " hh:" continues it.
bool is_full_date(std::string_view token);

// The value of one token, or the reason it is none.
std::expected<Scalar, std::string> parse_scalar(std::string_view token);

std::expected<std::int64_t, std::string> parse_integer(std::string_view token);
std::expected<double, std::string> parse_float(std::string_view token);
std::expected<DateTime, std::string> parse_datetime(std::string_view token);

}  // namespace vesk::toml::literal
