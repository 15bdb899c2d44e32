#pragma once

#include <ngtcp2/ngtcp2.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>

#include "datagram_sink.hpp"
#include "support/core/bytes.hpp"
#include "support/core/error.hpp"

namespace vesk::quic {

// One received datagram's path: the address it came from and the local
// address it was sent to (learnt per packet, since the socket is bound to
// the wildcard address).
struct ReceivedPath {
  sockaddr_storage local{};
  socklen_t local_len = 0;
  sockaddr_storage remote{};
  socklen_t remote_len = 0;

  ngtcp2_path path() {
    return ngtcp2_path{{reinterpret_cast<sockaddr*>(&local), local_len},
                       {reinterpret_cast<sockaddr*>(&remote), remote_len},
                       nullptr};
  }
};

// A non-blocking UDP socket bound on every interface of one address family,
// answering each peer from the local address it wrote to.
class UdpSocket : public DatagramSink {
 public:
  // `family` is AF_INET or AF_INET6 (IPv6 only, so both families can share a port).
  static Result<std::unique_ptr<UdpSocket>> bind(asio::io_context& io, int family,
                                                 std::uint16_t port);

  explicit UdpSocket(asio::ip::udp::socket socket, int family, std::uint16_t port);

  int family() const { return family_; }
  std::uint16_t port() const { return port_; }
  asio::ip::udp::socket& handle() { return socket_; }

  enum class Received { Datagram, Empty, Failed };
  Received receive(std::span<std::uint8_t> buffer, std::size_t& length, ReceivedPath& path);

  // Several packets of one size go to the kernel at once (UDP segmentation
  // offload) where it can split them.
  Sent send(const ngtcp2_path& path, ByteView data, std::size_t segment_size) override;
  void wait_writable(std::function<void(bool)> ready) override;
  void send_last(const ngtcp2_path& path, ByteView data) override;

  void close();

 private:
  bool send_one(const ngtcp2_path& path, ByteView data, std::size_t segment_size, int& error);

  asio::ip::udp::socket socket_;
  int family_;
  std::uint16_t port_;
  bool segmentation_ = true;
};

}  // namespace vesk::quic
