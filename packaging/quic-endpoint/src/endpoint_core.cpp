#include "endpoint_core.hpp"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <future>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>

#include "give_way.hpp"

namespace vesk::quic {
namespace {

constexpr std::size_t kMaxDatagram = 65536;
// Datagrams read before the connections they touched get to write.
constexpr int kReadBurst = 64;

std::chrono::steady_clock::time_point on_steady_clock(ngtcp2_tstamp when) {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(when));
}

}  // namespace

template <class Step>
void EndpointCore::drive(const Connection& connection, Step&& step) {
  if (closed_) return;
  step(*connection);
  settle(connection);
}

EndpointCore::Slot::Slot(EndpointCore& core, const std::shared_ptr<ServerConnection>& connection,
                         PeerKey peer, DatagramSink& sink, bool counted)
    : core(core),
      connection(connection),
      peer(std::move(peer)),
      sink(sink),
      counted(counted),
      timer(core.io_) {}

void EndpointCore::Slot::reply_memory_free() {
  // Its turn to take reply memory for the streams that wait.
  if (auto owner = connection.lock()) core.drive(owner, [](ServerConnection& c) { c.write(); });
}

EndpointCore::EndpointCore(asio::io_context& io, std::shared_ptr<EndpointIdentity> identity,
                           std::vector<std::unique_ptr<UdpSocket>> sockets, EndpointLimits limits)
    : io_(io),
      strand_(asio::make_strand(io)),
      identity_(std::move(identity)),
      sockets_(std::move(sockets)),
      limits_(limits),
      gate_(limits_),
      reply_memory_(limits_.reply_memory, [this] { schedule_reply_wake(); }),
      context_{limits_, *identity_, protocols_, reset_secret_, send_buffer_, reply_memory_},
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
    per_address_.clear();
    spent_.clear();
    half_open_ = 0;
    protocols_.clear();
  });
}

void EndpointCore::set_protocols(std::vector<Protocol> protocols) {
  run_on_strand([&] {
    if (!closed_) protocols_ = std::move(protocols);
  });
}

void EndpointCore::settle(const Connection& connection) {
  for (ConnectionEvents events = connection->take_events(); !events.empty();
       events = connection->take_events()) {
    for (auto& id : events.ids_issued) by_id_[std::move(id)] = connection;
    for (const auto& id : events.ids_retired) {
      auto found = by_id_.find(id);
      if (found != by_id_.end() && found->second == connection) by_id_.erase(found);
    }
    auto found = connections_.find(connection);
    if (events.closed || found == connections_.end()) {
      if (found != connections_.end()) leave_claim(found->second, *connection);
      remove(connection);
      return;
    }
    Slot& slot = found->second;
    // Closing from inside the library's read is not allowed: the refusal comes here.
    if (events.handshake_completed) {
      bool proven = slot.counted;
      if (!count_handshake(slot)) {
        connection->refuse();
      } else if (!proven) {
        take_over_claim(slot, *connection);
      }
    }
    if (events.blocked) wait_writable(slot);
    if (events.burst_sent) post_write(slot);
    if (events.began_waiting) reply_wait_began();
  }
  auto found = connections_.find(connection);
  if (found != connections_.end()) arm(found->second, connection->expiry());
}

void EndpointCore::remove(const Connection& connection) {
  for (const auto& id : connection->ids()) {
    auto found = by_id_.find(id);
    if (found != by_id_.end() && found->second == connection) by_id_.erase(found);
  }
  auto found = connections_.find(connection);
  if (found == connections_.end()) return;
  Slot& slot = found->second;
  if (!slot.complete) --half_open_;
  if (slot.counted) {
    auto peer = per_address_.find(slot.peer.address);
    if (peer != per_address_.end() && --peer->second == 0) per_address_.erase(peer);
  }
  connections_.erase(found);
}

bool EndpointCore::count_handshake(Slot& slot) {
  if (!slot.complete) {
    slot.complete = true;
    --half_open_;
  }
  if (slot.counted) return true;
  std::size_t& held = per_address_[slot.peer.address];
  if (held >= limits_.max_connections_per_address) return false;
  ++held;
  slot.counted = true;
  return true;
}

