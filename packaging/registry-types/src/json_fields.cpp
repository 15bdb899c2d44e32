/*
 * Reads single JSON field values for the index and entry readers. Each reader peeks at the kind
 * first, and a mismatch goes through invalid_type, which consumes the value and reports what it
 * found. Integers must be non-negative and not written as floats, u32 values are also
 * range-checked, and an Arch is accepted either as its plain name or as an object with a single
 * member named for the variant whose value is null. Every error is produced by reader.error.
 */
#include "json_fields.hpp"

#include <limits>

#include <fmt/format.h>

#include "support/core/quote.hpp"

namespace vesk::registry_json {
namespace {

using json::JsonResult;
using json::Kind;
using json::Reader;

// The name comes from a registry's file, which others write to.
std::unexpected<json::JsonError> unknown_arch(Reader& reader, std::string_view name) {
  // The message names the two accepted spellings. The offending name is passed through shown_value
  // before it is embedded.
  return std::unexpected(reader.error(
      fmt::format("unknown variant `{}`, expected `x86_64` or `aarch64`", shown_value(name))));
}

// Only names that arch_from_name accepts pass, so "x86_64" is read while "amd64" or "X86_64" fail
// here.
JsonResult<Arch> arch_named(Reader& reader, std::string_view name) {
  auto arch = arch_from_name(name);
  if (!arch) return unknown_arch(reader, name);
  return *arch;
}

// {"x86_64": null}: one member named for the variant, whose value is null.
JsonResult<Arch> read_tagged_arch(Reader& reader) {
  // The object must hold exactly one key, and the name is checked before its value. So {} fails
  // with "expected value", {"x86_64": 1} fails as "expected unit variant", and a second key after
  // the null fails with "expected value".
  if (auto r = reader.begin_object(); !r) return std::unexpected(r.error());
  auto key = reader.next_key();
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::unexpected(reader.error("expected value"));
  auto arch = arch_named(reader, **key);
  if (!arch) return arch;
  auto kind = reader.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Null) return invalid_type(reader, "unit variant");
  if (auto r = reader.read_null(); !r) return std::unexpected(r.error());
  auto more = reader.next_key();
  if (!more) return std::unexpected(more.error());
  if (*more) return std::unexpected(reader.error("expected value"));
  return arch;
}

// Returns the number only if it is a non-negative integer, and `expected` names the target type in
// the messages. For example, 1.5 gives "invalid type: floating point `1.5`, expected u64", and -3
// gives "invalid value: integer `-3`, expected u64".
JsonResult<json::Number> read_integer(Reader& reader, std::string_view expected) {
  auto kind = reader.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Number) return invalid_type(reader, expected);
  auto number = reader.read_number();
  if (!number) return number;
  if (number->type == json::Number::Type::Float) {
    return std::unexpected(reader.error(fmt::format(
        "invalid type: floating point `{}`, expected {}", shown_value(number->text), expected)));
  }
  if (number->type == json::Number::Type::Negative) {
    return std::unexpected(reader.error(fmt::format("invalid value: integer `{}`, expected {}",
                                                    shown_value(number->text), expected)));
  }
  return number;
}

}  // namespace

std::unexpected<json::JsonError> invalid_type(Reader& reader, std::string_view expected) {
  // describe_value runs before the error is built, which is where the value gets consumed and
  // described.
  auto found = reader.describe_value();
  if (!found) return std::unexpected(found.error());
  return std::unexpected(
      reader.error(fmt::format("invalid type: {}, expected {}", *found, expected)));
}

JsonResult<std::string> read_string(Reader& reader) {
  auto kind = reader.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::String) return invalid_type(reader, "a string");
  return reader.read_string();
}

// A null yields an empty optional. Any other kind must be a string, so 5 is refused as "expected a
// string".
JsonResult<std::optional<std::string>> read_optional_string(Reader& reader) {
  auto kind = reader.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::Null) {
    if (auto r = reader.read_null(); !r) return std::unexpected(r.error());
    return std::optional<std::string>{};
  }
  auto text = read_string(reader);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>{std::move(*text)};
}

JsonResult<std::uint64_t> read_u64(Reader& reader) {
  auto number = read_integer(reader, "u64");
  if (!number) return std::unexpected(number.error());
  return number->unsigned_value;
}

JsonResult<std::uint32_t> read_u32(Reader& reader) {
  auto number = read_integer(reader, "u32");
  if (!number) return std::unexpected(number.error());
  // 4294967295 is the largest value accepted, so 4294967296 fails with "expected u32".
  if (number->unsigned_value > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(reader.error(
        fmt::format("invalid value: integer `{}`, expected u32", shown_value(number->text))));
  }
  return static_cast<std::uint32_t>(number->unsigned_value);
}

// Other kinds, such as a number or an array, are refused as "expected enum Arch".
JsonResult<Arch> read_arch(Reader& reader) {
  auto kind = reader.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::String) {
    auto name = reader.read_string();
    if (!name) return std::unexpected(name.error());
    return arch_named(reader, *name);
  }
  if (*kind == Kind::Object) return read_tagged_arch(reader);
  return invalid_type(reader, "enum Arch");
}

}  // namespace vesk::registry_json
