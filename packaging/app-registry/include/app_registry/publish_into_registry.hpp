#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_registry/blob_node.hpp"
#include "app_registry/registry_dir.hpp"
#include "package_format/file/package_file.hpp"
#include "package_format/model/digest.hpp"
#include "package_format/model/identity.hpp"
#include "registry_types/arch.hpp"
#include "support/core/bytes.hpp"
#include "support/core/error.hpp"
#include "support/core/writer.hpp"

namespace vesk {

// What a local publish reports back for its result lines.
struct LocalPublishOutcome {
  std::string app_id;
  std::string version;
  std::string zpak_hash;  // 64 lowercase hex characters
  PackageId package_id;
};

// The package file as the blob store took it: the ticket text by which peers fetch it,
// and the hash the store computed over the bytes it received.
struct StoredPackage {
  std::string ticket;
  Digest blob_hash;
};

// Stores a copy of the whole package file and makes its ticket.
using StorePackage = std::function<Result<StoredPackage>(Bytes package)>;

// The inputs of one publish into a local registry; the caller keeps them for the call.
struct LocalPublishInput {
  std::filesystem::path registry_dir;
  ByteView package;
  const SigningIdentity& publisher;
  const SigningIdentity& registry_key;
  std::string_view registry_id;  // for an index made new only
  std::optional<Arch> arch;
  Writer& progress;  // where a wait on the registry lock is said
};

// Builds the package's signed entry, stores the package file through `store`, gives the
// entry the ticket, checks the stored hash, and merges the entry into the registry's
// index.json, which is signed with the registry key and replaced atomically. Concurrent
// publishes into one directory take turns on the registry's lock file from reading
// index.json until it is replaced.
Result<LocalPublishOutcome> publish_into_registry(const StorePackage& store,
                                                  const LocalPublishInput& input);

// The same, storing the package file in the node's blob store with a ticket for this
// node's endpoint.
Result<LocalPublishOutcome> publish_into_registry(const BlobNode& node,
                                                  const LocalPublishInput& input);

// Stores the package file, read from its start, and makes its ticket.
using StorePackageFile = std::function<Result<StoredPackage>(const PackageFile& package)>;

// A publish of a package file opened but not yet indexed: the entry is built from one
// streamed pass over the file and the file is streamed into the store, so memory does not
// grow with the package. The store hashes the bytes it writes, in the same read: a file
// whose stored bytes are not the ones the entry was built from has changed while it was
// read, and fails so, naming the file; nothing of it is stored or listed.
//
// The registry is the directory the caller opened once, in which the blob store is too:
// the lock file and index.json are reached beneath it, never by its path.
struct LocalPublishFileInput {
  const RegistryDir& registry;
  PackageFile& package;
  const SigningIdentity& publisher;
  const SigningIdentity& registry_key;
  std::string_view registry_id;
  std::optional<Arch> arch;
  Writer& progress;
};
Result<LocalPublishOutcome> publish_file_into_registry(const StorePackageFile& store,
                                                       const LocalPublishFileInput& input);
Result<LocalPublishOutcome> publish_file_into_registry(const BlobNode& node,
                                                       const LocalPublishFileInput& input);

}  // namespace vesk