void EndpointCore::arm(Slot& slot, ngtcp2_tstamp expiry) {
  // A pending wait that ends no later than needed is kept: firing early costs one check,
  // while moving the timer costs a system call.
  if (expiry == kNever || (slot.armed != 0 && slot.armed <= expiry)) return;
  slot.armed = expiry;
  slot.timer.expires_at(on_steady_clock(expiry));
  slot.timer.async_wait(asio::bind_executor(
      strand_, [self = shared_from_this(), owner = slot.connection](const asio::error_code& error) {
        auto connection = owner.lock();
        if (error || !connection || self->closed_) return;  // moved earlier, or gone
        auto found = self->connections_.find(connection);
        if (found == self->connections_.end()) return;
        found->second.armed = 0;
        self->drive(connection, [](ServerConnection& c) { c.on_expiry(); });
      }));
}

void EndpointCore::post_write(Slot& slot) {
  if (slot.write_posted) return;
  slot.write_posted = true;
  // Let other connections and incoming packets in before the next burst.
  asio::post(strand_, [self = shared_from_this(), owner = slot.connection] {
    auto connection = owner.lock();
    if (!connection || self->closed_) return;
    auto found = self->connections_.find(connection);
    if (found == self->connections_.end()) return;
    found->second.write_posted = false;
    self->drive(connection, [](ServerConnection& c) { c.write(); });
  });
}

void EndpointCore::wait_writable(Slot& slot) {
  // A connection that closes meanwhile is not kept for it.
  slot.sink.wait_writable([self = shared_from_this(), owner = slot.connection](bool ready) {
    if (!ready) return;
    asio::post(self->strand_, [self, owner] {
      auto connection = owner.lock();
      if (connection && !self->closed_) {
        self->drive(connection, [](ServerConnection& c) { c.write(); });
      }
    });
  });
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
  std::vector<Connection> owners;
  for (const auto& [connection, slot] : connections_) {
    const ReplyMemory::Connection* place = connection->reply_place();
    if (!place || place->held() == 0) continue;
    ReplyMemory::Shares shares = place->shares();
    holders.push_back({slot.peer.network, slot.peer.address, place->held(), connection->acked_at(),
                       shares.network, shares.address});
    owners.push_back(connection);
  }
  ngtcp2_tstamp now = quic_now();
  auto grace = quic_duration(limits_.give_back_after);
  Reclaim reclaim = memory_to_reclaim(holders, now, grace, reply_memory_.starved());
  if (reclaim.victim) {
    drive(owners[*reclaim.victim], [](ServerConnection& c) { c.close_for(kMemoryReclaimedCode); });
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
  reclaim_timer_.expires_at(on_steady_clock(when));
  reclaim_timer_.async_wait(
      asio::bind_executor(strand_, [self = shared_from_this()](const asio::error_code& error) {
        if (error) return;  // moved earlier, or the endpoint closed
        self->reclaim_at_ = 0;
        self->reclaim_reply_memory();
      }));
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
  std::vector<Connection> touched;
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
  for (const auto& connection : touched) drive(connection, [](ServerConnection& c) { c.write(); });
}

void EndpointCore::receive(DatagramSink& sink, ReceivedPath& path, ByteView datagram) {
  if (closed_) return;
  if (auto connection = route(sink, path, datagram)) {
    drive(connection, [](ServerConnection& c) { c.write(); });
  }
}

EndpointCore::Connection EndpointCore::route(DatagramSink& sink, ReceivedPath& path,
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
    drive(connection, [&](ServerConnection& c) { c.read_packet(path, datagram); });
    return connection;
  }
  if (!long_header) return nullptr;
  ngtcp2_path p = path.path();
  PeerKey peer = peer_key(p.remote);
  ngtcp2_tstamp now = quic_now();
  Verdict verdict = gate_.admit(datagram, p.remote, load_for(peer, now), now);
  if (const auto* admit = std::get_if<Admit>(&verdict)) {
    return open(sink, path, datagram, peer, *admit);
  }
  act(sink, path, verdict);
  return nullptr;
}

