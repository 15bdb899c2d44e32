#include "pkg_cli/publish_local.hpp"

#include "package_format/digest.hpp"
#include "support/file_io.hpp"

namespace vesk {

void print_published(const LocalPublishOutcome& outcome, const std::filesystem::path& registry_dir,
                     Writer& err) {
  err.print("published {}@{} ({}) to {}\n", outcome.app_id, outcome.version,
            format_package_id(outcome.package_id), display_path(registry_dir));
  err.print("content-hash: blake3:{}\n", outcome.zpak_hash);
}

void print_not_serving(const std::filesystem::path& registry_dir, Writer& err) {
  err.print(
      "note: blob uploaded to {}/blobs; re-run with --serve (or run a persistent registry node) "
      "so the index ticket resolves for clients\n",
      display_path(registry_dir));
}

// The blob node comes with the transport layer; until then the local road refuses.
Result<void> publish_local(LocalPublishTask, Writer&) {
  return fail("local publishing is not available in this build");
}

}  // namespace vesk
