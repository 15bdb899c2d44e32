// Feeds whole package files through verify, inspect and unpack, as the commands run them,
// into a scratch directory of this process. Any input must end in a result or an error:
// no crash, no hang, and nothing written outside the destination. Beside that:
// - the streamed reader must find what reading the file into memory finds: the same
//   error, or the same id and the same bodies, each under the digest of its bytes;
// - an input that verifies under the fuzzing key is signed, and the result must verify
//   and unpack to the same tree as the input.
// Seed the corpus with packages signed by that key (scripts/fuzz.sh makes some).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "package_format/file/package_file.hpp"
#include "package_format/ops/verify.hpp"
#include "package_format/testing/read_package.hpp"
#include "pkg_cli/command_line.hpp"
#include "pkg_cli/inspect_command.hpp"
#include "pkg_cli/sign_command.hpp"
#include "pkg_cli/unpack_command.hpp"
#include "pkg_cli/verify_command.hpp"
#include "support/core/writer.hpp"
#include "support/crypto/identity_file.hpp"

namespace {

namespace fs = std::filesystem;
using vesk::Digest;
using vesk::PackageFile;

class Discard final : public vesk::Writer {
 public:
  void write(std::string_view) override {}
};

// The process's scratch directory, removed when the process exits.
class Scratch {
 public:
  Scratch()
      : dir_(fs::temp_directory_path() / ("vesk-package-file-fuzz-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

const fs::path& scratch() {
  static const Scratch made;
  return made.dir();
}

// The identity the seed packages are signed with: every byte of its secret is 7.
const fs::path& fuzzing_identity() {
  static const fs::path path = [] {
    fs::path p = scratch() / "identity.json";
    vesk::Ed25519Secret secret;
    secret.fill(7);
    std::ofstream(p) << vesk::indented_identity_text(vesk::Ed25519Key(secret)).text();
    return p;
  }();
  return path;
}

// Every body the streamed reader found, by digest, with its length.
std::map<Digest, std::uint64_t> streamed_bodies(const PackageFile& file) {
  std::map<Digest, std::uint64_t> bodies;
  for (const auto& [digest, bytes] : file.held()) bodies.emplace(digest, bytes.size());
  for (const auto& body : file.payload()) bodies.emplace(body.digest, body.place.size);
  return bodies;
}

void compare_with_memory(const fs::path& package) {
  auto streamed = PackageFile::open(package, PackageFile::Payload::Hash);
  auto memory = vesk::testing::read_package(package);
  if (bool(streamed) != bool(memory)) std::abort();
  if (!streamed) {
    if (!(streamed.error() == memory.error())) std::abort();
    return;
  }
  if (streamed->package_id() != memory->package_id) std::abort();
  std::map<Digest, std::uint64_t> held;
  for (const auto& [digest, bytes] : memory->blobs) held.emplace(digest, bytes.size());
  if (streamed_bodies(*streamed) != held) std::abort();
}

// A tree as unpack leaves it: every file's path and bytes.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    tree[fs::relative(it->path(), dir).string()] = {std::istreambuf_iterator<char>(in), {}};
  }
  return tree;
}

bool verifies(const fs::path& package) {
  Discard out, err;
  auto verdict = vesk::run_verify({.trusted_key = {}, .file = package}, out, err);
  return verdict && *verdict == 0;
}

// Signing what verifies keeps it a package that verifies and unpacks alike.
void sign_and_compare(const fs::path& package) {
  if (!verifies(package)) return;
  const fs::path signed_copy = scratch() / "signed.zpak";
  fs::copy_file(package, signed_copy, fs::copy_options::overwrite_existing);
  Discard out, err;
  auto resigned = vesk::run_sign({.identity = fuzzing_identity(), .file = signed_copy}, out, err);
  if (!resigned) return;  // another publisher's package: refused, and that is all
  if (!verifies(signed_copy)) std::abort();
  const fs::path before = scratch() / "before", after = scratch() / "after";
  const bool unpacked = bool(vesk::run_unpack({.dest = before, .file = package}, out, err));
  if (unpacked != bool(vesk::run_unpack({.dest = after, .file = signed_copy}, out, err)))
    std::abort();
  if (unpacked && tree_of(before) != tree_of(after)) std::abort();
  std::error_code ec;
  fs::remove_all(before, ec);
  fs::remove_all(after, ec);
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
  compare_with_memory(package);
  sign_and_compare(package);
  std::error_code ec;
  fs::remove_all(dest, ec);
  return 0;
}
