#pragma once

#include <optional>
#include <string_view>

#include "package_format/blob_map.hpp"
#include "package_format/package_descriptor.hpp"
#include "support/error.hpp"
#include "support/tar_reader.hpp"

namespace vesk {

// The wording that tells the two package readers (from a file, from memory) apart.
struct PackageReadMessages {
  std::string_view next_entry;  // context over a tar walk error; empty: the error itself
  std::string_view entry_body;  // context over a failed body read
  std::string_view descriptor;  // context over a descriptor that does not read
  std::string_view store;       // one-level message around a failed put, with one {}
};

struct PackageEntries {
  std::optional<PackageDescriptor> descriptor;  // the last "zpak.toml" read
  BlobMap blobs;  // "signed-root", "manifest.toml", "collection.zrc" and "blobs/…" bodies
};

// Walks a package archive: every descriptor must read (the last one counts), every
// content body is stored under its own digest (hashed several at a time), other
// entries are dropped.
Result<PackageEntries> read_package_entries(tar::Reader& archive,
                                            const PackageReadMessages& messages);

}  // namespace vesk
