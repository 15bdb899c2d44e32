#include "endpoint_core.hpp"

#include <sodium.h>

#include <algorithm>
#include <future>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>

#include "give_way.hpp"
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
      reply_memory_(limits_.reply_memory, [this] { schedule_reply_wake(); }),
      reclaim_timer_(io),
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
    reclaim_timer_.cancel();
    connections_.clear();
    by_id_.clear();
    per_peer_.clear();
    half_open_ = 0;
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

void EndpointCore::schedule_reply_wake() {
  if (closed_ || wake_scheduled_) return;
  // One wake-up for everything given back before it runs: many acknowledgements come
  // in one turn of the loop. It runs outside whatever gave the memory back.
  wake_scheduled_ = true;
  asio::post(strand_, [self = shared_from_this()] {
    self->wake_scheduled_ = false;
    if (!self->closed_) self->reply_memory_.wake();
  });
}

void EndpointCore::reply_wait_began() {
  if (closed_ || reclaim_posted_) return;
  // Looked at outside the connection that began to wait: it may be the one to close.
  reclaim_posted_ = true;
  asio::post(strand_, [self = shared_from_this()] {
    self->reclaim_posted_ = false;
    self->reclaim_reply_memory();
  });
}

void EndpointCore::reclaim_reply_memory() {
  if (closed_ || !reply_memory_.owed()) return;
  std::vector<MemoryHolder> holders;
  std::vector<std::shared_ptr<ServerConnection>> owners;
  for (const auto& [connection, slot] : connections_) {
    if (connection->reply_held() == 0) continue;
    holders.push_back({slot.peer, connection->reply_held(), connection->acked_at()});
    owners.push_back(connection);
  }
  ngtcp2_tstamp now = quic_now();
  auto grace = quic_duration(limits_.give_back_after);
  Reclaim reclaim = memory_to_reclaim(holders, reply_memory_.address_share(), now, grace);
  if (reclaim.victim) {
    owners[*reclaim.victim]->close_for(kMemoryReclaimedCode);
    // Once the waiters have had what came back, one may still be owed.
    reply_wait_began();
    return;
  }
  // Shares change as peers come and go: while memory is owed, look again now and then.
  look_again_at(std::min(reclaim.next, now + grace));
}

void EndpointCore::look_again_at(ngtcp2_tstamp when) {
  if (reclaim_at_ != 0 && reclaim_at_ <= when) return;
  reclaim_at_ = when;
  reclaim_timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(when)));
  reclaim_timer_.async_wait(
      asio::bind_executor(strand_, [self = shared_from_this()](const asio::error_code& error) {
        if (error) return;  // moved earlier, or the endpoint closed
        self->reclaim_at_ = 0;
        self->reclaim_reply_memory();
      }));
}

void EndpointCore::wait_writable(DatagramSink& sink, std::shared_ptr<ServerConnection> connection) {
  // A connection that closes meanwhile is not kept for it.
  sink.wait_writable([self = shared_from_this(), waiting = std::weak_ptr(connection)](bool ready) {
    if (!ready) return;
    asio::post(self->strand_, [self, waiting] {
      auto connection = waiting.lock();
      if (connection && !self->closed_) connection->write();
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
    // Every slot is taken: the gate lets a proven peer in only when a connection can give
    // way to it.
    auto giving_way = giving_way_to(peer, quic_now());
    if (!giving_way) return nullptr;
    giving_way->close_for(kSlotTakenCode);
  }
  auto connection = ServerConnection::accept(*this, sink, path, admit, peer);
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
  load.can_evict =
      connections_.size() >= limits_.max_connections && giving_way_to(peer, now) != nullptr;
  load.half_open = half_open_;
  auto found = per_peer_.find(peer);
  load.from_peer = found == per_peer_.end() ? 0 : found->second;
  return load;
}

std::shared_ptr<ServerConnection> EndpointCore::giving_way_to(const std::string& peer,
                                                              ngtcp2_tstamp now) const {
  std::vector<SlotHolder> holders;
  std::vector<std::shared_ptr<ServerConnection>> owners;
  holders.reserve(connections_.size());
  owners.reserve(connections_.size());
  for (const auto& [connection, slot] : connections_) {
    holders.push_back({slot.peer, connection->quiet_since(now), connection->transferring(now)});
    owners.push_back(connection);
  }
  auto chosen = slot_to_take(holders, peer, now, quic_duration(limits_.evictable_after));
  return chosen ? owners[*chosen] : nullptr;
}

}  // namespace vesk::quic
