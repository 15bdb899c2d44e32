#include "endpoint_core.hpp"

#include <sodium.h>

#include <algorithm>
#include <future>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>

#include "peer_key.hpp"
#include "server_connection.hpp"

namespace vesk::quic {
namespace {

constexpr std::size_t kMaxDatagram = 65536;
// Datagrams read before the connections they touched get to write.
constexpr int kReadBurst = 64;

}  // namespace

EndpointCore::EndpointCore(asio::io_context& io, std::shared_ptr<EndpointIdentity> identity,
                           std::vector<std::unique_ptr<UdpSocket>> sockets, EndpointLimits limits)
    : io_(io),
      strand_(asio::make_strand(io)),
      identity_(std::move(identity)),
      sockets_(std::move(sockets)),
      limits_(limits),
      gate_(limits_),
      reply_memory_(limits_.reply_memory),
      receive_buffer_(kMaxDatagram) {
  randombytes_buf(reset_secret_.data(), reset_secret_.size());
}

template <class F>
void EndpointCore::run_on_strand(F&& work) {
  if (strand_.running_in_this_thread() || io_.stopped()) {
    work();
    return;
  }
  std::promise<void> finished;
  auto done = finished.get_future();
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
    // Peers learn at once that the transfers end, instead of at their idle timeout.
    for (const auto& [connection, slot] : connections_) connection->close_for_shutdown();
    for (auto& socket : sockets_) socket->close();
    connections_.clear();
    by_id_.clear();
    per_peer_.clear();
    half_open_ = 0;
    reply_waiters_.clear();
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
    if (found != by_id_.end() && found->second == connection) by_id_.erase(found);
  }
  auto slot = connections_.find(connection);
  if (slot == connections_.end()) return;
  if (!slot->second.complete) --half_open_;
  if (slot->second.counted) {
    auto peer = per_peer_.find(slot->second.peer);
    if (peer != per_peer_.end() && --peer->second == 0) per_peer_.erase(peer);
  }
  connections_.erase(slot);
}

bool EndpointCore::handshake_completed(const std::shared_ptr<ServerConnection>& connection) {
  auto found = connections_.find(connection);
  if (found == connections_.end()) return false;
  Slot& slot = found->second;
  if (!slot.complete) {
    slot.complete = true;
    --half_open_;
  }
  if (slot.counted) return true;
  std::size_t& held = per_peer_[slot.peer];
  if (held >= limits_.max_connections_per_address) return false;
  ++held;
  slot.counted = true;
  return true;
}

std::uint64_t EndpointCore::reply_room(const ServerConnection& connection, std::size_t held,
                                       std::uint64_t credit) const {
  // Without this, the connection whose acknowledgement gave memory back would take it
  // again at once, before any waiter had its turn.
  if (!reply_waiters_.empty() && &connection != waking_) return 0;
  return reply_memory_.room(held, credit);
}

void EndpointCore::reply_memory_moved(std::size_t from, std::size_t to) {
  if (reply_memory_.moved(from, to)) schedule_reply_wake();
}

void EndpointCore::schedule_reply_wake() {
  if (reply_waiters_.empty() || wake_scheduled_ || !reply_memory_.piece_free()) return;
  // One wake-up for everything given back before it runs: many acknowledgements come
  // in one turn of the loop.
  wake_scheduled_ = true;
  asio::post(strand_, [self = shared_from_this()] { self->wake_reply_waiters(); });
}

void EndpointCore::wake_reply_waiters() {
  wake_scheduled_ = false;
  // First come, first served, while a piece is free: those woken for nothing would only
  // ask again. One that is still short goes to the back.
  for (std::size_t n = reply_waiters_.size(); n > 0 && reply_memory_.piece_free(); --n) {
    auto connection = std::move(reply_waiters_.front());
    reply_waiters_.pop_front();
    if (closed_) return;
    waking_ = connection.get();
    connection->write();
    waking_ = nullptr;
  }
}

void EndpointCore::wait_for_reply_room(const std::shared_ptr<ServerConnection>& connection) {
  if (std::find(reply_waiters_.begin(), reply_waiters_.end(), connection) == reply_waiters_.end())
    reply_waiters_.push_back(connection);
  schedule_reply_wake();
}

void EndpointCore::wait_writable(DatagramSink& sink, std::shared_ptr<ServerConnection> connection) {
  sink.wait_writable([self = shared_from_this(), connection](bool ready) {
    if (!ready) return;
    asio::post(self->strand_, [self, connection] {
      if (!self->closed_) connection->write();
    });
  });
}

void EndpointCore::receive_on(UdpSocket& socket) {
  if (closed_) return;
  socket.handle().async_wait(asio::ip::udp::socket::wait_read,
                             asio::bind_executor(strand_, [self = shared_from_this(),
                                                           &socket](const asio::error_code& error) {
                               if (error || self->closed_) return;
                               self->drain(socket);
                               self->receive_on(socket);
                             }));
}

