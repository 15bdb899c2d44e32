#include "app_registry/blob_node.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "blob_protocol.hpp"
#include "quic_endpoint/quic_endpoint.hpp"
#include "quic_endpoint/router.hpp"
#include "support/fs/file_io.hpp"

namespace vesk {
namespace {

bool directory_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `path` and its missing parents with mode 0777 (before the umask);
// an existing directory is fine. The error number is the first failure's.
int make_directories(const std::filesystem::path& path) {
  if (path.empty() || directory_exists(path)) return 0;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  if (errno == ENOENT) {
    std::filesystem::path parent = path.parent_path();
    if (parent == path) return ENOENT;
    if (int err = make_directories(parent); err != 0) return err;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
  }
  int err = errno;
  // Another process may have made it meanwhile.
  return directory_exists(path) ? 0 : err;
}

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

}  // namespace

Result<BlobNode> open_blob_node(PublishRuntime& /*runtime*/, std::filesystem::path directory) {
  if (int err = make_directories(directory); err != 0) {
    return fail(os_error(fmt::format("create blob store {}", display_path(directory)), err));
  }
  auto store = BlobStore::load(directory);
  if (!store) return fail(store.error().context("failed to load the file-system blob store"));
  auto endpoint = quic::QuicEndpoint::bind();
  if (!endpoint) return fail("bind endpoint: " + endpoint.error().message());
  auto router = std::make_shared<quic::Router>(*endpoint);
  router->accept(std::string(kBlobProtocolAlpn),
                 std::make_shared<quic::BlobProtocolHandler>(*store));
  router->spawn();
  return BlobNode{std::move(*store), std::move(*endpoint), std::move(router)};
}

Result<StoredBlob> upload_blob(const std::shared_ptr<BlobStore>& store, Bytes bytes) {
  auto added = store->add_bytes(std::move(bytes));
  if (!added) return fail("add_bytes: " + added.error().message());
  return *added;
}

Result<FetchTicket> make_fetch_ticket(const BlobNode& node, Bytes bytes) {
  auto blob = upload_blob(node.store, std::move(bytes));
  if (!blob) return std::unexpected(blob.error());
  return ticket_for(node, *blob);
}

Result<FetchTicket> make_fetch_ticket_from_hashed_file(
    const BlobNode& node, int fd, std::uint64_t size, const Digest& hash,
    const std::function<Result<void>()>& unchanged) {
  auto blob = node.store->add_hashed_file(fd, size, hash, unchanged);
  if (!blob) return fail("add_file: " + blob.error().message());
  return ticket_for(node, *blob);
}

}  // namespace vesk
