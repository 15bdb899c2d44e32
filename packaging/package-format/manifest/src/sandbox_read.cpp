/*
 * Reads the `[sandbox]` table and its nested fs, net, portals and services parts with toml::Record
 * field lists and toml::read_map. Portal policies and the network mode are parsed as enums through
 * read_manifest_enum. Service values are strings parsed by parse_service_req, which leaves the
 * protocol empty. normalize_services fills it in from the map key after the whole manifest is
 * read.
 */
#include "package_format/manifest/enum_read.hpp"
#include "package_format/manifest/tables.hpp"
#include "support/toml/record.hpp"

namespace vesk {
namespace {

using toml::field;
using toml::Record;

// Both lists are optional here and are read as plain string lists.
ReadResult<SandboxFs> read_sandbox_fs(const toml::Value& value) {
  return Record<SandboxFs>("SandboxFs",
                           {
                               field("read", &SandboxFs::read),
                               field("write", &SandboxFs::write),
                           })
      .read(value);
}

// `mode` must be present, while `hosts` is optional.
ReadResult<SandboxNet> read_sandbox_net(const toml::Value& value) {
  return Record<SandboxNet>(
             "SandboxNet",
             {
                 field("mode", &SandboxNet::mode, read_manifest_enum<NetMode>).required(),
                 field("hosts", &SandboxNet::hosts),
             })
      .read(value);
}

// Each map value is parsed as a PortalPolicy spelling, under its portal name as the key.
ReadResult<std::map<std::string, PortalPolicy>> read_portals(const toml::Value& value) {
  return toml::read_map(value, read_manifest_enum<PortalPolicy>);
}

// The service text's own failure points at the string it was read from.
ReadResult<ServiceReq> read_service(const toml::Value& value) {
  // A non-string value fails with read_string's own error.
  auto text = toml::read_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  // The protocol comes back empty. normalize_services later sets it from this entry's map key.
  auto service = parse_service_req(*text);
  if (!service) return std::unexpected(toml::error_at(value, service.error().message()));
  return *service;
}

ReadResult<std::map<std::string, ServiceReq>> read_services(const toml::Value& value) {
  return toml::read_map(value, read_service);
}

}  // namespace

ReadResult<Sandbox> read_sandbox_table(const toml::Value& value) {
  // `namespaces`, `seccomp`, `landlock` and `net` must be present. `fs`, `portals` and `services`
  // may be absent.
  return Record<Sandbox>("Sandbox",
                         {
                             field("namespaces", &Sandbox::namespaces).required(),
                             field("seccomp", &Sandbox::seccomp).required(),
                             field("landlock", &Sandbox::landlock).required(),
                             field("fs", &Sandbox::fs, read_sandbox_fs),
                             field("net", &Sandbox::net, read_sandbox_net).required(),
                             field("portals", &Sandbox::portals, read_portals),
                             field("services", &Sandbox::services, read_services),
                         })
      .read(value);
}

}  // namespace vesk
