/*
 * Makes a new identity file. It first refuses an existing path, then generates the key, creates
 * the parent directories and writes the identity text through exclusive creation. The path goes to
 * err and the public key in hex to out, and only after the file is fully written and closed.
 */
#include "pkg_cli/keygen_command.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "package_format/model/identity.hpp"
#include "support/core/hex.hpp"
#include "support/crypto/identity_file.hpp"
#include "support/fs/file_io.hpp"
#include "support/fs/make_dirs.hpp"
#include "support/fs/secret_file.hpp"
#include "support/fs/write_all.hpp"

namespace vesk {
namespace {

Error refusal(const std::filesystem::path& out) {
  return Error(
      fmt::format("{} exists; refusing to overwrite a signing identity", display_path(out)));
}

// Anything stat reaches counts as existing, a directory as well as a file. A dangling symlink does
// not, because stat follows it.
Result<void> refuse_existing(const std::filesystem::path& out) {
  struct stat st {};
  if (::stat(out.c_str(), &st) == 0) return fail(refusal(out));
  return {};
}

Result<void> make_parent_directories(const std::filesystem::path& out) {
  const std::filesystem::path parent = out.parent_path();
  // A bare file name such as "id.json" has an empty parent, so there is nothing to create.
  if (parent.empty()) return {};
  if (auto made = create_dir_all(parent); !made) {
    return fail(
        os_error(made.error().errnum).context(fmt::format("mkdir {}", display_path(parent))));
  }
  return {};
}

// The existence test before creating gives the friendly message; the exclusive creation
// is the one that holds.
Result<void> write_identity_file(const std::filesystem::path& out, std::string_view text) {
  const std::string context = fmt::format("write {}", display_path(out));
  auto file = create_secret_file(out);
  // If the path appeared after the stat check, exclusive creation reports EEXIST, and the same
  // refusal message is given.
  if (!file && file.error().errnum == EEXIST) return fail(refusal(out));
  if (!file) return fail(file.error().to_error().context(context));
  auto written = write_all(file->get(), as_bytes(text));
  // reset() closes the file. A close failure is recorded only when the write succeeded, so the
  // first error is the one reported.
  if (file->reset() != 0 && written) written = fs_failure(errno);
  if (!written) return fail(written.error().to_error().context(context));
  return {};
}

}  // namespace

Result<void> run_keygen(const Command::Keygen& args, Writer& out, Writer& err) {
  // Checked before the key is made and the directories are created, so a refused path leaves
  // nothing new behind.
  if (auto absent = refuse_existing(args.out); !absent) return absent;
  const SigningIdentity identity = generate_signing_identity();
  if (auto made = make_parent_directories(args.out); !made) return made;
  const SecretText text = indented_identity_text(identity.key());
  if (auto written = write_identity_file(args.out, text.text()); !written) return written;
  err.line(fmt::format("wrote {}", display_path(args.out)));
  out.line(encode_hex(identity.public_key()));
  return {};
}

}  // namespace vesk
