#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "package_format/manifest/enum.hpp"

namespace vesk {

enum class ServiceRequirement : std::uint8_t { Required, Optional };

// One `sandbox.services` entry, written "<severity>[@<version>]". `protocol` is the entry's
// map key, filled in once the whole manifest has been read.
struct ServiceReq {
  std::string protocol;
  ServiceRequirement requirement = ServiceRequirement::Required;
  std::uint32_t version = 1;

  friend bool operator==(const ServiceReq&, const ServiceReq&) = default;
};

struct ServiceReqError {
  enum class Kind { UnknownSeverity, BadVersion };
  Kind kind = Kind::UnknownSeverity;
  std::string text;  // UnknownSeverity: the severity text; BadVersion: the whole value

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const ServiceReqError&, const ServiceReqError&) = default;
};

// Reads one service value; the version is checked before the severity, and the
// result's protocol is left empty.
std::expected<ServiceReq, ServiceReqError> parse_service_req(std::string_view value);

template <>
struct EnumInfo<ServiceRequirement> {
  using V = EnumVariant<ServiceRequirement>;
  static constexpr std::array variants{
      V{ServiceRequirement::Required, "Required", "required"},
      V{ServiceRequirement::Optional, "Optional", "optional"},
  };
  using S = EnumSpelling<ServiceRequirement>;
  static constexpr std::array spellings{
      S{"required", ServiceRequirement::Required},
      S{"optional", ServiceRequirement::Optional},
  };
};

}  // namespace vesk
