#include "blob_protocol.hpp"

#include <algorithm>
#include <deque>

namespace vesk {
namespace {

constexpr std::size_t kHashSize = 32;
constexpr std::size_t kFoundHeaderSize = 1 + 8;
// The most bytes read from the blob file at a time; kept until the peer acknowledges them.
// Fewer are read when the peer's credit or the endpoint's memory for replies allows fewer.
constexpr std::uint64_t kChunkSize = 128 * 1024;
// Chunk buffers kept for reuse over all streams: enough for the few chunks a transfer
// gives back between two reads, for several transfers at once; 2 MiB at most.
constexpr std::size_t kSpareChunks = 16;
// Stream error code when the blob cannot be read to its end.
constexpr std::uint64_t kReadFailed = 0x101;

// Blob bytes at stream offset `offset` on, kept until acknowledged: `size` bytes of
// `buffer`.
struct Chunk {
  std::uint64_t offset = 0;
  ChunkBuffer buffer;
  std::size_t size = 0;

  std::uint64_t end() const { return offset + size; }
  ByteView bytes() const { return ByteView(buffer.bytes()).first(size); }
};

class BlobStream : public quic::StreamHandler {
 public:
  BlobStream(std::shared_ptr<BlobStore> store, std::shared_ptr<ChunkPool> pool)
      : store_(std::move(store)), pool_(std::move(pool)) {}
  BlobStream(const BlobStream&) = delete;
  BlobStream& operator=(const BlobStream&) = delete;
  ~BlobStream() override {
    for (auto& chunk : chunks_) pool_->give_back(std::move(chunk.buffer));
  }

  void on_receive(ByteView data, bool fin) override {
    if (answered_) return;
    if (request_.size() + data.size() > kHashSize) {
      reply_status(BlobStatus::BadRequest);
      return;
    }
    request_.insert(request_.end(), data.begin(), data.end());
    if (fin) answer();
  }

  quic::Outgoing next_to_send(std::uint64_t room) override {
    if (!answered_ || failure_) return {};
    if (sent_ < head_.size()) {
      return {ByteView(head_).subspan(static_cast<std::size_t>(sent_)), head_.size() == total_};
    }
    if (sent_ == produced_ && produced_ < total_ && room > 0) read_chunk(room);
    if (failure_ || sent_ == produced_) return {{}, sent_ == total_};
    const Chunk& last = chunks_.back();
    return {last.bytes().subspan(static_cast<std::size_t>(sent_ - last.offset)),
            produced_ == total_};
  }

  void on_sent(std::size_t count) override { sent_ += count; }

  void on_acked(std::uint64_t offset) override {
    acked_ = offset;
    while (!chunks_.empty() && chunks_.front().end() <= offset) {
      buffered_ -= chunks_.front().buffer.bytes().size();
      pool_->give_back(std::move(chunks_.front().buffer));
      chunks_.pop_front();
    }
  }

  // A found blob's bytes follow its header; other answers carry none. A found blob of no
  // bytes delivers nothing either.
  std::uint64_t data_begins() const override {
    return found_ && total_ > kFoundHeaderSize ? kFoundHeaderSize : quic::kNoData;
  }

  std::size_t buffered() const override {
    return (acked_ < head_.size() ? head_.size() : 0) + buffered_;
  }

  std::optional<std::uint64_t> failure() const override { return failure_; }

 private:
  void answer() {
    if (request_.size() != kHashSize) {
      reply_status(BlobStatus::BadRequest);
      return;
    }
    Digest hash;
    std::copy(request_.begin(), request_.end(), hash.bytes.begin());
    auto file = store_->open_blob(hash);
    if (!file) {
      reply_status(BlobStatus::Unavailable);
    } else if (!*file) {
      reply_status(BlobStatus::NotFound);
    } else {
      reply_found(std::move(**file));
    }
  }

  void reply_status(BlobStatus status) {
    answered_ = true;
    head_ = {static_cast<std::uint8_t>(status)};
    total_ = produced_ = head_.size();
  }

  void reply_found(BlobFile file) {
    answered_ = true;
    found_ = true;
    head_ = {static_cast<std::uint8_t>(BlobStatus::Found)};
    for (int shift = 56; shift >= 0; shift -= 8) {
      head_.push_back(static_cast<std::uint8_t>(file.size() >> shift));
    }
    produced_ = head_.size();
    total_ = kFoundHeaderSize + file.size();
    if (file.size() > 0) file_.emplace(std::move(file));
  }

  // Reads the next bytes of the blob, at most `room`. Memory the system cannot give
  // ends the reply as a read that failed would.
  void read_chunk(std::uint64_t room) {
    std::size_t size = static_cast<std::size_t>(std::min({kChunkSize, total_ - produced_, room}));
    Chunk chunk{produced_, pool_->take(size), size};
    if (!chunk.buffer) {
      failure_ = kReadFailed;
      return;
    }
    auto got = file_->read_at(produced_ - kFoundHeaderSize, chunk.buffer.bytes().first(size));
    if (!got || *got != size) {
      pool_->give_back(std::move(chunk.buffer));
      failure_ = kReadFailed;
      return;
    }
    buffered_ += chunk.buffer.bytes().size();
    produced_ += size;
    chunks_.push_back(std::move(chunk));
    // Read to its end: the descriptor goes now rather than when the peer has it all.
    if (produced_ == total_) file_.reset();
  }

  std::shared_ptr<BlobStore> store_;
  std::shared_ptr<ChunkPool> pool_;
  Bytes request_;
  bool answered_ = false;
  bool found_ = false;
  std::optional<BlobFile> file_;
  // The status byte and, for a found blob, its length: the reply's first bytes.
  Bytes head_;
  // The blob's bytes from the end of head_ on, read and not yet acknowledged.
  std::deque<Chunk> chunks_;
  std::size_t buffered_ = 0;  // the memory of chunks_
  std::uint64_t sent_ = 0;
  std::uint64_t acked_ = 0;
  std::uint64_t produced_ = 0;
  std::uint64_t total_ = 0;
  std::optional<std::uint64_t> failure_;
};

}  // namespace

BlobProtocolHandler::BlobProtocolHandler(std::shared_ptr<BlobStore> store)
    : store_(std::move(store)), chunks_(std::make_shared<ChunkPool>(kChunkSize, kSpareChunks)) {}

std::unique_ptr<quic::StreamHandler> BlobProtocolHandler::open_stream() {
  return std::make_unique<BlobStream>(store_, chunks_);
}

}  // namespace vesk
