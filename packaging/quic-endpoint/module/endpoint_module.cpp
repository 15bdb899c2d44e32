// The QUIC endpoint as a module of its own, which the program loads only when it binds
// an endpoint: the TLS and QUIC libraries come with it, and mapping them at every start
// would cost each command several milliseconds.

#include "endpoint_module.hpp"

extern "C" __attribute__((visibility("default"))) vesk::quic::BindEndpoint
vesk_quic_endpoint_bind() {
  return &vesk::quic::QuicEndpoint::bind;
}
