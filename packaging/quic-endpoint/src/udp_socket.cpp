/*
 * Wraps one non-blocking UDP socket of the endpoint. bind() opens it on the wildcard address and
 * asks the kernel for each datagram's destination address, which receive() puts into ReceivedPath;
 * send() names that address as the source of the reply, so the reply leaves from the address the
 * peer wrote to. Batches go to the kernel whole to be split by segment size, or datagram by
 * datagram once the kernel refuses.
 */
#include "udp_socket.hpp"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace vesk::quic {
namespace {

// 8 << 20 is 8 MiB, asked for both the receive and the send buffer.
constexpr int kSocketBuffer = 8 << 20;

void set_int_option(int fd, int level, int name, int value) {
  // Best effort: a kernel that refuses keeps its default.
  ::setsockopt(fd, level, name, &value, sizeof value);
}

void configure(int fd, int family) {
  set_int_option(fd, SOL_SOCKET, SO_RCVBUF, kSocketBuffer);
  set_int_option(fd, SOL_SOCKET, SO_SNDBUF, kSocketBuffer);
  // The pktinfo options make the kernel attach each datagram's destination address; PMTUDISC_DO
  // sets Don't Fragment, so a datagram too large for the path fails instead of being fragmented.
  if (family == AF_INET) {
    set_int_option(fd, IPPROTO_IP, IP_PKTINFO, 1);
    set_int_option(fd, IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_DO);
  } else {
    set_int_option(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
    set_int_option(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, IPV6_PMTUDISC_DO);
  }
}

// Takes the first packet-info message of the socket's family and builds the local address from it
// with the socket's own port; the IPv6 interface index becomes the scope id. When none is found,
// path.local_len is left as it was.
void read_local_address(msghdr& msg, int family, std::uint16_t port, ReceivedPath& path) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (family == AF_INET && c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_port = htons(port);
      local.sin_addr = info.ipi_addr;
      std::memcpy(&path.local, &local, sizeof local);
      path.local_len = sizeof local;
      return;
    }
    if (family == AF_INET6 && c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      sockaddr_in6 local{};
      local.sin6_family = AF_INET6;
      local.sin6_port = htons(port);
      local.sin6_addr = info.ipi6_addr;
      local.sin6_scope_id = info.ipi6_ifindex;
      std::memcpy(&path.local, &local, sizeof local);
      path.local_len = sizeof local;
      return;
    }
  }
}

// Adds the source-address control message for `local`; returns its length.
std::size_t write_source(cmsghdr* c, const ngtcp2_addr& local) {
  // IPv4 names the source in ipi_spec_dst, IPv6 in ipi6_addr with its interface. CMSG_SPACE is the
  // aligned room used, so the caller can place a next message and total msg_controllen.
  if (local.addr->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, local.addr, sizeof in);
    in_pktinfo info{};
    info.ipi_spec_dst = in.sin_addr;
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    return CMSG_SPACE(sizeof info);
  }
  sockaddr_in6 in6{};
  std::memcpy(&in6, local.addr, sizeof in6);
  in6_pktinfo info{};
  info.ipi6_addr = in6.sin6_addr;
  info.ipi6_ifindex = in6.sin6_scope_id;
  c->cmsg_level = IPPROTO_IPV6;
  c->cmsg_type = IPV6_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof info);
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  return CMSG_SPACE(sizeof info);
}

}  // namespace

// Each step runs only while none before it failed. v6_only keeps the IPv6 socket off IPv4 traffic.
// The port is read back from local_endpoint(), so binding port 0 reports the one the kernel chose.
Result<std::unique_ptr<UdpSocket>> UdpSocket::bind(asio::io_context& io, int family,
                                                   std::uint16_t port) {
  using asio::ip::udp;
  std::string shown =
      family == AF_INET ? fmt::format("0.0.0.0:{}", port) : fmt::format("[::]:{}", port);
  auto failed = [&](int errnum) {
    return fail(fmt::format("bind UDP {}: {}", shown, os_error_text(errnum)));
  };
  try {
    udp::socket socket(io);
    udp::endpoint where(family == AF_INET ? udp::endpoint(asio::ip::address_v4::any(), port)
                                          : udp::endpoint(asio::ip::address_v6::any(), port));
    asio::error_code ec;
    socket.open(where.protocol(), ec);
    if (!ec && family == AF_INET6) socket.set_option(asio::ip::v6_only(true), ec);
    if (!ec) socket.bind(where, ec);
    if (!ec) socket.non_blocking(true, ec);
    if (ec) return failed(ec.value());
    configure(socket.native_handle(), family);
    auto bound = socket.local_endpoint(ec);
    if (ec) return failed(ec.value());
    return std::make_unique<UdpSocket>(std::move(socket), family, bound.port());
  } catch (const std::system_error& error) {
    // The loop's first socket makes the system's event queue behind it, and the library
    // reports a shortage there (no descriptor left) by throwing; its code is the errno.
    return failed(error.code().value());
  }
}

UdpSocket::UdpSocket(asio::ip::udp::socket socket, int family, std::uint16_t port)
    : socket_(std::move(socket)), family_(family), port_(port) {}

