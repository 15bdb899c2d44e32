// Feeds whole package files through verify, inspect and unpack, as the commands run them,
// into a scratch directory of this process. Any input must end in a result or an error:
// no crash, no hang, and nothing written outside the destination.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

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
    fs::path d = fs::temp_directory_path() / ("vesk-package-file-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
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
  std::error_code ec;
  fs::remove_all(dest, ec);
  return 0;
}
