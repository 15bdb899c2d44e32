// The entry of a fuzz target in the test build, in place of libFuzzer's: runs the target
// once over each input file named on the command line (a directory stands for the files
// in it), as libFuzzer runs a corpus, so that the seeds are checked under the sanitizers
// of that build. Exits 1 when a path cannot be read or there is no input at all; a fault
// the target finds ends the process as it would end libFuzzer's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The input files `path` names: itself, or the regular files directly in it, sorted.
std::optional<std::vector<fs::path>> inputs_of(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    return std::vector<fs::path>{path};
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(path, ec)) {
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  }
  if (ec) return std::nullopt;
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<std::vector<std::uint8_t>> read_input(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool run_one(const fs::path& path) {
  auto bytes = read_input(path);
  if (!bytes) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  std::printf("%s (%zu bytes)\n", path.c_str(), bytes->size());
  std::fflush(stdout);  // named before it runs, should the run end the process
  // The bytes in a buffer of exactly their size, so that a read past the end is one the
  // address sanitizer sees; never a null pointer, as libFuzzer never passes one.
  const auto copy = std::make_unique<std::uint8_t[]>(bytes->size());
  std::copy(bytes->begin(), bytes->end(), copy.get());
  const int verdict = LLVMFuzzerTestOneInput(copy.get(), bytes->size());
  // 0, or -1 for an input not worth keeping in a corpus; libFuzzer reserves the rest.
  if (verdict != 0 && verdict != -1) {
    std::fprintf(stderr, "%s: the target returned %d\n", path.c_str(), verdict);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t ran = 0;
  for (int i = 1; i < argc; ++i) {
    auto files = inputs_of(argv[i]);
    if (!files) {
      std::fprintf(stderr, "no input at %s\n", argv[i]);
      return 1;
    }
    for (const auto& file : *files) {
      if (!run_one(file)) return 1;
      ++ran;
    }
  }
  if (ran == 0) {
    std::fprintf(stderr, "usage: %s SEED_FILE_OR_DIRECTORY...: no input ran\n", argv[0]);
    return 1;
  }
  std::printf("%zu inputs ran\n", ran);
  return 0;
}
