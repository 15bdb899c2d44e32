/*
 * Resolves the bundle's production time as whole seconds since the Unix epoch. SOURCE_DATE_EPOCH
 * is used when it is set, and it must be valid UTF-8 and an unsigned decimal number. When it is
 * unset, the system clock is used.
 */
#include "runtime_bundle/build/produced_at.hpp"

#include <charconv>
#include <chrono>

#include "support/core/utf8.hpp"

namespace vesk {
namespace {

std::uint64_t seconds_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 gives 0 rather than wrapping to a huge unsigned value.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Accepts one optional leading '+' and then only ASCII digits, so "+", "-5", " 5" and "1e3" give
// none; from_chars still rejects a value above 2^64-1 as out of range.
std::optional<std::uint64_t> parse_timestamp(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<std::uint64_t, BundleError> resolve_produced_at(const Environment& env) {
  auto text = env.variable("SOURCE_DATE_EPOCH");
  if (!text) return seconds_now();
  if (is_valid_utf8(*text)) {
    if (auto value = parse_timestamp(*text)) return *value;
  }
  // A set but unusable value fails rather than falling back to the clock.
  return std::unexpected(
      BundleError::with(BundleError::Kind::BadSourceDateEpoch, lossy_utf8(*text)));
}

}  // namespace vesk
