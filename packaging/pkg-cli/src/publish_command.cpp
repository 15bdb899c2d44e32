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
#include "support/core/quote.hpp"
#include "support/fs/file_io.hpp"

namespace vesk {
namespace {

Result<std::optional<Arch>> arch_choice(const std::optional<std::string>& arch) {
  if (!arch) return std::nullopt;
  if (auto known = arch_from_name(*arch)) return known;
  return fail(fmt::format("unknown --arch {} (expected x86_64 or aarch64)", quote_text(*arch)));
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
