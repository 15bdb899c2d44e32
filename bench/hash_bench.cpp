// Hashing throughput of the BLAKE3 build, one thread, on data held in memory.
// Compare with: head -c 64M /dev/urandom > f && time b3sum --num-threads 1 f
#include <benchmark/benchmark.h>

#include "package_format/model/digest.hpp"

namespace {

void BM_HashBytes(benchmark::State& state) {
  vesk::Bytes data(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vesk::hash_bytes(data));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashBytes)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
