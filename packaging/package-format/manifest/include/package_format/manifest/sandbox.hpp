#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "package_format/manifest/enum.hpp"
#include "package_format/manifest/service_req.hpp"

namespace vesk {

enum class NetMode : std::uint8_t { Off, Host, DnsOnly, Allowlist };

enum class PortalPolicy : std::uint8_t { ViaHost, Deny };

// File-system access lists; validation refuses any entry in either.
struct SandboxFs {
  std::vector<std::string> read;
  std::vector<std::string> write;

  friend bool operator==(const SandboxFs&, const SandboxFs&) = default;
};

// No relation between the mode and the hosts is enforced.
struct SandboxNet {
  NetMode mode = NetMode::Off;
  std::vector<std::string> hosts;

  friend bool operator==(const SandboxNet&, const SandboxNet&) = default;
};

// The `[sandbox]` table. The maps are ordered byte-wise by key (std::string compares its
// bytes as unsigned), which is the order of iteration, encoding and diagnostic form.
struct Sandbox {
  std::vector<std::string> namespaces;
  std::string seccomp;
  std::string landlock;
  SandboxFs fs;
  SandboxNet net;
  std::map<std::string, PortalPolicy> portals;
  std::map<std::string, ServiceReq> services;

  friend bool operator==(const Sandbox&, const Sandbox&) = default;
};

template <>
struct EnumInfo<NetMode> {
  using V = EnumVariant<NetMode>;
  static constexpr std::array variants{
      V{NetMode::Off, "Off", "off"},
      V{NetMode::Host, "Host", "host"},
      V{NetMode::DnsOnly, "DnsOnly", "dns-only"},
      V{NetMode::Allowlist, "Allowlist", "allowlist"},
  };
  using S = EnumSpelling<NetMode>;
  static constexpr std::array spellings{
      S{"off", NetMode::Off},
      S{"host", NetMode::Host},
      S{"dns-only", NetMode::DnsOnly},
      S{"allowlist", NetMode::Allowlist},
  };
};

template <>
struct EnumInfo<PortalPolicy> {
  using V = EnumVariant<PortalPolicy>;
  static constexpr std::array variants{
      V{PortalPolicy::ViaHost, "ViaHost", "via-host"},
      V{PortalPolicy::Deny, "Deny", "deny"},
  };
  using S = EnumSpelling<PortalPolicy>;
  static constexpr std::array spellings{
      S{"via-host", PortalPolicy::ViaHost},
      S{"deny", PortalPolicy::Deny},
  };
};

}  // namespace vesk
