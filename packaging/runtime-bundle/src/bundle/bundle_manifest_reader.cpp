/*
 * Decodes a bundle manifest from TOML text into a BundleManifest through record descriptions that
 * map TOML keys to struct members. decode_bundle_manifest hands the parsed document to
 * read_manifest, which reads the top-level table. For the files key it reads a list, and each
 * element of that list goes through decode_bundle_file.
 */
#include "runtime_bundle/bundle/bundle_manifest_reader.hpp"

#include "support/toml/record.hpp"

namespace vesk {
namespace {

toml::ReadResult<std::vector<BundleFile>> read_files(const toml::Value& value) {
  return toml::read_list(value, decode_bundle_file);
}

toml::ReadResult<BundleManifest> read_manifest(const toml::Value& value) {
  using toml::field;
  // version, arch and root_hash must be present, while files, produced_at and the two signing
  // fields are not marked required here.
  return toml::Record<BundleManifest>("BundleManifest",
                                      {
                                          field("version", &BundleManifest::version).required(),
                                          field("arch", &BundleManifest::arch).required(),
                                          field("root_hash", &BundleManifest::root_hash).required(),
                                          field("files", &BundleManifest::files, read_files),
                                          field("produced_at", &BundleManifest::produced_at),
                                          field("publisher_hex", &BundleManifest::publisher_hex),
                                          field("signature_hex", &BundleManifest::signature_hex),
                                      })
      .read(value);
}

}  // namespace

toml::ReadResult<BundleFile> decode_bundle_file(const toml::Value& value) {
  using toml::field;
  // Every file entry needs all three of path, hash and size.
  return toml::Record<BundleFile>("BundleFile",
                                  {
                                      field("path", &BundleFile::path).required(),
                                      field("hash", &BundleFile::hash).required(),
                                      field("size", &BundleFile::size).required(),
                                  })
      .read(value);
}

std::expected<BundleManifest, toml::TomlError> decode_bundle_manifest(std::string_view text) {
  return toml::read_document(text, read_manifest);
}

}  // namespace vesk
