/*
 * Opens a file-system blob store, serves it on a freshly bound QUIC endpoint under the blob
 * protocol, and turns blobs added to it into fetch tickets naming this endpoint and the blob.
 * Blobs come in as bytes stored at once, or as a file copied in first and named by a later commit
 * once the caller confirms it unchanged; store failures of both paths carry the same "add_bytes:"
 * prefix.
 */
#include "app_registry/blob_node.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "blob_protocol.hpp"
#include "quic_endpoint/quic_endpoint.hpp"
#include "quic_endpoint/router.hpp"
#include "support/fs/file_io.hpp"
#include "support/fs/make_dirs.hpp"

namespace vesk {
namespace {

// The ticket by which peers fetch a stored blob from this node's endpoint.
FetchTicket ticket_for(const BlobNode& node, const StoredBlob& blob) {
  const auto& address = node.endpoint->current_address();
  FetchTicket ticket;
  ticket.endpoint_id = address.id;
  if (!address.relay_urls.empty()) {
    // The smallest relay URL in string order, so the ticket does not depend on the order in which
    // the endpoint lists its relays.
    ticket.relay_url = *std::min_element(address.relay_urls.begin(), address.relay_urls.end());
  }
  ticket.direct_addresses = address.direct_addresses;
  ticket.blob_format = blob.format;
  ticket.blob_hash = blob.hash;
  return ticket;
}

// A failure of the store to take a blob, however it was handed over.
std::unexpected<Error> add_failure(const Error& error) {
  return fail("add_bytes: " + error.message());
}

// Binds a fresh endpoint and serves `store` on it.
Result<BlobNode> serve_store(quic::EndpointThread thread, std::shared_ptr<BlobStore> store,
                             quic::EndpointLimits limits) {
  // Each request stream gets only the blob protocol's credit, whatever the caller's limits set.
  limits.max_request_bytes = kBlobRequestCredit;
  auto endpoint = quic::QuicEndpoint::bind(std::move(thread), limits);
  if (!endpoint) return fail("bind endpoint: " + endpoint.error().message());
  auto router = std::make_shared<quic::Router>(*endpoint);
  // The handler is registered before the router is spawned, and it shares the one store with the
  // returned node.
  router->accept(std::string(kBlobProtocolAlpn), std::make_shared<BlobProtocolHandler>(store));
  router->spawn();
  return BlobNode{std::move(store), std::move(*endpoint), std::move(router)};
}

}  // namespace

Result<BlobNode> open_blob_node(quic::EndpointThread thread, std::filesystem::path directory,
                                quic::EndpointLimits limits) {
  if (auto made = create_dir_all(directory.string()); !made) {
    return fail(os_error(fmt::format("create blob store {}", display_path(directory)),
                         made.error().errnum));
  }
  auto store = BlobStore::load(directory);
  if (!store) return fail(store.error().context("failed to load the file-system blob store"));
  return serve_store(std::move(thread), std::move(*store), limits);
}

Result<BlobNode> open_blob_node(quic::EndpointThread thread, int parent_fd, const std::string& name,
                                std::filesystem::path directory, MadeDirectories& made,
                                quic::EndpointLimits limits) {
  auto root = made.open_beneath(parent_fd, name);
  // A link at the store's name (ELOOP) is reported as the store failing to load, in the words
  // BlobStore::load uses, rather than as a directory that could not be created.
  if (!root && root.error() == FsError::system(ELOOP)) {
    return fail(Error(fmt::format("open store directory {}: {}", display_path(directory),
                                  os_error_text(ELOOP)))
                    .context("failed to load the file-system blob store"));
  }
  if (!root) {
    return fail(os_error(fmt::format("create blob store {}", display_path(directory)),
                         root.error().errnum));
  }
  // The store takes over the opened root and enters any data or tags folder it makes in `made`.
  auto store = BlobStore::load_in(std::move(*root), std::move(directory), made);
  if (!store) return fail(store.error().context("failed to load the file-system blob store"));
  return serve_store(std::move(thread), std::move(*store), limits);
}

Result<StoredBlob> upload_blob(const std::shared_ptr<BlobStore>& store, Bytes bytes) {
  auto added = store->add_bytes(std::move(bytes));
  if (!added) return add_failure(added.error());
  return *added;
}

Result<FetchTicket> make_fetch_ticket(const BlobNode& node, Bytes bytes) {
  auto blob = upload_blob(node.store, std::move(bytes));
  // The error already carries upload_blob's prefix, so it is passed on as it is.
  if (!blob) return std::unexpected(blob.error());
  return ticket_for(node, *blob);
}

Result<CopiedBlob> copy_into_blob_store(const BlobNode& node, int fd, std::uint64_t size) {
  // The copy goes into a temporary file and is hashed; it has no name in the store until
  // commit_fetch_ticket.
  auto copied = node.store->copy_file_in(fd, size);
  if (!copied) return add_failure(copied.error());
  return std::move(*copied);
}

Result<FetchTicket> commit_fetch_ticket(const BlobNode& node, CopiedBlob copied, const Digest& hash,
                                        const std::function<Result<void>()>& unchanged) {
  // The commit refuses a `hash` other than the copy's own and stops when `unchanged` fails, before
  // the copy takes its name.
  auto blob = node.store->commit_copy(std::move(copied), hash, unchanged);
  if (!blob) return add_failure(blob.error());
  return ticket_for(node, *blob);
}

}  // namespace vesk
