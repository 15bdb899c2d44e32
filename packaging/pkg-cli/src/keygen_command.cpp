#include "pkg_cli/keygen_command.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "package_format/identity.hpp"
#include "support/file_io.hpp"
#include "support/fs/make_dirs.hpp"
#include "support/fs/secret_file.hpp"
#include "support/fs/write_all.hpp"
#include "support/hex.hpp"

namespace vesk {
namespace {

// Holds the secret's text form and wipes it when done, so it lingers in no freed memory.
class SecretText {
 public:
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { sodium_memzero(text_.data(), text_.size()); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

Error refusal(const std::filesystem::path& out) {
  return Error(
      fmt::format("{} exists; refusing to overwrite a signing identity", display_path(out)));
}

Result<void> refuse_existing(const std::filesystem::path& out) {
  struct stat st {};
  if (::stat(out.c_str(), &st) == 0) return fail(refusal(out));
  return {};
}

Result<void> make_parent_directories(const std::filesystem::path& out) {
  const std::filesystem::path parent = out.parent_path();
  if (parent.empty()) return {};
  if (auto made = create_dir_all(parent); !made) {
    return fail(os_error(made.error()).context(fmt::format("mkdir {}", display_path(parent))));
  }
  return {};
}

// The identity file's fixed layout: a JSON object indented by two spaces, no final
// newline.
SecretText identity_file_text(const SigningIdentity& identity) {
  constexpr std::string_view head = "{\n  \"secret_key_hex\": \"";
  constexpr std::string_view tail = "\"\n}";
  SecretText hex(encode_hex(identity.secret()));
  // Built in one reserved buffer so no copy of the secret is left behind.
  std::string text;
  text.reserve(head.size() + hex.text().size() + tail.size());
  text.append(head).append(hex.text()).append(tail);
  return SecretText(std::move(text));
}

// The existence test before creating gives the friendly message; the exclusive creation
// is the one that holds.
Result<void> write_identity_file(const std::filesystem::path& out, std::string_view text) {
  const std::string context = fmt::format("write {}", display_path(out));
  auto file = create_secret_file(out);
  if (!file && file.error() == EEXIST) return fail(refusal(out));
  if (!file) return fail(os_error(file.error()).context(context));
  auto written = write_all(file->get(), as_bytes(text));
  if (file->reset() != 0 && written) written = fail(os_error(errno));
  if (!written) return fail(std::move(written.error()).context(context));
  return {};
}

}  // namespace

Result<void> run_keygen(const Command::Keygen& args, Writer& out, Writer& err) {
  if (auto absent = refuse_existing(args.out); !absent) return absent;
  const SigningIdentity identity = generate_signing_identity();
  if (auto made = make_parent_directories(args.out); !made) return made;
  const SecretText text = identity_file_text(identity);
  if (auto written = write_identity_file(args.out, text.text()); !written) return written;
  err.line(fmt::format("wrote {}", display_path(args.out)));
  out.line(encode_hex(identity.public_key()));
  return {};
}

}  // namespace vesk
