#include "pkg_cli/unpack_command.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "package_format/file/package_file.hpp"
#include "package_format/manifest/encode.hpp"
#include "package_format/ops/unpack.hpp"
#include "pkg_cli/error_wrappers.hpp"
#include "support/fs/file_io.hpp"
#include "support/fs/pending_file.hpp"
#include "support/fs/std_streams.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {
namespace {

// Writes the manifest copy at the top of the destination `dest_fd`, the directory the
// payload went into, as a new file: a file in the way is replaced, never written through,
// and keeps its permission bits; a symbolic link planted there under that name is not
// followed, and a FIFO, socket or device is refused without waiting on it, like every file
// the unpacking writes.
Result<void> write_manifest_copy(int dest_fd, std::string_view text) {
  auto failed = [](int errnum) { return fail(os_error(errnum).context("write manifest.toml")); };
  auto file = PendingFile::create_at(dest_fd, "manifest.toml", 0666, ReplacedMode::Keep);
  if (!file && file.error().kind == FsError::Kind::NotRegular) {
    return fail(Error("write manifest.toml", {"manifest.toml is not a regular file"}));
  }
  if (!file) return fail(file.error().to_error().context("write manifest.toml"));
  // A copy written in part does not stay to be taken for the package's manifest.
  if (auto written = write_all(file->fd(), text); !written) return failed(written.error().errnum);
  if (file->keep().reset() != 0) return failed(errno);
  return {};
}

}  // namespace

Result<void> run_unpack(const Command::Unpack& args, Writer&, Writer& err) {
  // Each payload body is copied from its range of the package file into its own file.
  // The bodies are hashed first, so a file gets the bytes of its digest, never those of an
  // entry that only claims that name.
  auto package = PackageFile::open(args.file, PackageFile::Payload::Hash);
  if (!package) return fail(package.error());
  auto unpacked = unpack_package(*package, package->package_id(), args.dest);
  // A file that changed meanwhile is reported as such, ahead of a verdict on its bytes.
  if (auto same = package->check_unchanged(); !same) return same;
  if (!unpacked) return fail(wrap_unpack_error(unpacked.error()));
  auto text = encode_manifest(unpacked->manifest);
  if (!text) return fail(wrap_reencode_error(text.error()));
  if (auto written = write_manifest_copy(unpacked->destination.get(), *text); !written) {
    return written;
  }
  err.line(fmt::format("unpacked {} -> {}", format_package_id(package->package_id()),
                       display_path(args.dest)));
  return {};
}

}  // namespace vesk
