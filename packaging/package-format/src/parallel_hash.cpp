#include "package_format/parallel_hash.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

namespace vesk {

void for_each_index_in_parallel(std::size_t count, const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < count; i = next++) task(i);
  };
  std::size_t cpus = std::max(1u, std::thread::hardware_concurrency());
  std::size_t threads = std::min(cpus, std::max<std::size_t>(count, 1));
  std::vector<std::jthread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
}

std::vector<HashedBlob> hash_all(std::vector<Bytes> buffers) {
  std::vector<std::optional<HashedBlob>> hashed(buffers.size());
  for_each_index_in_parallel(buffers.size(), [&](std::size_t i) {
    hashed[i] = HashedBlob::of(std::move(buffers[i]));
  });
  std::vector<HashedBlob> out;
  out.reserve(hashed.size());
  for (auto& h : hashed) out.push_back(std::move(*h));
  return out;
}

}  // namespace vesk
