/*
 * Reads the `[entrypoint]`, `[providers]` and `[cli]` tables into their structs. Each reader is a
 * toml::Record field list that maps TOML keys to struct members. A field given no reader function
 * uses the default reader for the member's type. Splash segments are read as strings and then
 * parsed one by one.
 */
#include "package_format/manifest/enum_read.hpp"
#include "package_format/manifest/tables.hpp"
#include "support/toml/record.hpp"

namespace vesk {
namespace {

using toml::field;
using toml::Record;

// A segment text's own failure is placed by the enclosing array: at the whole list.
ReadResult<SplashSegment> read_splash_segment(const toml::Value& value) {
  // A non-string element fails with read_string's own error, which is already placed.
  auto text = toml::read_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  auto segment = parse_splash_segment(*text);
  if (!segment) return std::unexpected(toml::unplaced(segment.error().message()));
  return *segment;
}

}  // namespace

// Reads the value as a list and applies read_splash_segment to each element.
ReadResult<std::vector<SplashSegment>> read_splash_segments(const toml::Value& value) {
  return toml::read_list(value, read_splash_segment);
}

ReadResult<Entrypoint> read_entrypoint_table(const toml::Value& value) {
  // No field is marked required at this level. The hyphenated keys here are the same ones
  // encode_manifest writes.
  return Record<Entrypoint>(
             "Entrypoint",
             {
                 field("bin", &Entrypoint::bin, toml::read_path),
                 field("type", &Entrypoint::type, read_manifest_enum<EntryType>),
                 field("gui-bin", &Entrypoint::gui_bin, toml::read_path),
                 field("cli-bin", &Entrypoint::cli_bin, toml::read_path),
                 field("splash-segments", &Entrypoint::splash_segments, read_splash_segments),
                 field("splash-budget", &Entrypoint::splash_budget_ms).default_(100),
             })
      .read(value);
}

ReadResult<Providers> read_providers_table(const toml::Value& value) {
  return Record<Providers>(
             "Providers",
             {
                 field("mime", &Providers::mime),
                 field("ext", &Providers::ext),
                 field("schemes", &Providers::schemes).alias("uri-schemes").alias("uri_schemes"),
             })
      .read(value);
}

ReadResult<Cli> read_cli_table(const toml::Value& value) {
  return Record<Cli>("Cli", {field("commands", &Cli::commands)}).read(value);
}

}  // namespace vesk
