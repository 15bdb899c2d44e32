/*
 * Parses service requirement strings of the form `severity` or `severity@version`, such as
 * `required@2`. When there is no `@`, the version is 1. ServiceReqError records which part failed,
 * and it has a user message and a debug text form. The returned ServiceReq has an empty protocol,
 * which the caller fills in.
 */
#include "package_format/manifest/service_req.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>

#include "support/core/quote.hpp"

namespace vesk {
namespace {

// An unsigned decimal that fits in 32 bits, with at most one leading "+".
std::optional<std::uint32_t> parse_version(std::string_view text) {
  // Only one `+` is removed: `+7` gives 7, while `+`, `++1` and the empty text all give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The check runs after every digit, so the value stays far inside 64 bits before the next
    // multiply. `4294967296` is rejected, and `4294967295` is accepted.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string ServiceReqError::message() const {
  switch (kind) {
    case Kind::UnknownSeverity:
      return fmt::format("unknown severity {} (expected `required` or `optional`)",
                         quote_text(text));
    case Kind::BadVersion:
      return fmt::format("bad version in {}, expected integer after `@`", quote_text(text));
  }
  // Reached only if `kind` holds a value outside its enumerators.
  return {};
}

std::string ServiceReqError::debug() const {
  switch (kind) {
    case Kind::UnknownSeverity:
      return fmt::format("UnknownSeverity({})", quote_text(text));
    case Kind::BadVersion:
      return fmt::format("BadVersion({})", quote_text(text));
  }
  return {};
}

std::expected<ServiceReq, ServiceReqError> parse_service_req(std::string_view value) {
  std::string_view severity = value;
  std::uint32_t version = 1;
  // Splits at the first `@`, so in `required@1@2` the version text is `1@2`, which is rejected as
  // BadVersion.
  if (auto at = value.find('@'); at != std::string_view::npos) {
    severity = value.substr(0, at);
    auto parsed = parse_version(value.substr(at + 1));
    // BadVersion carries the whole input, while UnknownSeverity carries only the part before `@`.
    if (!parsed) {
      return std::unexpected(
          ServiceReqError{ServiceReqError::Kind::BadVersion, std::string(value)});
    }
    version = *parsed;
  }
  // The version is checked first, so `bogus@x` reports BadVersion and not UnknownSeverity.
  auto requirement = parse_spelling<ServiceRequirement>(severity);
  if (!requirement) {
    return std::unexpected(
        ServiceReqError{ServiceReqError::Kind::UnknownSeverity, std::string(severity)});
  }
  return ServiceReq{"", *requirement, version};
}

}  // namespace vesk