void EndpointCore::drain(UdpSocket& socket) {
  std::vector<std::shared_ptr<ServerConnection>> touched;
  for (int i = 0; i < kReadBurst; ++i) {
    ReceivedPath path;
    std::size_t length = 0;
    auto received = socket.receive(receive_buffer_, length, path);
    if (received == UdpSocket::Received::Empty) break;
    if (received == UdpSocket::Received::Failed) continue;
    auto connection = route(socket, path, ByteView(receive_buffer_.data(), length));
    if (connection && std::find(touched.begin(), touched.end(), connection) == touched.end()) {
      touched.push_back(std::move(connection));
    }
  }
  for (const auto& connection : touched) connection->write();
}

void EndpointCore::receive(DatagramSink& sink, ReceivedPath& path, ByteView datagram) {
  if (closed_) return;
  if (auto connection = route(sink, path, datagram)) connection->write();
}

std::shared_ptr<ServerConnection> EndpointCore::route(DatagramSink& sink, ReceivedPath& path,
                                                      ByteView datagram) {
  // ngtcp2 takes a packet's first byte on trust: an empty datagram would end the process.
  if (datagram.empty()) return nullptr;
  ngtcp2_version_cid ids{};
  int decoded =
      ngtcp2_pkt_decode_version_cid(&ids, datagram.data(), datagram.size(), kConnectionIdLength);
  bool long_header = (datagram[0] & 0x80) != 0;
  if (decoded == NGTCP2_ERR_VERSION_NEGOTIATION ||
      (decoded == 0 && long_header && ids.version != NGTCP2_PROTO_VER_V1)) {
    // Versions the library knows but the endpoint does not speak (drafts, version 2)
    // never reach a connection: a connection that never learns its version
    // trips the library when it writes.
    act(sink, path, gate_.negotiate_version(ids, datagram.size()));
    return nullptr;
  }
  if (decoded != 0) return nullptr;
  auto found = by_id_.find(cid_key(ids.dcid, ids.dcidlen));
  if (found != by_id_.end()) {
    auto connection = found->second;
    connection->read_packet(path, datagram);
    return connection;
  }
  if (!long_header) return nullptr;
  ngtcp2_path p = path.path();
  std::string peer = peer_key(p.remote);
  ngtcp2_tstamp now = quic_now();
  Verdict verdict = gate_.admit(datagram, p.remote, load_for(peer, now), now);
  if (const auto* admit = std::get_if<Admit>(&verdict)) {
    return open(sink, path, datagram, peer, *admit);
  }
  act(sink, path, verdict);
  return nullptr;
}

std::shared_ptr<ServerConnection> EndpointCore::open(DatagramSink& sink, ReceivedPath& path,
                                                     ByteView datagram, const std::string& peer,
                                                     const Admit& admit) {
  if (connections_.size() >= limits_.max_connections) {
    // Every slot is taken: the gate lets a proven peer in only when a connection that
    // moves nothing can give way.
    auto quiet = quietest(quic_now());
    if (!quiet) return nullptr;
    quiet->close_for(kSlotTakenCode);
  }
  auto connection = ServerConnection::accept(*this, sink, path, admit);
  if (!connection) return nullptr;
  Slot slot{peer, admit.validated, false};
  if (slot.counted) ++per_peer_[peer];
  ++half_open_;
  connections_.emplace(connection, std::move(slot));
  connection->read_packet(path, datagram);
  return connection;
}

void EndpointCore::act(DatagramSink& sink, ReceivedPath& path, const Verdict& verdict) {
  if (const auto* answer = std::get_if<Answer>(&verdict)) {
    ngtcp2_path p = path.path();
    sink.send(p, answer->datagram, 0);
  }
}

GateLoad EndpointCore::load_for(const std::string& peer, ngtcp2_tstamp now) const {
  GateLoad load;
  load.accepting = !closed_ && !protocols_.empty();
  load.connections = connections_.size();
  load.can_evict = connections_.size() >= limits_.max_connections && quietest(now) != nullptr;
  load.half_open = half_open_;
  auto found = per_peer_.find(peer);
  load.from_peer = found == per_peer_.end() ? 0 : found->second;
  return load;
}

std::shared_ptr<ServerConnection> EndpointCore::quietest(ngtcp2_tstamp now) const {
  std::shared_ptr<ServerConnection> found;
  for (const auto& [connection, slot] : connections_) {
    if (!found || connection->moved_at() < found->moved_at()) found = connection;
  }
  if (!found || found->moved_at() + quic_duration(limits_.evictable_after) > now) return nullptr;
  return found;
}

}  // namespace vesk::quic
