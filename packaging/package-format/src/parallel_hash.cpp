#include "package_format/parallel_hash.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

namespace vesk {

std::size_t parallel_worker_limit() {
  return std::max(1u, std::thread::hardware_concurrency());
}

void for_each_index_on_workers(
    std::size_t count, const std::function<void(std::size_t index, std::size_t worker)>& task) {
  std::atomic<std::size_t> next{0};
  auto work = [&](std::size_t worker) {
    for (std::size_t i = next++; i < count; i = next++) task(i, worker);
  };
  std::vector<std::jthread> pool;
  std::size_t workers = std::min(parallel_worker_limit(), std::max<std::size_t>(count, 1));
  for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(work, w);
  work(0);
}

void for_each_index_in_parallel(std::size_t count, const std::function<void(std::size_t)>& task) {
  for_each_index_on_workers(count, [&](std::size_t index, std::size_t) { task(index); });
}

std::vector<HashedBlob> hash_all(std::vector<Bytes> buffers) {
  std::vector<std::optional<HashedBlob>> hashed(buffers.size());
  for_each_index_in_parallel(
      buffers.size(), [&](std::size_t i) { hashed[i] = HashedBlob::of(std::move(buffers[i])); });
  std::vector<HashedBlob> out;
  out.reserve(hashed.size());
  for (auto& h : hashed) out.push_back(std::move(*h));
  return out;
}

}  // namespace vesk
