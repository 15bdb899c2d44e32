#include "app_registry/publish_into_registry.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app_registry/build_index_entry.hpp"
#include "app_registry/fetch_ticket.hpp"
#include "app_registry/registry_dir.hpp"
#include "app_registry/registry_lock.hpp"
#include "app_registry/unix_time.hpp"
#include "registry_types/atomic_index_write.hpp"
#include "registry_types/index_signing.hpp"
#include "registry_types/registry_index.hpp"
#include "registry_types/signing_bytes.hpp"
#include "support/fs/file_io.hpp"
#include "support/fs/open_regular_file.hpp"
#include "support/threads/worker_pool.hpp"

namespace vesk {
namespace {

constexpr std::string_view kIndexName = "index.json";

// The largest index.json a publish reads. An entry takes less than a kilobyte, so this
// holds some 300,000 of them, far beyond what one registry directory serves; and a publish
// holds the index several times over (its text, its records, the new text and the bytes it
// signs), so a larger one would take gigabytes before it could be written back. A file
// that claims more (a sparse one needs no disk for it) is refused before any of it is read.
constexpr std::uint64_t kMaxIndexBytes = std::uint64_t{256} << 20;

// The ticketed entry, signed again and checked against what the store hashed.
Result<void> attach_ticket(IndexEntry& entry, const StoredPackage& stored,
                           const SigningIdentity& publisher) {
  entry.ticket = stored.ticket;
  if (auto r = sign_index_entry(entry, publisher); !r) return fail(r.error().message());
  auto expected = decode_zpak_hash(entry.zpak_hash);
  if (!expected) return fail(expected.error().message());
  if (*expected != stored.blob_hash.bytes) {
    return fail("internal: uploaded blob hash disagrees with the built entry");
  }
  return {};
}

Error read_failure(Error cause) {
  return std::move(cause).context("read index.json");
}

// Whether the file that fstat described as `status` claims more bytes than an index may
// hold.
Result<void> check_index_size(const struct stat& status) {
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > kMaxIndexBytes) {
    return fail(read_failure(Error(fmt::format(
        "the file is {} bytes, more than the {} bytes an index may hold", size, kMaxIndexBytes))));
  }
  return {};
}

// The bytes of index.json in the registry, or none when it does not exist; the error keeps
// errno. Only a regular file is read, no further than its size and never past
// kMaxIndexBytes, and opening it does not wait for the writer of a FIFO: the registry lock
// is held meanwhile. A shortage of memory is named as a failure to read the file.
Result<std::optional<std::string>> read_index_file(const RegistryDir& registry) {
  const std::string name(kIndexName);
  auto file = open_regular_file_at(registry.fd(), name.c_str(), FinalLink::Follow);
  if (!file) {
    if (file.error() == FsError::system(ENOENT)) return std::nullopt;
    return fail(read_failure(file.error().to_error()));
  }
  if (auto sized = check_index_size(file->status); !sized) return fail(std::move(sized.error()));
  try {
    auto text = read_opened_file(*file);
    if (!text) return fail(read_failure(text.error().to_error()));
    return std::move(*text);
  } catch (const std::bad_alloc&) {
    return fail(read_failure(os_error(ENOMEM)));
  }
}

// The index in `text`; a shortage of memory is named as a failure to decode it.
Result<RegistryIndex> decode_index(std::string_view text) {
  const std::string_view context = "decode existing index.json";
  try {
    auto index = parse_registry_index_json(text);
    if (!index) return fail(Error(std::string(context), {index.error().text()}));
    return std::move(*index);
  } catch (const std::bad_alloc&) {
    return fail(os_error(ENOMEM).context(std::string(context)));
  }
}

Result<RegistryIndex> load_index(const RegistryDir& registry, std::string_view registry_id) {
  auto text = read_index_file(registry);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return RegistryIndex{1, std::string(registry_id), unix_now(), "", "", {}};
  return decode_index(**text);
}

// Replaces the entry of the same package, version, architecture and ISA level.
void merge_entry(RegistryIndex& index, IndexEntry entry) {
  std::erase_if(index.packages, [&](const IndexEntry& old) {
    return old.app_id == entry.app_id && old.version == entry.version && old.arch == entry.arch &&
           old.isa == entry.isa;
  });
  index.packages.push_back(std::move(entry));
}

Result<void> write_index(const RegistryDir& registry, RegistryIndex& index, IndexEntry entry,
                         const SigningIdentity& registry_key) {
  merge_entry(index, std::move(entry));
  index.generated_unix = unix_now();
  if (auto r = sign_index_document(index, registry_key); !r) {
    return fail(fmt::format("sign index: {}", r.error().message()));
  }
  std::string json;
  json.reserve(128);
  json += write_registry_index_json(index);
  if (auto r = write_index_atomically_at(registry.fd(), std::string(kIndexName), as_bytes(json));
      !r) {
    return fail(std::move(r.error()).context(
        fmt::format("write {}", display_path(registry.path() / kIndexName))));
  }
  return {};
}

// Merges the entry into the registry's index.json under the registry lock, the lock file,
// the index and its replacement all reached beneath the registry's one descriptor. Both
// publish inputs carry the registry's id and key under the same names.
template <typename Input>
Result<void> merge_into_index(const RegistryDir& registry, const Input& input, IndexEntry entry) {
  auto lock = RegistryLock::acquire(registry.fd(), registry.path(), input.progress);
  if (!lock) return fail(std::move(lock.error()));
  auto index = load_index(registry, input.registry_id);
  if (!index) return fail(std::move(index.error()));
  return write_index(registry, *index, std::move(entry), input.registry_key);
}

// The entry with the stored package's ticket, merged into the index. Stored bytes that are
// not the ones the entry was built from mean the file changed while it was read.
Result<LocalPublishOutcome> publish_stored(BuiltIndexEntry built, const StoredPackage& stored,
                                           const LocalPublishFileInput& input) {
  IndexEntry& entry = built.entry;
  if (stored.blob_hash != *input.package.file_digest()) {
    return fail(input.package.changed_message_naming_it());
  }
  if (auto r = attach_ticket(entry, stored, input.publisher); !r) return fail(r.error());
  LocalPublishOutcome outcome{entry.app_id, entry.version, entry.zpak_hash, built.package_id};
  if (auto r = merge_into_index(input.registry, input, std::move(entry)); !r) {
    return fail(r.error());
  }
  return outcome;
}

}  // namespace

