#include "pkg_cli/publish_local.hpp"

#include <fmt/format.h>

#include "app_registry/blob_node.hpp"
#include "app_registry/ctrl_c_listener.hpp"
#include "app_registry/registry_dir.hpp"
#include "package_format/model/digest.hpp"
#include "support/core/quote.hpp"
#include "support/fs/file_io.hpp"

namespace vesk {
namespace {

void print_published(const LocalPublishOutcome& outcome, const std::filesystem::path& registry_dir,
                     Writer& err) {
  // The id and the version are the package's own, as its author wrote them.
  err.print("published {}@{} ({}) to {}\n", shown_value(outcome.app_id),
            shown_value(outcome.version), format_package_id(outcome.package_id),
            shown_value(display_path(registry_dir)));
  err.print("content-hash: blake3:{}\n", outcome.zpak_hash);
}

// Without serving, the ticket in the index resolves for nobody.
void print_not_serving(const std::filesystem::path& registry_dir, Writer& err) {
  err.print(
      "note: blob uploaded to {}/blobs; re-run with --serve (or run a persistent registry node) "
      "so the index ticket resolves for clients\n",
      shown_value(display_path(registry_dir)));
}

}  // namespace

Result<void> publish_local(quic::EndpointThread endpoint_thread, LocalPublishTask task,
                           Writer& err) {
  // Opened once: the store, the lock and the index are all reached beneath it. The folders
  // made on the way go again when the publish fails, after the node has let its own go.
  const std::filesystem::path blobs = task.registry_dir / "blobs";
  auto registry = RegistryDir::open(task.registry_dir);
  if (!registry) {
    return fail(os_error(fmt::format("create blob store {}", display_path(blobs)),
                         registry.error().errnum));
  }
  auto node =
      open_blob_node(std::move(endpoint_thread), registry->fd(), "blobs", blobs, registry->made());
  if (!node) return fail(std::move(node.error()));
  auto outcome =
      publish_file_into_registry(*node, {*registry, task.package, task.publisher, task.registry_key,
                                         task.registry_id, task.arch, err});
  if (!outcome) return fail(std::move(outcome.error()));
  registry->keep();
  print_published(*outcome, task.registry_dir, err);
  if (!task.serve) {
    print_not_serving(task.registry_dir, err);
    return {};
  }
  // The handler goes in before the line that invites Ctrl-C, so a press right after it
  // ends the run cleanly instead of killing the process.
  auto ctrl_c = listen_for_ctrl_c();
  if (!ctrl_c) return fail(std::move(ctrl_c.error()).context("await Ctrl-C"));
  err.line("serving blobs \u2014 Ctrl-C to stop");
  ctrl_c->wait();
  return {};
}

}  // namespace vesk
