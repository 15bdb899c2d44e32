#pragma once

#include <optional>

#include "package_format/file/package_file.hpp"
#include "package_format/model/digest.hpp"
#include "package_format/model/identity.hpp"
#include "registry_types/arch.hpp"
#include "registry_types/index_entry.hpp"
#include "support/core/bytes.hpp"
#include "support/core/error.hpp"

namespace vesk {

// A signed index entry together with the id of the package it lists.
struct BuiltIndexEntry {
  IndexEntry entry;
  PackageId package_id;
};

// Turns a whole package file into its signed index entry, refusing what a registry does
// not accept: an unreadable package or collection, an application over its limits, a
// manifest publisher other than `publisher`, a package that does not verify against
// `publisher` alone. Without `arch` the architecture is the one the manifest declares an
// ISA level for (x86_64 when none). The entry's ticket is empty. Every error has no cause.
Result<BuiltIndexEntry> build_index_entry(ByteView package, const SigningIdentity& publisher,
                                          std::optional<Arch> arch);

// The same for a package file opened but not yet indexed: it is read once, in order, with
// the loader's checks and messages, its payload bodies and the whole file hashed on the
// way, so memory does not grow with the package.
Result<BuiltIndexEntry> build_index_entry(PackageFile& package, const SigningIdentity& publisher,
                                          std::optional<Arch> arch);

}  // namespace vesk