UdpSocket::Received UdpSocket::receive(std::span<std::uint8_t> buffer, std::size_t& length,
                                       ReceivedPath& path) {
  iovec iov{buffer.data(), buffer.size()};
  // Room for the larger pktinfo message, plus 64 bytes of slack.
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in6_pktinfo)) + 64];
  msghdr msg{};
  msg.msg_name = &path.remote;
  msg.msg_namelen = sizeof path.remote;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(socket_.native_handle(), &msg, 0);
  } while (n < 0 && errno == EINTR);
  // EINTR is retried; EAGAIN or EWOULDBLOCK means nothing is queued now (Empty), any other error
  // Failed.
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Received::Empty : Received::Failed;
  path.remote_len = msg.msg_namelen;
  // Cleared first, so only this datagram's packet info can set it; a datagram cut short by the
  // buffer (MSG_TRUNC) also fails.
  path.local_len = 0;
  read_local_address(msg, family_, port_, path);
  // Without the destination address the reply could leave from the wrong one.
  if (path.local_len == 0 || (msg.msg_flags & MSG_TRUNC) != 0) return Received::Failed;
  length = static_cast<std::size_t>(n);
  return Received::Datagram;
}

bool UdpSocket::send_one(const ngtcp2_path& path, ByteView data, std::size_t segment_size,
                         int& error) {
  iovec iov{const_cast<std::uint8_t*>(data.data()), data.size()};
  // Room for one pktinfo and one UDP_SEGMENT message, zeroed.
  alignas(cmsghdr) unsigned char
      control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(std::uint16_t))] = {};
  msghdr msg{};
  msg.msg_name = path.remote.addr;
  msg.msg_namelen = path.remote.addrlen;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  std::size_t used = write_source(c, path.local);
  // The segment size goes only with a batch of more than one datagram: 3000 bytes at segment 1200
  // let the kernel send 1200, 1200 and 600.
  if (segment_size > 0 && data.size() > segment_size) {
    c = CMSG_NXTHDR(&msg, c);
    auto size = static_cast<std::uint16_t>(segment_size);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof size);
    std::memcpy(CMSG_DATA(c), &size, sizeof size);
    used += CMSG_SPACE(sizeof size);
  }
  // Set to the room used, so the kernel reads no zeroed space past the messages.
  msg.msg_controllen = used;
  ssize_t n;
  do {
    n = ::sendmsg(socket_.native_handle(), &msg, 0);
  } while (n < 0 && errno == EINTR);
  error = n < 0 ? errno : 0;
  return n >= 0;
}

UdpSocket::Sent UdpSocket::send(const ngtcp2_path& path, ByteView data, std::size_t segment_size) {
  int error = 0;
  // One sendmsg, with the segment size while the kernel is taken to split. A failure other than a
  // full buffer or a refused split returns Done: the batch counts as lost.
  if (segmentation_ || segment_size == 0 || data.size() <= segment_size) {
    if (send_one(path, data, segmentation_ ? segment_size : 0, error)) return Sent::Done;
    if (error == EAGAIN || error == EWOULDBLOCK) return Sent::WouldBlock;
    // These errors are taken as the kernel refusing UDP_SEGMENT; segmentation_ then stays false
    // for later sends.
    bool refused = error == EIO || error == EINVAL || error == EOPNOTSUPP;
    if (!refused || segment_size == 0 || data.size() <= segment_size) return Sent::Done;
    segmentation_ = false;  // the kernel cannot split datagrams: send them one by one
  }
  // Pieces of segment_size, the last shorter: 3000 bytes at 1200 go from 0, 1200 and 2400. A full
  // buffer ends the loop; other failures go on to the next piece.
  for (std::size_t at = 0; at < data.size(); at += segment_size) {
    auto piece = data.subspan(at, std::min(segment_size, data.size() - at));
    if (!send_one(path, piece, 0, error) && (error == EAGAIN || error == EWOULDBLOCK)) {
      break;  // the rest counts as lost
    }
  }
  return Sent::Done;
}

// Calls ready(true) once the socket can be written, ready(false) when the wait ends in an error.
void UdpSocket::wait_writable(std::function<void(bool)> ready) {
  socket_.async_wait(asio::ip::udp::socket::wait_write,
                     [ready = std::move(ready)](const asio::error_code& error) { ready(!error); });
}

void UdpSocket::send_last(const ngtcp2_path& path, ByteView data) {
  // The close goes out while the endpoint shuts down: a full send buffer gets
  // a short wait, not a retry loop.
  constexpr int kWaitMs = 50;
  // Segment size 0 sends one datagram. On WouldBlock it polls up to 50 ms for room and tries once
  // more, whatever that gives.
  if (send(path, data, 0) == Sent::Done) return;
  pollfd pfd{socket_.native_handle(), POLLOUT, 0};
  if (::poll(&pfd, 1, kWaitMs) > 0) send(path, data, 0);
}

// Errors on close are ignored.
void UdpSocket::close() {
  asio::error_code ignored;
  socket_.close(ignored);
}

}  // namespace vesk::quic
