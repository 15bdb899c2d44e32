/*
 * Runs a QUIC server endpoint on one asio strand. start arms a readiness wait on every socket, and
 * each wake-up drains a burst of datagrams. Each datagram is routed by its destination connection
 * id to a registered connection, or accepted as a new one, and then each touched connection writes
 * once. Connections register their ids, ask for write readiness and remove themselves through the
 * methods here, on the strand. shutdown and set_protocols may come from any thread; they run on
 * the strand and wait until done.
 */
#include "endpoint_core.hpp"

#include <sodium.h>

#include <future>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>

#include "server_connection.hpp"

namespace vesk::quic {
namespace {

// Room for the largest UDP payload, so a datagram is never cut short in the shared receive buffer.
constexpr std::size_t kMaxDatagram = 65536;
// Datagrams read before the connections they touched get to write.
constexpr int kReadBurst = 64;

}  // namespace

EndpointCore::EndpointCore(asio::io_context& io, std::shared_ptr<EndpointIdentity> identity,
                           std::vector<std::unique_ptr<UdpSocket>> sockets)
    : io_(io),
      strand_(asio::make_strand(io)),
      identity_(std::move(identity)),
      sockets_(std::move(sockets)),
      receive_buffer_(kMaxDatagram) {
  randombytes_buf(reset_secret_.data(), reset_secret_.size());
}

template <class F>
void EndpointCore::run_on_strand(F&& work) {
  // Runs inline when already on the strand, where waiting on a posted handler would block itself
  // forever, or when the context has stopped and a posted handler would never run.
  if (strand_.running_in_this_thread() || io_.stopped()) {
    work();
    return;
  }
  std::promise<void> finished;
  auto done = finished.get_future();
  // Capturing by reference works here because this thread blocks on the future until the handler
  // has finished with `work`.
  asio::post(strand_, [&] {
    work();
    finished.set_value();
  });
  done.wait();
}

void EndpointCore::start() {
  asio::post(strand_, [self = shared_from_this()] {
    for (auto& socket : self->sockets_) self->receive_on(*socket);
  });
}

void EndpointCore::shutdown() {
  run_on_strand([this] {
    if (closed_) return;
    closed_ = true;
    for (auto& socket : sockets_) socket->close();
    for (const auto& connection : connections_) connection->stop();
    connections_.clear();
    by_id_.clear();
    protocols_.clear();
  });
}

void EndpointCore::set_protocols(std::vector<Protocol> protocols) {
  run_on_strand([&] {
    if (!closed_) protocols_ = std::move(protocols);
  });
}

void EndpointCore::register_id(const std::string& id,
                               const std::shared_ptr<ServerConnection>& connection) {
  by_id_[id] = connection;
}

void EndpointCore::unregister_id(const std::string& id) {
  by_id_.erase(id);
}

void EndpointCore::remove(const std::shared_ptr<ServerConnection>& connection) {
  for (const auto& id : connection->ids()) {
    auto found = by_id_.find(id);
    // Erases only ids still mapped to this connection, so an id now held by another connection
    // keeps its entry.
    if (found != by_id_.end() && found->second == connection) by_id_.erase(found);
  }
  connections_.erase(connection);
}

void EndpointCore::wait_writable(UdpSocket& socket, std::shared_ptr<ServerConnection> connection) {
  socket.handle().async_wait(asio::ip::udp::socket::wait_write,
                             asio::bind_executor(strand_, [self = shared_from_this(), connection](
                                                              const asio::error_code& error) {
                               if (!error && !self->closed_) connection->write();
                             }));
}

void EndpointCore::receive_on(UdpSocket& socket) {
  if (closed_) return;
  socket.handle().async_wait(asio::ip::udp::socket::wait_read,
                             asio::bind_executor(strand_, [self = shared_from_this(),
                                                           &socket](const asio::error_code& error) {
                               if (error || self->closed_) return;
                               self->drain(socket);
                               // Re-armed only after draining, so each socket has one outstanding
                               // wait at a time; once closed, no new wait is armed.
                               self->receive_on(socket);
                             }));
}

void EndpointCore::drain(UdpSocket& socket) {
  std::vector<std::shared_ptr<ServerConnection>> touched;
  // At most kReadBurst datagrams per wake-up; any left stay queued, the socket stays readable and
  // the next wait completes at once.
  for (int i = 0; i < kReadBurst; ++i) {
    ReceivedPath path;
    std::size_t length = 0;
    auto received = socket.receive(receive_buffer_, length, path);
    if (received == UdpSocket::Received::Empty) break;
    // A failed read drops that datagram but still counts toward the burst.
    if (received == UdpSocket::Received::Failed) continue;
    auto connection = route(socket, path, ByteView(receive_buffer_.data(), length));
    // Each connection writes once per burst however many datagrams it got; the linear search is
    // over at most 64 entries.
    if (connection && std::find(touched.begin(), touched.end(), connection) == touched.end()) {
      touched.push_back(std::move(connection));
    }
  }
  for (const auto& connection : touched) connection->write();
}

std::shared_ptr<ServerConnection> EndpointCore::route(UdpSocket& socket, ReceivedPath& path,
                                                      ByteView packet) {
  ngtcp2_version_cid version{};
  if (ngtcp2_pkt_decode_version_cid(&version, packet.data(), packet.size(), kConnectionIdLength) !=
      0) {
    return nullptr;  // unknown versions included: only our own clients talk to us
  }
  auto found = by_id_.find(cid_key(version.dcid, version.dcidlen));
  if (found != by_id_.end()) {
    auto connection = found->second;
    connection->read_packet(path, packet);
    return connection;
  }
  // New connections are refused while no protocols are set, which includes after shutdown, or once
  // the connection limit is reached.
  if (protocols_.empty() || connections_.size() >= limits_.max_connections) return nullptr;
  ngtcp2_pkt_hd header{};
  if (ngtcp2_accept(&header, packet.data(), packet.size()) != 0) return nullptr;
  auto connection = ServerConnection::accept(*this, socket, path, header);
  if (!connection) return nullptr;
  // Later packets find this connection only through ids given to register_id; connections_ alone
  // keeps it alive.
  connections_.insert(connection);
  connection->read_packet(path, packet);
  return connection;
}

}  // namespace vesk::quic
