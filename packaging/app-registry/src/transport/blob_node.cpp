#include "app_registry/blob_node.hpp"

#include <algorithm>
#include <system_error>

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

// The endpoint, bound on `thread`. The system's event loop behind its sockets is made with
// the first of them, and reports a failure (no descriptor left for it) by throwing: it is
// named as the step it ends.
Result<std::shared_ptr<quic::QuicEndpoint>> bind_endpoint(quic::EndpointThread thread,
                                                          const quic::EndpointLimits& limits) {
  try {
    return quic::QuicEndpoint::bind(std::move(thread), limits);
  } catch (const std::system_error& e) {
    // Its code is the system's errno, in the event loop library's category.
    return fail(fmt::format("open its UDP sockets: {}", os_error_text(e.code().value())));
  }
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
  limits.max_request_bytes = kBlobRequestCredit;
  auto endpoint = bind_endpoint(std::move(thread), limits);
  if (!endpoint) return fail("bind endpoint: " + endpoint.error().message());
  auto router = std::make_shared<quic::Router>(*endpoint);
  router->accept(std::string(kBlobProtocolAlpn), std::make_shared<BlobProtocolHandler>(*store));
  router->spawn();
  return BlobNode{std::move(*store), std::move(*endpoint), std::move(router)};
}

Result<StoredBlob> upload_blob(const std::shared_ptr<BlobStore>& store, Bytes bytes) {
  auto added = store->add_bytes(std::move(bytes));
  if (!added) return add_failure(added.error());
  return *added;
}

Result<FetchTicket> make_fetch_ticket(const BlobNode& node, Bytes bytes) {
  auto blob = upload_blob(node.store, std::move(bytes));
  if (!blob) return std::unexpected(blob.error());
  return ticket_for(node, *blob);
}

Result<CopiedBlob> copy_into_blob_store(const BlobNode& node, int fd, std::uint64_t size) {
  auto copied = node.store->copy_file_in(fd, size);
  if (!copied) return add_failure(copied.error());
  return std::move(*copied);
}

Result<FetchTicket> commit_fetch_ticket(const BlobNode& node, CopiedBlob copied, const Digest& hash,
                                        const std::function<Result<void>()>& unchanged) {
  auto blob = node.store->commit_copy(std::move(copied), hash, unchanged);
  if (!blob) return add_failure(blob.error());
  return ticket_for(node, *blob);
}

}  // namespace vesk
