#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <vector>

namespace vesk {

// The sockets of one HTTP exchange, opened and closed for libcurl (its open and close
// socket callbacks, with this as their data), and the bytes the peers have sent on them.
// libcurl hands a response head over only line by line, so the bytes of a line still on
// its way show in none of its callbacks: the kernel's count of what a socket received is
// what tells that bytes move while a line trickles in.
class ExchangeSockets {
 public:
  ExchangeSockets() = default;
  ExchangeSockets(const ExchangeSockets&) = delete;
  ExchangeSockets& operator=(const ExchangeSockets&) = delete;

  static curl_socket_t open(void* sockets, curlsocktype purpose, curl_sockaddr* address);
  static int close(void* sockets, curl_socket_t socket);

  // The bytes received so far on the sockets still open, as TCP counts them; a socket of
  // which the kernel does not say counts nothing.
  std::uint64_t bytes_received() const;

 private:
  std::vector<curl_socket_t> open_;
};

}  // namespace vesk
