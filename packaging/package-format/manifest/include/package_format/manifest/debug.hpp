#pragma once

#include <string>

#include "package_format/manifest/manifest.hpp"

namespace vesk {

// The single-line diagnostic forms of the manifest records: "Name { field: value, ... }",
// texts quoted, optional values as None or Some(...), lists in brackets, maps in braces
// in key order, enumerations by variant name.
std::string debug_form(const IsaRequirements& isa);
std::string debug_form(const Package& package);
std::string debug_form(const Publisher& publisher);
std::string debug_form(const TrustAttestation& attestation);
std::string debug_form(const Trust& trust);
std::string debug_form(const ContinuityContract& continuity);
std::string debug_form(const AtspiAcceptance& acceptance);
std::string debug_form(const Accessibility& accessibility);
std::string debug_form(const SandboxFs& fs);
std::string debug_form(const SandboxNet& net);
std::string debug_form(const ServiceReq& service);
std::string debug_form(const Sandbox& sandbox);
std::string debug_form(const SplashSegment& segment);
std::string debug_form(const Entrypoint& entrypoint);
std::string debug_form(const Providers& providers);
std::string debug_form(const Cli& cli);
std::string debug_form(const Manifest& manifest);

inline std::string debug_manifest(const Manifest& manifest) {
  return debug_form(manifest);
}

}  // namespace vesk
