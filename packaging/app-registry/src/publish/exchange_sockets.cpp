/*
 * Gives libcurl open and close socket callbacks that keep a list of the sockets currently open, so
 * that the kernel's TCP receive counts can be summed across them. A socket leaves the list when
 * libcurl closes it, so its bytes stop counting.
 */
#include "exchange_sockets.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace vesk {
namespace {

// 0 when getsockopt fails or the kernel's structure is too short to hold the received-bytes field.
std::uint64_t received_on(curl_socket_t socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
  // Older kernels fill in less of the structure.
  constexpr std::size_t kNeeded =
      offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
  return length >= kNeeded ? info.tcpi_bytes_received : 0;
}

}  // namespace

curl_socket_t ExchangeSockets::open(void* sockets, curlsocktype, curl_sockaddr* address) {
  // SOCK_CLOEXEC keeps the socket from being inherited by a program started with exec.
  int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket < 0) return CURL_SOCKET_BAD;
  static_cast<ExchangeSockets*>(sockets)->open_.push_back(socket);
  return socket;
}

int ExchangeSockets::close(void* sockets, curl_socket_t socket) {
  // Removed from the list before it is closed, so bytes_received never queries a closed
  // descriptor; the result of close goes back to libcurl.
  std::erase(static_cast<ExchangeSockets*>(sockets)->open_, socket);
  return ::close(socket);
}

// Only sockets still open are summed, so the total can drop when one closes.
std::uint64_t ExchangeSockets::bytes_received() const {
  std::uint64_t total = 0;
  for (curl_socket_t socket : open_) total += received_on(socket);
  return total;
}

}  // namespace vesk
