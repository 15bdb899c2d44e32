/*
 * A helper thread reads a descriptor into a ring of fixed-size pieces while the caller consumes
 * them, so reading and consuming overlap. first_ (the oldest filled piece), filled_, reading_,
 * cancelled_, read_error_, fd_ and inspect_ are shared under mutex_, and every change is announced
 * on changed_. read() starts a job by setting reading_, then takes the pieces in order. run()
 * fills free pieces until end of file, an error or a cancel, and then clears reading_. `inspect`
 * sees each piece on the helper thread, and `consume` sees it on the caller's thread.
 */
#include "support/fs/read_ahead.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>

namespace vesk {

// The helper starts here and waits in run until a read begins; its stop token ends that wait.
ReadAhead::ReadAhead(std::size_t piece_size, std::size_t pieces)
    : pieces_(make_pieces(piece_size, pieces)),
      helper_([this](std::stop_token stop) { run(stop); }) {}

std::vector<ReadAhead::Piece> ReadAhead::make_pieces(std::size_t piece_size, std::size_t pieces) {
  std::vector<Piece> out(pieces);
  for (Piece& piece : out) piece.bytes.resize(piece_size);
  return out;
}

Result<std::uint64_t> ReadAhead::read(int fd, const std::function<void(ByteView)>& inspect,
                                      const std::function<Result<void>(ByteView)>& consume) {
  std::unique_lock lock(mutex_);
  fd_ = fd;
  inspect_ = &inspect;
  // Empties the ring for the new job.
  first_ = filled_ = 0;
  read_error_ = 0;
  cancelled_ = false;
  reading_ = true;
  changed_.notify_all();

  std::uint64_t total = 0;
  std::optional<Error> refused;
  while (true) {
    // Filled pieces are taken before the helper's stop is noticed, so bytes read before end of
    // file or an error are still consumed.
    changed_.wait(lock, [&] { return filled_ > 0 || !reading_; });
    if (filled_ == 0) break;
    const Piece& piece = pieces_[first_];
    // Unlocked during consume so the helper keeps filling; this piece stays untouched because the
    // helper only writes unfilled slots.
    lock.unlock();
    auto consumed = consume(ByteView(piece.bytes).first(piece.length));
    lock.lock();
    if (!consumed) {
      refused = std::move(consumed.error());
      cancelled_ = true;
      changed_.notify_all();
      // Waits until the helper has seen the cancel and stopped, so it no longer uses fd_ or
      // inspect_ once read returns.
      changed_.wait(lock, [&] { return !reading_; });
      break;
    }
    total += piece.length;
    // Advances around the ring, e.g. with 4 pieces, 3 becomes 0.
    first_ = (first_ + 1) % pieces_.size();
    --filled_;
    changed_.notify_all();
  }
  fd_ = -1;
  inspect_ = nullptr;
  // A refusal by consume takes precedence over a read error.
  if (refused) return fail(std::move(*refused));
  if (read_error_ != 0) return fail(os_error(read_error_));
  return total;
}

void ReadAhead::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // wait returns false once stop is requested, which ends run; it wakes for a job that is
  // cancelled or has a free piece.
  while (changed_.wait(lock, stop,
                       [&] { return reading_ && (cancelled_ || filled_ < pieces_.size()); })) {
    if (cancelled_) {
      reading_ = false;
      changed_.notify_all();
      continue;
    }
    // The consumer only touches filled pieces, so this one is the helper's alone.
    Piece& piece = pieces_[(first_ + filled_) % pieces_.size()];
    const int fd = fd_;
    const auto& inspect = *inspect_;
    // The read and inspect run unlocked, on copies of fd_ and inspect_ taken under the lock.
    lock.unlock();
    ssize_t n;
    do {
      n = ::read(fd, piece.bytes.data(), piece.bytes.size());
    } while (n < 0 && errno == EINTR);
    const int error = n < 0 ? errno : 0;
    // inspect runs before the piece is counted, so it sees the bytes before consume does.
    if (n > 0) inspect(ByteView(piece.bytes).first(static_cast<std::size_t>(n)));
    lock.lock();
    if (n > 0) {
      piece.length = static_cast<std::size_t>(n);
      ++filled_;
    } else {
      read_error_ = error;
      reading_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace vesk
