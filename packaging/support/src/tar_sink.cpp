/*
 * Sinks that take tar output. `FdSink` writes to a descriptor, looping until every byte is
 * written. `Sink::write_from` copies a byte range of another descriptor through `pread` and
 * `write`, and `FdSink` overrides it with `copy_range`. `WritebackFdSink` forwards to an inner
 * sink, counts bytes, and starts writeback for each full stretch.
 */
#include "support/tar_sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/file_copy.hpp"

namespace vesk::tar {

Result<void> FdSink::write(ByteView bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    // After a short write the loop continues with the bytes not yet written.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::uint64_t> Sink::write_from(int in, std::uint64_t offset, std::uint64_t size) {
  // The buffer is at most 256 KiB and no larger than `size`. For size 0 it is empty and the loop
  // never runs.
  Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, 256 * 1024)));
  std::uint64_t done = 0;
  while (done < size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, buffer.size()));
    // `pread` reads at `offset + done` without moving the input descriptor's own file offset.
    ssize_t got = ::pread(in, buffer.data(), want, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error(errno));
    // Input ending early returns fewer bytes than `size`; the caller must compare.
    if (got == 0) break;
    if (auto r = write(ByteView(buffer).first(static_cast<std::size_t>(got))); !r) {
      return fail(std::move(r.error()));
    }
    done += static_cast<std::uint64_t>(got);
  }
  return done;
}

Result<std::uint64_t> FdSink::write_from(int in, std::uint64_t offset, std::uint64_t size) {
  auto copied = copy_range(in, offset, fd_, size);
  // `copy_range` reports failure as an error value that `os_error` turns into this file's error
  // type.
  if (!copied) return fail(os_error(copied.error()));
  return *copied;
}

Result<void> WritebackFdSink::write(ByteView bytes) {
  if (auto r = out_.write(bytes); !r) return r;
  written_ += bytes.size();
  start_writeback();
  return {};
}

Result<std::uint64_t> WritebackFdSink::write_from(int in, std::uint64_t offset,
                                                  std::uint64_t size) {
  auto copied = out_.write_from(in, offset, size);
  if (!copied) return copied;
  written_ += *copied;
  start_writeback();
  return copied;
}

void WritebackFdSink::start_writeback() {
  // Each full `stretch_` since `started_` is started separately. With a stretch of 8 MiB and 20
  // MiB written, ranges 0–8 and 8–16 MiB are started and the last 4 MiB wait.
  while (written_ - started_ >= stretch_) {
    // Only a hint: the final flush reports any failure to write.
    ::sync_file_range(fd_, static_cast<off64_t>(started_), static_cast<off64_t>(stretch_),
                      SYNC_FILE_RANGE_WRITE);
    started_ += stretch_;
  }
}

}  // namespace vesk::tar
