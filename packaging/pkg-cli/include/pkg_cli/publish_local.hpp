#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_registry/publish_into_registry.hpp"
#include "package_format/file/package_file.hpp"
#include "package_format/model/identity.hpp"
#include "quic_endpoint/quic_endpoint.hpp"
#include "registry_types/arch.hpp"
#include "support/core/bytes.hpp"
#include "support/core/error.hpp"
#include "support/core/writer.hpp"

namespace vesk {

// Everything one publish into a local registry works on; the task owns it for its run
// but the registry id, which the parsed command line keeps.
struct LocalPublishTask {
  SigningIdentity publisher;
  SigningIdentity registry_key;
  std::filesystem::path registry_dir;
  PackageFile package;  // opened, not yet read
  std::string_view registry_id;
  bool serve = false;
  std::optional<Arch> arch;
};

// Opens the registry's blob node on `endpoint_thread`, publishes into the registry, prints
// the result lines on `err` and, with `serve`, keeps serving the blobs until Ctrl-C. All
// but the node's serving runs on the calling thread.
Result<void> publish_local(quic::EndpointThread endpoint_thread, LocalPublishTask task,
                           Writer& err);

}  // namespace vesk
