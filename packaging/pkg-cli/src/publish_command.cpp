#include "pkg_cli/publish_command.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "app_registry/build_index_entry.hpp"
#include "app_registry/publish_https.hpp"
#include "app_registry/registry_url.hpp"
#include "package_format/file/package_file.hpp"
#include "package_format/model/identity.hpp"
#include "pkg_cli/error_wrappers.hpp"
#include "pkg_cli/publish_local.hpp"
#include "quic_endpoint/quic_endpoint.hpp"
#include "registry_types/arch.hpp"
#include "support/core/ascii_case.hpp"
#include "support/core/quote.hpp"
#include "support/fs/file_io.hpp"

namespace vesk {
namespace {

Result<std::optional<Arch>> arch_choice(const std::optional<std::string>& arch) {
  if (!arch) return std::nullopt;
  if (auto known = arch_from_name(*arch)) return known;
  return fail(fmt::format("unknown --arch {} (expected x86_64 or aarch64)", quote_text(*arch)));
}

enum class RegistryKind { Http, Directory };

bool is_http_registry(std::string_view registry) {
  return registry.starts_with("http://") || registry.starts_with("https://");
}

// Whether the scheme is file, http or https, in any case.
bool is_registry_scheme(std::string_view scheme) {
  for (std::string_view known : {"file", "http", "https"}) {
    if (equal_ignoring_ascii_case(scheme, known)) return true;
  }
  return false;
}

// "http:" or "https:" in lower case without the "//" that must follow: a URL mistyped, not
// a directory ("http:/example.org" would make a folder named "http:").
std::optional<std::string_view> mistyped_http_scheme(std::string_view registry) {
  for (std::string_view scheme : {"http", "https"}) {
    if (registry.starts_with(scheme) && registry.substr(scheme.size()).starts_with(':'))
      return scheme;
  }
  return std::nullopt;
}

// Only the lower-case http:// and https:// with a host reach a server. Any other scheme, a
// lower-case http: or https: without "//", and an http(s) URL without a host are refused
// rather than taken for a directory, where a mistyped URL would be published in silence,
// or sent to a host the text does not name; file, http and https in upper or mixed case,
// "file:/x" and "//host/path" stay the directory paths they always were.
Result<RegistryKind> registry_kind(std::string_view registry) {
  if (is_http_registry(registry)) {
    if (auto host = require_url_host(registry); !host) return fail(std::move(host.error()));
    return RegistryKind::Http;
  }
  if (auto scheme = mistyped_http_scheme(registry)) {
    return fail(fmt::format("mistyped registry URL \"{}\" (expected \"{}://\" and a host)",
                            shown_url(registry), *scheme));
  }
  auto scheme = url_scheme_of(registry);
  if (!scheme || is_registry_scheme(*scheme)) return RegistryKind::Directory;
  return fail(
      fmt::format("unsupported registry URL scheme \"{}\" (expected a directory, file://, "
                  "http:// or https://)",
                  shown_value(*scheme)));
}

// The registry text less one leading "file://".
std::filesystem::path registry_directory(std::string_view registry) {
  if (registry.starts_with("file://")) registry.remove_prefix(7);
  return std::filesystem::path(std::string(registry));
}

Result<void> dry_run(const Command::Publish& args, PackageFile& package, std::optional<Arch> arch,
                     Writer& out, Writer& err) {
  auto publisher = args.identity ? load_identity(*args.identity)
                                 : Result<SigningIdentity>(generate_signing_identity());
  if (!publisher) return fail(std::move(publisher.error()));
  auto built = build_index_entry(package, *publisher, arch);
  if (!built) return fail(wrap_build_entry_error(built.error()));
  out.line(write_index_entry_json(built->entry));
  err.print("content-hash: blake3:{}\n", built->entry.zpak_hash);
  err.print("package-id:   {}\n", format_package_id(built->package_id));
  return {};
}

// All of it on the calling thread: libcurl's easy interface makes the exchange there.
Result<void> publish_http(const Command::Publish& args, PackageFile& package,
                          const SigningIdentity& publisher, std::optional<Arch> arch, Writer& err) {
  auto built = build_index_entry(package, publisher, arch);
  if (!built) return fail(wrap_build_entry_error(built.error()));
  auto sent = publish_https(args.registry, built->entry);
  if (!sent) {
    return fail(wrap_emit_error(sent.error()));
  }
  // The id and the version are the package's own, as its author wrote them.
  err.print("emitted signed entry for {}@{} to {}\n", shown_value(built->entry.app_id),
            shown_value(built->entry.version), shown_url(args.registry));
  return {};
}

// The publish runs on the calling thread; the blob endpoint's thread is the one it adds,
// started before the registry or its key is touched, so that a publish that cannot have
// it fails first and leaves nothing behind.
Result<void> publish_to_directory(const Command::Publish& args, PackageFile package,
                                  const SigningIdentity& publisher, std::optional<Arch> arch,
                                  Writer& err) {
  auto endpoint_thread = quic::EndpointThread::start();
  if (!endpoint_thread) {
    return fail(std::move(endpoint_thread.error()).context("build the asynchronous runtime"));
  }
  auto registry_key = load_identity(args.registry_key ? *args.registry_key : *args.identity);
  if (!registry_key) return fail(std::move(registry_key.error()));
  LocalPublishTask task{publisher,
                        *registry_key,
                        registry_directory(args.registry),
                        std::move(package),
                        args.registry_id,
                        args.serve,
                        arch};
  return publish_local(std::move(*endpoint_thread), std::move(task), err);
}

}  // namespace

Result<void> run_publish(const Command::Publish& args, Writer& out, Writer& err) {
  // Opened here, read later in one streamed pass by the road taken.
  auto package = PackageFile::open_unindexed(args.file);
  if (!package) {
    return fail(
        std::move(package.error()).context(fmt::format("read {}", display_path(args.file))));
  }
  auto arch = arch_choice(args.arch);
  if (!arch) return fail(std::move(arch.error()));
  if (args.dry_run) return dry_run(args, *package, *arch, out, err);

  if (!args.identity) {
    return fail("--identity is required to publish (only --dry-run may run keyless)");
  }
  auto publisher = load_identity(*args.identity);
  if (!publisher) return fail(std::move(publisher.error()));
  auto kind = registry_kind(args.registry);
  if (!kind) return fail(std::move(kind.error()));
  if (*kind == RegistryKind::Http) return publish_http(args, *package, *publisher, *arch, err);
  return publish_to_directory(args, std::move(*package), *publisher, *arch, err);
}

}  // namespace vesk
