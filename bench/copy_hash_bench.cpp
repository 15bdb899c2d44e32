// Copying a file held in the page cache into a fresh file, three ways: inside the kernel
// (no hash), through a buffer (read and write, no hash), and by copy_and_hash (read,
// hashed and written from one buffer). The first two bound what the third can reach.
// BENCH_DIR names the directory of the two files (default /tmp); run it there with
// ./bench_copy_hash --benchmark_repetitions=5.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/core/io_block.hpp"
#include "support/crypto/copy_and_hash.hpp"
#include "support/fs/file_copy.hpp"
#include "support/fs/read_at.hpp"
#include "support/fs/unique_fd.hpp"
#include "support/fs/write_all.hpp"

namespace {

std::string bench_path(const char* leaf) {
  const char* dir = std::getenv("BENCH_DIR");
  return std::string(dir ? dir : "/tmp") + "/" + leaf;
}

// A source of `size` bytes, written once, and a target emptied before each copy.
class Files {
 public:
  explicit Files(std::uint64_t size)
      : source_path_(bench_path("vesk-copy-bench-source")),
        target_path_(bench_path("vesk-copy-bench-target")) {
    vesk::UniqueFd out(
        ::open(source_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0) throw std::runtime_error("cannot make " + source_path_);
    std::vector<std::uint8_t> block(vesk::kIoBlock);
    for (std::uint64_t done = 0; done < size; done += block.size()) {
      for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::uint8_t>((done + i) * 131 + 7);
      }
      if (!vesk::write_all(out.get(), block)) throw std::runtime_error("cannot write");
    }
    source_ = vesk::UniqueFd(::open(source_path_.c_str(), O_RDONLY | O_CLOEXEC));
    target_ = vesk::UniqueFd(
        ::open(target_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  }
  ~Files() {
    ::unlink(source_path_.c_str());
    ::unlink(target_path_.c_str());
  }

  int source() const { return source_.get(); }
  int empty_target() const {
    if (::ftruncate(target_.get(), 0) != 0 || ::lseek(target_.get(), 0, SEEK_SET) != 0) {
      throw std::runtime_error("cannot empty the target");
    }
    return target_.get();
  }

 private:
  std::string source_path_;
  std::string target_path_;
  vesk::UniqueFd source_;
  vesk::UniqueFd target_;
};

template <typename Copy>
void run(benchmark::State& state, Copy copy) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  Files files(size);
  for (auto _ : state) copy(files.source(), size, files.empty_target());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_CopyInKernel(benchmark::State& state) {
  run(state, [](int in, std::uint64_t size, int out) {
    benchmark::DoNotOptimize(vesk::copy_range(in, 0, out, size));
  });
}

void BM_CopyThroughBuffer(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(vesk::kIoBlock);
  run(state, [&](int in, std::uint64_t size, int out) {
    for (std::uint64_t done = 0; done < size; done += buffer.size()) {
      auto got = vesk::read_at_full(in, buffer, done);
      if (!got || !vesk::write_all(out, vesk::ByteView(buffer).first(*got))) {
        throw std::runtime_error("copy failed");
      }
    }
  });
}

void BM_CopyAndHash(benchmark::State& state) {
  run(state, [](int in, std::uint64_t size, int out) {
    benchmark::DoNotOptimize(vesk::copy_and_hash(in, 0, size, out));
  });
}

// One large body, and one of a single I/O block (the most a small file is).
BENCHMARK(BM_CopyInKernel)->Arg(256 << 20)->Arg(256 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyThroughBuffer)->Arg(256 << 20)->Arg(256 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyAndHash)->Arg(256 << 20)->Arg(256 << 10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
