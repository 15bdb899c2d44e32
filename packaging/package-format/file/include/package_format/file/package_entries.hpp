#pragma once

#include <optional>
#include <string_view>

#include "package_format/model/blob_map.hpp"
#include "package_format/model/package_descriptor.hpp"
#include "support/core/error.hpp"
#include "support/tar/reader.hpp"

namespace vesk {

// The wording that tells the two package readers (from a file, from memory) apart.
struct PackageReadMessages {
  std::string_view next_entry;  // context over a tar walk error; empty: the error itself
  std::string_view entry_body;  // context over a failed body read
  std::string_view descriptor;  // context over a descriptor that does not read
  std::string_view store;       // one-level message around a failed put, with one {}
};

// The package file reader's wording, and the loader's.
inline constexpr PackageReadMessages kFileReadMessages{.next_entry = "",
                                                       .entry_body = "read tar entry",
                                                       .descriptor = "toml decode zpak.toml",
                                                       .store = "store: {}"};
inline constexpr PackageReadMessages kLoadedReadMessages{.next_entry = "read zpak tar entry",
                                                         .entry_body = "read zpak tar entry body",
                                                         .descriptor = "decode zpak.toml",
                                                         .store = "blob store: {}"};

// The entries that hold blobs: "signed-root", "manifest.toml", "collection.zrc" and
// every name that begins with "blobs/".
bool is_content_entry(std::string_view name);

// Where a walk puts the bodies of content entries.
class ContentBodies {
 public:
  virtual ~ContentBodies() = default;
  // Takes the body of the current entry, named `name`, from `archive`: false when the
  // input ended inside it (the walk then reports the tar reader's truncation error).
  // A body left unread is passed over by the walk.
  virtual std::expected<bool, tar::TarError> take(tar::Reader& archive, const tar::Entry& entry,
                                                  std::string_view name) = 0;
  // Called once after the last entry; a failure is the store's message.
  virtual std::expected<void, BlobStoreError> finish() = 0;
};

// Walks a package archive: every descriptor must read (the last one counts), every
// content body goes to `bodies`, other entries are passed over. An entry cut short by the
// end of the file fails with the tar reader's truncation error, before its body is looked
// at. Returns the last descriptor, if any.
Result<std::optional<PackageDescriptor>> walk_package_entries(tar::Reader& archive,
                                                              const PackageReadMessages& messages,
                                                              ContentBodies& bodies);

struct PackageEntries {
  std::optional<PackageDescriptor> descriptor;  // the last "zpak.toml" read
  BlobMap blobs;  // "signed-root", "manifest.toml", "collection.zrc" and "blobs/…" bodies
};

// The walk with every content body held whole in a blob map, under its own digest
// (hashed several at a time once the archive is read).
Result<PackageEntries> read_package_entries(tar::Reader& archive,
                                            const PackageReadMessages& messages);

}  // namespace vesk
