#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app_registry/blob_store.hpp"
#include "app_registry/fetch_ticket.hpp"
#include "quic_endpoint/endpoint_limits.hpp"
#include "support/core/bytes.hpp"
#include "support/core/error.hpp"
#include "support/fs/made_directories.hpp"

namespace vesk {

namespace quic {
class EndpointThread;
class QuicEndpoint;
class Router;
}  // namespace quic

// The application protocol (ALPN) identifier of blob requests.
inline constexpr std::string_view kBlobProtocolAlpn = "vesk-blobs/1";

// The blob node of a local registry: its store, its bound endpoint and the
// router that serves the store's blobs on that endpoint. It serves while it is
// held; releasing it stops serving at once (every connection is sent a
// CONNECTION_CLOSE, so transfers in progress end there) and leaves the store
// on disk.
struct BlobNode {
  std::shared_ptr<BlobStore> store;
  std::shared_ptr<quic::QuicEndpoint> endpoint;
  std::shared_ptr<quic::Router> router;
};

// Creates `directory` (and its parents), loads the store there, binds a fresh
// endpoint and starts serving. The endpoint keeps its connections on `thread`,
// which the node owns from then on, and holds its peers to `limits` (docs/blob-protocol.md
// gives the defaults); the request credit is always the blob protocol's own.
Result<BlobNode> open_blob_node(quic::EndpointThread thread, std::filesystem::path directory,
                                quic::EndpointLimits limits = {});

// The same for the store in the directory `name` of the directory open at `parent_fd` (a
// registry opened once), made there when missing and reached through that descriptor
// alone; `directory` is its path, for the messages only. A link at `name` is not followed.
// The folders made are entered in `made`, for a caller that takes them back when it fails.
Result<BlobNode> open_blob_node(quic::EndpointThread thread, int parent_fd, const std::string& name,
                                std::filesystem::path directory, MadeDirectories& made,
                                quic::EndpointLimits limits = {});

// Adds `bytes` whole as one blob; returns once it is on disk and tagged. A store that
// does not take it fails with "add_bytes: " and the store's description, as do the
// two halves below.
Result<StoredBlob> upload_blob(const std::shared_ptr<BlobStore>& store, Bytes bytes);

// Adds `bytes` and makes the ticket by which peers fetch them from this node,
// with the endpoint's address as it stands.
Result<FetchTicket> make_fetch_ticket(const BlobNode& node, Bytes bytes);

// The same for the first `size` bytes of the open file `fd`, in two halves, for a caller
// that hashes the file while the store copies it: the copy into a temporary file of the
// store (`BlobStore::copy_file_in`), which may run on a thread of its own, and its commit
// under `hash` with the ticket (`BlobStore::commit_copy`).
Result<CopiedBlob> copy_into_blob_store(const BlobNode& node, int fd, std::uint64_t size);
Result<FetchTicket> commit_fetch_ticket(const BlobNode& node, CopiedBlob copied, const Digest& hash,
                                        const std::function<Result<void>()>& unchanged);

}  // namespace vesk
