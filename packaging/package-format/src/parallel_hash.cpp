/*
 * Spreads index-numbered work over threads and uses it to hash a batch of buffers. Indices are
 * handed out through one shared atomic counter, so each index runs exactly once on whichever
 * thread takes it. The calling thread works as worker 0, and the function returns only after the
 * started threads have joined. Small batches run on the caller alone; `hash_all` keeps each result
 * at its input's position.
 */
#include "package_format/parallel_hash.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

namespace vesk {

std::size_t parallel_worker_limit() {
  // `hardware_concurrency` may report 0 when unknown, so the result is at least 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

void for_each_index_on_workers(
    std::size_t count, const std::function<void(std::size_t index, std::size_t worker)>& task) {
  std::atomic<std::size_t> next{0};
  auto work = [&](std::size_t worker) {
    for (std::size_t i = next++; i < count; i = next++) task(i, worker);
  };
  std::vector<std::jthread> pool;
  // Never more workers than indices: 3 indices on 8 CPUs gives 3 workers, which is the caller plus
  // two threads. A count of 0 still gives 1 worker, the caller, which finds no index.
  std::size_t workers = std::min(parallel_worker_limit(), std::max<std::size_t>(count, 1));
  for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(work, w);
  // The jthreads join as `pool` leaves scope, so every task has finished on return.
  work(0);
}

void for_each_index_in_parallel(std::size_t count, const std::function<void(std::size_t)>& task) {
  for_each_index_on_workers(count, [&](std::size_t index, std::size_t) { task(index); });
}

void for_each_index_by_weight(std::size_t count, std::uint64_t bytes,
                              const std::function<void(std::size_t)>& task) {
  // About what one thread hashes in the time it takes to start a few more.
  constexpr std::uint64_t kWorthThreads = 1 << 20;
  if (bytes >= kWorthThreads) return for_each_index_in_parallel(count, task);
  for (std::size_t i = 0; i < count; ++i) task(i);
}

std::vector<HashedBlob> hash_all(std::vector<Bytes> buffers) {
  // Each task writes only its own slot, so no lock is needed and input order is kept.
  std::vector<std::optional<HashedBlob>> hashed(buffers.size());
  std::uint64_t bytes = 0;
  for (const Bytes& b : buffers) bytes += b.size();
  for_each_index_by_weight(buffers.size(), bytes, [&](std::size_t i) {
    hashed[i] = HashedBlob::of(std::move(buffers[i]));
  });
  std::vector<HashedBlob> out;
  out.reserve(hashed.size());
  // Every slot holds a value here, since each index ran once.
  for (auto& h : hashed) out.push_back(std::move(*h));
  return out;
}

}  // namespace vesk