EndpointCore::Connection EndpointCore::open(DatagramSink& sink, ReceivedPath& path,
                                            ByteView datagram, const PeerKey& peer,
                                            const Admit& admit) {
  if (connections_.size() >= limits_.max_connections) {
    // Every slot is taken: the gate lets a proven peer in only when a connection can give
    // way to it.
    auto giving_way = giving_way_to(peer, quic_now());
    if (!giving_way) return nullptr;
    drive(giving_way, [](ServerConnection& c) { c.close_for(kSlotTakenCode); });
  }
  auto connection = ServerConnection::accept(context_, sink, path, admit);
  if (!connection) return nullptr;
  auto [placed, _] =
      connections_.try_emplace(connection, *this, connection, peer, sink, admit.validated);
  Slot& slot = placed->second;
  if (slot.counted) {
    // Its address is proven (a Retry round trip): it holds its claim from now, and gives it
    // back if it goes before its handshake is done.
    ++per_address_[peer.address];
    take_over_claim(slot, *connection);
  }
  ++half_open_;
  connection->take_place(reply_memory_.join(peer.network, peer.address, slot));
  drive(connection, [&](ServerConnection& c) { c.read_packet(path, datagram); });
  return connection;
}

void EndpointCore::act(DatagramSink& sink, ReceivedPath& path, const Verdict& verdict) {
  if (const auto* answer = std::get_if<Answer>(&verdict)) {
    ngtcp2_path p = path.path();
    sink.send(p, answer->datagram, 0);
  }
}

GateLoad EndpointCore::load_for(const PeerKey& peer, ngtcp2_tstamp now) const {
  GateLoad load;
  load.accepting = !closed_ && !protocols_.empty();
  load.connections = connections_.size();
  load.can_evict =
      connections_.size() >= limits_.max_connections && giving_way_to(peer, now) != nullptr;
  load.half_open = half_open_;
  auto found = per_address_.find(peer.address);
  load.from_peer = found == per_address_.end() ? 0 : found->second;
  return load;
}

EndpointCore::Connection EndpointCore::giving_way_to(const PeerKey& peer, ngtcp2_tstamp now) const {
  std::vector<SlotHolder> holders;
  std::vector<Connection> owners;
  holders.reserve(connections_.size());
  owners.reserve(connections_.size());
  for (const auto& [connection, slot] : connections_) {
    holders.push_back(
        {slot.peer.network, slot.peer.address, connection->moved_at(), connection->quiet_at()});
    owners.push_back(connection);
  }
  std::vector<SpentClaim> spent;
  spent.reserve(spent_.size());
  for (const Spent& claim : spent_) {
    spent.push_back({claim.peer.network, claim.peer.address, claim.until});
  }
  auto chosen = slot_to_take(holders, spent, peer.network, peer.address, now);
  return chosen ? owners[*chosen] : nullptr;
}

void EndpointCore::leave_claim(const Slot& slot, const ServerConnection& connection) {
  // A peer whose address is not proven may be a forged one: it leaves nothing against the
  // address it names.
  if (!slot.counted) return;
  ngtcp2_tstamp now = quic_now();
  auto clock = connection.claim(now);
  if (!clock) return;
  while (!spent_.empty() && spent_.front().until <= now) spent_.pop_front();
  // More closes within evictable_after than there are slots are a churn: its oldest claims
  // have counted long enough.
  if (spent_.size() >= limits_.max_connections) spent_.pop_front();
  spent_.push_back({slot.peer, *clock, now + quic_duration(limits_.evictable_after)});
}

void EndpointCore::take_over_claim(const Slot& slot, ServerConnection& connection) {
  ngtcp2_tstamp now = quic_now();
  auto latest = spent_.end();
  for (auto claim = spent_.begin(); claim != spent_.end(); ++claim) {
    if (claim->until <= now || claim->peer.address != slot.peer.address) continue;
    if (latest == spent_.end() || claim->clock.moved_at > latest->clock.moved_at) latest = claim;
  }
  if (latest == spent_.end()) return;
  connection.take_over(latest->clock);
  spent_.erase(latest);
}

}  // namespace vesk::quic
