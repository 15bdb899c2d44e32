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
// Stream error code when the blob cannot be read to its end.
constexpr std::uint64_t kReadFailed = 0x101;

// Stream bytes from `offset` on, kept until acknowledged.
struct Chunk {
  std::uint64_t offset = 0;
  Bytes bytes;
};

class BlobStream : public quic::StreamHandler {
 public:
  explicit BlobStream(std::shared_ptr<BlobStore> store) : store_(std::move(store)) {}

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
    if (sent_ == produced_ && produced_ < total_ && room > 0) read_chunk(room);
    if (failure_ || sent_ == produced_) return {{}, sent_ == total_};
    const Chunk& last = chunks_.back();
    auto view = ByteView(last.bytes).subspan(static_cast<std::size_t>(sent_ - last.offset));
    return {view, produced_ == total_};
  }

  void on_sent(std::size_t count) override { sent_ += count; }

  void on_acked(std::uint64_t offset) override {
    while (!chunks_.empty() && chunks_.front().offset + chunks_.front().bytes.size() <= offset) {
      buffered_ -= chunks_.front().bytes.size();
      chunks_.pop_front();
    }
  }

  std::size_t buffered() const override { return buffered_; }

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
    push(Bytes{static_cast<std::uint8_t>(status)});
    total_ = produced_;
  }

  void reply_found(BlobFile file) {
    answered_ = true;
    Bytes header{static_cast<std::uint8_t>(BlobStatus::Found)};
    for (int shift = 56; shift >= 0; shift -= 8) {
      header.push_back(static_cast<std::uint8_t>(file.size() >> shift));
    }
    total_ = kFoundHeaderSize + file.size();
    file_.emplace(std::move(file));
    push(std::move(header));
  }

  void read_chunk(std::uint64_t room) {
    std::uint64_t size = std::min({kChunkSize, total_ - produced_, room});
    Bytes bytes(static_cast<std::size_t>(size));
    auto got = file_->read_at(produced_ - kFoundHeaderSize, bytes);
    if (!got || *got != bytes.size()) {
      failure_ = kReadFailed;
      return;
    }
    push(std::move(bytes));
  }

  void push(Bytes bytes) {
    std::uint64_t size = bytes.size();
    buffered_ += bytes.size();
    chunks_.push_back({produced_, std::move(bytes)});
    produced_ += size;
  }

  std::shared_ptr<BlobStore> store_;
  Bytes request_;
  bool answered_ = false;
  std::optional<BlobFile> file_;
  std::deque<Chunk> chunks_;
  std::size_t buffered_ = 0;  // the bytes of chunks_
  std::uint64_t sent_ = 0;
  std::uint64_t produced_ = 0;
  std::uint64_t total_ = 0;
  std::optional<std::uint64_t> failure_;
};

}  // namespace

BlobProtocolHandler::BlobProtocolHandler(std::shared_ptr<BlobStore> store)
    : store_(std::move(store)) {}

std::unique_ptr<quic::StreamHandler> BlobProtocolHandler::open_stream() {
  return std::make_unique<BlobStream>(store_);
}

}  // namespace vesk
