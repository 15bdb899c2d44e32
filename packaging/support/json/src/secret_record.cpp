/*
 * Extracts one string from a JSON document that encodes a single-field struct either as an object
 * holding `member` or as a one-element array. Other object members are skipped, duplicates and
 * absences are errors, and anything after the value is rejected. Type errors describe what was
 * found with `reveal` false, so the secret's content never reaches an error text.
 */
#include "support/json/secret_record.hpp"

#include <optional>

#include <fmt/format.h>

namespace vesk::json {
namespace {

// The offending value is consumed in order to describe it, so the reported position is just after
// that value.
std::unexpected<JsonError> wrong_type(Reader& reader, std::string_view expected) {
  auto found = reader.describe_value(/*reveal=*/false);
  if (!found) return std::unexpected(found.error());
  return std::unexpected(
      reader.error(fmt::format("invalid type: {}, expected {}", *found, expected)));
}

// Peeking first lets a non-string be reported as "invalid type: …" rather than the reader's plain
// "expected string".
JsonResult<std::string> read_secret_string(Reader& reader) {
  auto kind = reader.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::String) return wrong_type(reader, "a string");
  return reader.read_string();
}

JsonResult<std::string> read_object_form(Reader& reader, std::string_view member) {
  if (auto r = reader.begin_object(); !r) return std::unexpected(r.error());
  std::optional<std::string> secret;
  while (true) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    // Members other than `member` have their values skipped unread.
    if (**key != member) {
      if (auto r = reader.skip_value(); !r) return std::unexpected(r.error());
      continue;
    }
    // A second occurrence is rejected before its value is read, positioned just past its `:`.
    if (secret) return std::unexpected(reader.error(fmt::format("duplicate field `{}`", member)));
    auto value = read_secret_string(reader);
    if (!value) return value;
    secret = std::move(*value);
  }
  // The missing-field error is positioned just after the closing brace.
  if (!secret) return std::unexpected(reader.error(fmt::format("missing field `{}`", member)));
  return std::move(*secret);
}

JsonResult<std::string> read_array_form(Reader& reader, std::string_view record) {
  if (auto r = reader.begin_array(); !r) return std::unexpected(r.error());
  auto more = reader.next_element();
  if (!more) return std::unexpected(more.error());
  // "[]" fails here as invalid length 0.
  if (!*more) {
    return std::unexpected(
        reader.error(fmt::format("invalid length 0, expected struct {} with 1 element", record)));
  }
  auto value = read_secret_string(reader);
  if (!value) return value;
  more = reader.next_element();
  if (!more) return std::unexpected(more.error());
  // A second element counts as trailing characters, positioned at the start of that element.
  if (*more) return std::unexpected(reader.error("trailing characters"));
  return value;
}

}  // namespace

// One reader covers the whole document, and its top-level kind picks the object or array form.
JsonResult<std::string> read_secret_record(std::string_view document, std::string_view member,
                                           std::string_view record) {
  Reader reader(document);
  auto kind = reader.peek();
  if (!kind) return std::unexpected(kind.error());
  JsonResult<std::string> secret;
  if (*kind == Kind::Object) {
    secret = read_object_form(reader, member);
  } else if (*kind == Kind::Array) {
    secret = read_array_form(reader, record);
  } else {
    return wrong_type(reader, fmt::format("struct {}", record));
  }
  if (!secret) return secret;
  // After the record only whitespace may remain.
  if (auto r = reader.finish(); !r) return std::unexpected(r.error());
  return secret;
}

}  // namespace vesk::json
