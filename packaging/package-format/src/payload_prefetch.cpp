#include "package_format/payload_prefetch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "package_format/parallel_hash.hpp"
#include "package_format/payload_open.hpp"
#include "support/fs/file_io.hpp"

namespace vesk {
namespace {

// Files held at a time: with kMaxSize, a bound on the memory held.
constexpr std::size_t kWindow = 256;
constexpr std::size_t kMaxWorkers = 4;

}  // namespace

PayloadPrefetch::PayloadPrefetch(std::filesystem::path payload_dir, std::vector<Wanted> order)
    : payload_dir_(std::move(payload_dir)),
      root_(open_payload_dir(payload_dir_)),
      order_(std::move(order)),
      slots_(std::min(kWindow, order_.size() + 1)) {
  const std::size_t workers =
      std::min({kMaxWorkers, std::max<std::size_t>(parallel_worker_limit(), 2) - 1, order_.size()});
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

PayloadPrefetch::~PayloadPrefetch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  workers_.clear();  // joins
}

bool PayloadPrefetch::is_next(const PayloadSource& source) const {
  return taken_ < order_.size() && order_[taken_].source == &source;
}

Result<ByteView> PayloadPrefetch::next() {
  std::unique_lock lock(mutex_);
  Slot& slot = slots_[taken_ % slots_.size()];
  ready_.wait(lock, [&] { return slot.ready; });
  slot.ready = false;
  ++taken_;
  // The slot taken before this one is free again; workers are woken a few slots at a time.
  if (idle_ > 0 && (taken_ % 16 == 0 || claimed_ == taken_)) room_.notify_all();
  lock.unlock();
  if (slot.failure) return fail(std::move(*slot.failure));
  return ByteView(slot.bytes);
}

void PayloadPrefetch::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    auto has_room = [&] {
      // A slot is free once the file read into it before has been handed on and its bytes
      // replaced by the next call: the writer holds one slot beyond those taken.
      return stopping_ || claimed_ >= order_.size() || claimed_ + 1 < taken_ + slots_.size();
    };
    if (!has_room()) {
      ++idle_;
      room_.wait(lock, has_room);
      --idle_;
    }
    if (stopping_ || claimed_ >= order_.size()) return;
    const std::size_t i = claimed_++;
    lock.unlock();
    Slot& slot = slots_[i % slots_.size()];
    read_one(order_[i], slot);
    lock.lock();
    slot.ready = true;
    ready_.notify_one();
  }
}

void PayloadPrefetch::read_one(const Wanted& wanted, Slot& slot) const {
  const PayloadSource& source = *wanted.source;
  const std::filesystem::path path = payload_dir_ / source.relative_path;
  const Error changed(fmt::format("payload file {} changed while packing", display_path(path)));
  slot.failure.reset();
  UniqueFd fd(root_ ? open_payload_file(root_.get(), source.relative_path) : -1);
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != source.size) {
    slot.failure = changed;
    return;
  }
  // One byte more than expected shows a file that grew.
  slot.bytes.resize(static_cast<std::size_t>(source.size) + 1);
  std::size_t filled = 0;
  while (filled < slot.bytes.size()) {
    const std::size_t asked = slot.bytes.size() - filled;
    ssize_t n = ::read(fd.get(), slot.bytes.data() + filled, asked);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      slot.failure =
          Error(os_error(errno)).context(fmt::format("read payload file {}", display_path(path)));
      return;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    // A regular file reads short only at its end: no read is needed to find it.
    if (filled == source.size && static_cast<std::size_t>(n) < asked) break;
  }
  slot.bytes.resize(filled);
  if (filled != source.size || hash_bytes(slot.bytes) != wanted.digest) slot.failure = changed;
}

}  // namespace vesk