Result<LocalPublishOutcome> publish_into_registry(const StorePackage& store,
                                                  const LocalPublishInput& input) {
  auto built = build_index_entry(input.package, input.publisher, input.arch);
  if (!built) return fail(std::move(built.error()));
  IndexEntry& entry = built->entry;
  auto stored = store(Bytes(input.package.begin(), input.package.end()));
  if (!stored) return fail(std::move(stored.error()));
  if (auto r = attach_ticket(entry, *stored, input.publisher); !r) return fail(r.error());
  LocalPublishOutcome outcome{entry.app_id, entry.version, entry.zpak_hash, built->package_id};
  // The lock file lives in the registry directory, so the directory has to be there
  // before index.json is read.
  auto registry = RegistryDir::open(input.registry_dir);
  if (!registry) {
    return fail(os_error(registry.error().errnum)
                    .context(fmt::format("create {}", display_path(input.registry_dir))));
  }
  if (auto r = merge_into_index(*registry, input, std::move(entry)); !r) return fail(r.error());
  registry->keep();
  return outcome;
}

Result<LocalPublishOutcome> publish_into_registry(const BlobNode& node,
                                                  const LocalPublishInput& input) {
  auto store = [&node](Bytes package) -> Result<StoredPackage> {
    auto ticket = make_fetch_ticket(node, std::move(package));
    if (!ticket) return fail(std::move(ticket.error()));
    return StoredPackage{fetch_ticket_text(*ticket), ticket->blob_hash};
  };
  return publish_into_registry(store, input);
}

Result<LocalPublishOutcome> publish_file_into_registry(const StorePackageFile& store,
                                                       const LocalPublishFileInput& input) {
  auto built = build_index_entry(input.package, input.publisher, input.arch);
  if (!built) return fail(std::move(built.error()));
  auto stored = store(input.package);
  if (!stored) return fail(std::move(stored.error()));
  return publish_stored(std::move(*built), *stored, input);
}

Result<LocalPublishOutcome> publish_file_into_registry(const BlobNode& node,
                                                       const LocalPublishFileInput& input) {
  // The store copies the file, hashing the bytes it writes, while the entry pass reads and
  // hashes it. The copy takes its name only once the entry is built, under the hash that
  // pass took, only if its own hash is that one and only if the file has not moved since; a
  // failed pass wins over a failed copy and leaves nothing behind.
  const PackageFile& package = input.package;
  // On a worker where one is free, else when it is waited for, after the pass.
  std::optional<Result<CopiedBlob>> copied;
  TaskGroup copying;
  copying.run([&] { copied.emplace(copy_into_blob_store(node, package.fd(), package.size())); });
  auto built = build_index_entry(input.package, input.publisher, input.arch);
  copying.wait();
  if (!built) return fail(std::move(built.error()));
  // The file was rewritten between the two reads, which its status need not show: the copy
  // goes, and nothing reaches the index.
  if (*copied && (*copied)->hash() != *package.file_digest()) {
    return fail(package.changed_message_naming_it());
  }
  auto ticket = *copied ? commit_fetch_ticket(node, std::move(**copied), *package.file_digest(),
                                              [&] { return package.check_unchanged(); })
                        : Result<FetchTicket>(std::unexpected(std::move(copied->error())));
  if (!ticket && !package.check_unchanged()) return fail(package.changed_message_naming_it());
  if (!ticket) return fail(std::move(ticket.error()));
  StoredPackage stored{fetch_ticket_text(*ticket), ticket->blob_hash};
  return publish_stored(std::move(*built), stored, input);
}

}  // namespace vesk
