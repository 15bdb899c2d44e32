#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "package_format/blob_map.hpp"
#include "package_format/digest.hpp"

namespace vesk {

// Runs `task(i)` for every i below `count` on up to one thread per CPU; returns when all
// are done. Tasks must not depend on each other.
void for_each_index_in_parallel(std::size_t count, const std::function<void(std::size_t)>& task);

// The same, on the calling thread alone when the tasks together handle fewer than
// `bytes` worth starting threads for: for small work a thread costs more than it saves.
void for_each_index_by_weight(std::size_t count, std::uint64_t bytes,
                              const std::function<void(std::size_t)>& task);

// The most workers `for_each_index_on_workers` ever runs: one per CPU.
std::size_t parallel_worker_limit();

// The same, telling each task which worker runs it (a number below
// `parallel_worker_limit()`), so that every worker can keep scratch space of its own.
void for_each_index_on_workers(
    std::size_t count, const std::function<void(std::size_t index, std::size_t worker)>& task);

// Hashes every buffer, several at a time; results keep the input order.
std::vector<HashedBlob> hash_all(std::vector<Bytes> buffers);

}  // namespace vesk
