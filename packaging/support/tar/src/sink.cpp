#include "support/tar/sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "support/core/io_block.hpp"
#include "support/fs/file_copy.hpp"
#include "support/fs/read_at.hpp"
#include "support/fs/write_all.hpp"

namespace vesk::tar {

Result<void> FdSink::write(ByteView bytes) {
  if (auto r = write_all(fd_, bytes); !r) return fail(r.error().to_error());
  reached_ += bytes.size();
  return {};
}

Result<std::uint64_t> Sink::write_from(int in, std::uint64_t offset, std::uint64_t size) {
  Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kIoBlock)));
  Result<void> written;
  auto read = read_pieces_at(in, offset, size, buffer, [&](ByteView piece) {
    written = write(piece);
    return written.has_value();
  });
  if (!written) return fail(std::move(written.error()));
  if (!read) return fail(read.error().to_error());
  return *read;
}

Result<std::uint64_t> FdSink::write_from(int in, std::uint64_t offset, std::uint64_t size) {
  // A copy may carry many entries: where the output can say how far a failed one got,
  // that counts.
  const off_t before = ::lseek(fd_, 0, SEEK_CUR);
  auto copied = copy_range(in, offset, fd_, size);
  if (!copied) {
    const off_t after = before < 0 ? -1 : ::lseek(fd_, 0, SEEK_CUR);
    if (after > before) reached_ += static_cast<std::uint64_t>(after - before);
    return fail(os_error(copied.error().errnum));
  }
  reached_ += *copied;
  return *copied;
}

namespace {
constexpr std::uint64_t kSmallCopy = 64 * 1024;
}  // namespace

Result<void> WritebackFdSink::write(ByteView bytes) {
  if (pending_.size() + bytes.size() > kIoBlock) {
    if (auto r = flush(); !r) return r;
  }
  if (bytes.size() >= kIoBlock) return write_through(bytes);
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  return {};
}

Result<std::uint64_t> WritebackFdSink::write_from(int in, std::uint64_t offset,
                                                  std::uint64_t size) {
  if (size <= kSmallCopy) {
    if (pending_.size() + size > kIoBlock) {
      if (auto r = flush(); !r) return fail(std::move(r.error()));
    }
    const std::size_t at = pending_.size();
    pending_.resize(at + static_cast<std::size_t>(size));
    auto got = read_ahead(in, offset, std::span(pending_).subspan(at));
    if (!got) {
      pending_.resize(at);
      // What is held goes out first, so that the output gets as far as this body, unless
      // it stops before on a failure of its own.
      if (auto r = flush(); !r) return fail(std::move(r.error()));
      return fail(std::move(got.error()));
    }
    pending_.resize(at + *got);
    return std::uint64_t{*got};
  }
  if (auto r = flush(); !r) return fail(std::move(r.error()));
  // A long copy goes in stretches, so that writing to disk starts behind the first one
  // rather than after the last.
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint64_t piece = std::min(size - done, std::max<std::uint64_t>(stretch_, kIoBlock));
    auto copied = out_.write_from(in, offset + done, piece);
    if (!copied) return stopped(std::move(copied.error()));
    done += *copied;
    written_ += *copied;
    start_writeback();
    if (*copied != piece) break;
  }
  return done;
}

Result<std::size_t> WritebackFdSink::read_ahead(int in, std::uint64_t offset,
                                                std::span<std::uint8_t> out) {
  const bool held =
      in == ahead_fd_ && offset >= ahead_at_ && offset - ahead_at_ + out.size() <= ahead_.size();
  if (!held) {
    // Small bodies usually follow each other in the file: one read brings in many.
    ahead_.resize(kIoBlock);
    auto done = read_at_full(in, ahead_, offset);
    if (!done) {
      ahead_fd_ = -1;
      return fail(done.error().to_error());
    }
    ahead_.resize(*done);
    ahead_fd_ = in;
    ahead_at_ = offset;
  }
  const std::size_t from = static_cast<std::size_t>(offset - ahead_at_);
  const std::size_t n = std::min(out.size(), ahead_.size() - from);
  std::memcpy(out.data(), ahead_.data() + from, n);
  return n;
}

Result<void> WritebackFdSink::flush() {
  if (pending_.empty()) return {};
  auto r = write_through(pending_);
  pending_.clear();
  return r;
}

Result<void> WritebackFdSink::write_through(ByteView bytes) {
  if (auto r = out_.write(bytes); !r) return stopped(std::move(r.error()));
  written_ += bytes.size();
  start_writeback();
  return {};
}

// The file is written from its start, so its offset is how far the output got. A gathered
// write carries bytes of many entries: those of a short write before the failure count.
std::unexpected<Error> WritebackFdSink::stopped(Error error) {
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at >= 0) written_ = static_cast<std::uint64_t>(at);
  return fail(std::move(error));
}

void WritebackFdSink::start_writeback() {
  while (written_ - started_ >= stretch_) {
    // Only a hint: the final flush reports any failure to write.
    ::sync_file_range(fd_, static_cast<off64_t>(started_), static_cast<off64_t>(stretch_),
                      SYNC_FILE_RANGE_WRITE);
    started_ += stretch_;
  }
}

}  // namespace vesk::tar
