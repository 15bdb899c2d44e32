#pragma once

#include <cstdint>
#include <memory>

#include "app_registry/blob_store.hpp"
#include "chunk_pool.hpp"
#include "quic_endpoint/stream_handler.hpp"

namespace vesk {

// Reply statuses of the blob protocol (docs/blob-protocol.md).
enum class BlobStatus : std::uint8_t {
  Found = 0,
  NotFound = 1,
  BadRequest = 2,
  Unavailable = 3,
};

// The flow-control credit a peer gets on each request stream. A request is one 32-byte
// hash; twice that leaves room for it and no more, and a request that passes 32 bytes is
// answered as a bad one at once.
inline constexpr std::uint64_t kBlobRequestCredit = 64;

// Answers blob requests from a store: each stream carries one 32-byte hash
// and gets back a status and, for a stored blob, its length and bytes.
class BlobProtocolHandler : public quic::ProtocolHandler {
 public:
  explicit BlobProtocolHandler(std::shared_ptr<BlobStore> store);
  std::unique_ptr<quic::StreamHandler> open_stream() override;

 private:
  std::shared_ptr<BlobStore> store_;
  std::shared_ptr<ChunkPool> chunks_;
};

}  // namespace vesk
