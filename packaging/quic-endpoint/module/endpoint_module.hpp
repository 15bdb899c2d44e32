#pragma once

#include <memory>

#include "quic_endpoint/quic_endpoint.hpp"

namespace vesk::quic {

// What the program finds in the endpoint's module: the module's own `QuicEndpoint::bind`,
// returned by the one function the module exports under this name.
using BindEndpoint = Result<std::shared_ptr<QuicEndpoint>> (*)(const EndpointLimits&);
using ModuleEntry = BindEndpoint (*)();
inline constexpr const char* kModuleEntry = "vesk_quic_endpoint_bind";

}  // namespace vesk::quic
