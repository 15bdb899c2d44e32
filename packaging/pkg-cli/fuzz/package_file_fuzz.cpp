// Feeds whole package files through verify, inspect and unpack, as the commands run them,
// into a scratch directory of this process. Any input must end in a result or an error:
// no crash, no hang, and nothing written outside the destination; and the reader must
// index it alike at every block size.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "package_format/package_file.hpp"
#include "pkg_cli/command_line.hpp"
#include "pkg_cli/inspect_command.hpp"
#include "pkg_cli/unpack_command.hpp"
#include "pkg_cli/verify_command.hpp"
#include "support/core/writer.hpp"

namespace {

namespace fs = std::filesystem;

class Discard final : public vesk::Writer {
 public:
  void write(std::string_view) override {}
};

const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path d =
        fs::temp_directory_path() / ("vesk-package-file-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The reader takes the file in blocks: at the smallest block size, where headers and
// bodies cross block edges everywhere, it must read any input as at the usual size.
void check_block_sizes(const fs::path& package) {
  using vesk::PackageFile;
  auto usual = PackageFile::open(package, PackageFile::Payload::Hash);
  auto small = PackageFile::open(package, PackageFile::Payload::Hash, PackageFile::Wording::File,
                                 PackageFile::kMinReadBlock);
  if (bool(usual) != bool(small)) std::abort();
  if (!usual) {
    if (!(usual.error() == small.error())) std::abort();
    return;
  }
  if (usual->payload().size() != small->payload().size()) std::abort();
  for (std::size_t i = 0; i < usual->payload().size(); ++i) {
    const auto &a = usual->payload()[i], &b = small->payload()[i];
    if (a.digest != b.digest || a.place.offset != b.place.offset || a.place.size != b.place.size)
      std::abort();
  }
  if (usual->held().size() != small->held().size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path package = scratch() / "input.zpak";
  const fs::path dest = scratch() / "dest";
  std::ofstream(package, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  Discard out, err;
  (void)vesk::run_verify({.trusted_key = {}, .file = package}, out, err);
  (void)vesk::run_inspect({.file = package}, out, err);
  (void)vesk::run_unpack({.dest = dest, .file = package}, out, err);
  check_block_sizes(package);
  std::error_code ec;
  fs::remove_all(dest, ec);
  return 0;
}
