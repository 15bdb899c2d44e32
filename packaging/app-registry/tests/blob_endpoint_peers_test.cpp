// The blob endpoint as a hostile or greedy peer meets it: odd datagrams,
// other QUIC versions, many connections from one address, floods of
// Initials from forged addresses, and the close when serving stops.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app_registry/blob_node.hpp"
#include "app_registry/testing/blob_fetch_client.hpp"
#include "quic_endpoint/endpoint_limits.hpp"
#include "quic_endpoint/quic_endpoint.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

using testing::client_initial;
using testing::fetch_blob;
using testing::FetchOptions;
using testing::Hello;
using testing::ScratchDir;

constexpr std::uint32_t kVersion1 = 1;

// A bare UDP socket on loopback that sends hand-made datagrams to the endpoint.
class Probe {
 public:
  Probe(std::uint16_t port, const char* source = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bound_ && ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  }
  Probe(const Probe&) = delete;
  ~Probe() { ::close(fd_); }

  bool ready() const { return bound_; }
  void send(ByteView datagram) { ::send(fd_, datagram.data(), datagram.size(), 0); }

  // The next datagram the endpoint sends back, if one comes in time.
  std::optional<Bytes> reply(std::chrono::milliseconds wait) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    Bytes buffer(65536);
    auto n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

std::uint16_t ipv4_port(const FetchTicket& ticket) {
  for (const auto& address : ticket.direct_addresses) {
    if (const auto* v4 = std::get_if<SocketAddrV4>(&address)) return v4->port;
  }
  return 0;
}

// A long header's connection ids: destination first, then source.
struct LongHeaderIds {
  Bytes dcid;
  Bytes scid;
  std::size_t end = 0;  // offset just past the source id
};

std::optional<LongHeaderIds> long_header_ids(ByteView packet) {
  if (packet.size() < 7 || (packet[0] & 0x80) == 0) return std::nullopt;
  std::size_t dcid_length = packet[5];
  if (packet.size() < 7 + dcid_length) return std::nullopt;
  std::size_t scid_length = packet[6 + dcid_length];
  std::size_t end = 7 + dcid_length + scid_length;
  if (packet.size() < end) return std::nullopt;
  LongHeaderIds ids;
  ids.dcid.assign(packet.begin() + 6, packet.begin() + 6 + static_cast<long>(dcid_length));
  ids.scid.assign(packet.begin() + 7 + static_cast<long>(dcid_length),
                  packet.begin() + static_cast<long>(end));
  ids.end = end;
  return ids;
}

std::uint32_t version_of(ByteView packet) {
  return (std::uint32_t{packet[1]} << 24) | (std::uint32_t{packet[2]} << 16) |
         (std::uint32_t{packet[3]} << 8) | packet[4];
}

bool is_retry(ByteView packet) {
  return packet.size() > 5 && (packet[0] & 0x80) != 0 && version_of(packet) == kVersion1 &&
         ((packet[0] >> 4) & 0x3) == 0x3;
}

class BlobEndpointPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto thread = quic::EndpointThread::start();
    ASSERT_TRUE(thread) << thread.error().message();
    auto node = open_blob_node(std::move(*thread), dir_.path());
    ASSERT_TRUE(node) << node.error().message();
    node_.emplace(std::move(*node));
    auto ticket = make_fetch_ticket(*node_, blob_);
    ASSERT_TRUE(ticket) << ticket.error().message();
    ticket_ = *ticket;
    port_ = ipv4_port(ticket_);
  }

  void TearDown() override { node_.reset(); }

  void expect_fetch_works(const FetchOptions& options, const char* who) {
    auto reply = fetch_blob(ticket_, options);
    ASSERT_TRUE(reply) << who << ": " << reply.error().message();
    EXPECT_EQ(reply->body, blob_) << who;
  }

  ScratchDir dir_;
  std::optional<BlobNode> node_;
  Bytes blob_ = to_bytes("the blob every peer asks for");
  FetchTicket ticket_;
  std::uint16_t port_ = 0;
};

TEST_F(BlobEndpointPeersTest, OtherVersionsGetVersionNegotiationAndTheEndpointServesOn) {
  struct Case {
    const char* name;
    std::uint32_t version;
    // The library can write a real Initial of this version; else version 1's is relabelled.
    bool real;
    // Transport parameters under the drafts' codepoint, as other stacks send them.
    bool draft_parameters = false;
  };
  const std::vector<Case> cases = {
      {"draft-29", 0xff00001d, true},
      {"draft-29 from another stack", 0xff00001d, true, true},
      {"version 2 draft", 0x709a50c4, true},
      {"version 2", 0x6b3343cf, false},
      {"reserved", 0x3a4a5a6a, false},
      {"random", 0x51c0d3e7, false},
  };
  Probe probe(port_);
  ASSERT_TRUE(probe.ready());
  probe.send(ByteView{});
  for (const auto& c : cases) {
    auto initial = client_initial(c.real ? c.version : kVersion1,
                                  c.draft_parameters ? Hello::DraftParameters : Hello::Whole);
    ASSERT_TRUE(initial) << c.name << ": " << initial.error().message();
    if (!c.real) {
      for (int i = 0; i < 4; ++i)
        (*initial)[1 + i] = static_cast<std::uint8_t>(c.version >> (24 - 8 * i));
    }
    probe.send(*initial);
    auto reply = probe.reply(std::chrono::seconds(2));
    ASSERT_TRUE(reply) << c.name << ": no Version Negotiation";
    auto sent = long_header_ids(*initial);
    auto got = long_header_ids(*reply);
    ASSERT_TRUE(sent && got) << c.name;
    EXPECT_EQ(version_of(*reply), 0u) << c.name;
    // The ids come back swapped, and version 1 is the one version offered.
    EXPECT_EQ(got->dcid, sent->scid) << c.name;
    EXPECT_EQ(got->scid, sent->dcid) << c.name;
    EXPECT_EQ(Bytes(reply->begin() + static_cast<long>(got->end), reply->end()),
              (Bytes{0, 0, 0, 1}))
        << c.name;
    // Nothing else follows: no connection was opened for it.
    EXPECT_FALSE(probe.reply(std::chrono::milliseconds(300))) << c.name;
  }
  expect_fetch_works({}, "after the odd datagrams");
}

// A client whose transport parameters the endpoint cannot read (a draft
// client's codepoint on version 1) leaves its connection without a version;
// writing any close for such a connection used to abort the process.
TEST_F(BlobEndpointPeersTest, UnreadableTransportParametersEndOnlyThatConnection) {
  Probe probe(port_);
  ASSERT_TRUE(probe.ready());
  auto initial = client_initial(kVersion1, Hello::DraftParameters);
  ASSERT_TRUE(initial) << initial.error().message();
  probe.send(*initial);
  // Whatever the endpoint answers, it must still be there to answer a fetch.
  while (probe.reply(std::chrono::milliseconds(300))) {
  }
  expect_fetch_works({}, "after the unreadable parameters");
}

TEST_F(BlobEndpointPeersTest, AnyServerNameOrNoneReachesTheEndpoint) {
  for (const char* name : {"", "localhost", "example.org", "blobaaibceqtcqkrmfyydenbwha5d"}) {
    FetchOptions options;
    options.server_name = name;
    expect_fetch_works(options, name);
  }
}

TEST_F(BlobEndpointPeersTest, ConnectionsHeldFromOneAddressLeaveRoomForOthers) {
  FetchOptions greedy;
  greedy.handshake_only = true;
  greedy.watch_close = true;
  greedy.timeout = std::chrono::seconds(5);
  int held = 0;
  std::optional<std::string> refusal;
  for (int i = 0; i < 128; ++i) {
    auto opened = fetch_blob(ticket_, greedy);
    if (opened) {
      ++held;
    } else {
      refusal = opened.error().message();
    }
  }
  EXPECT_GT(held, 0);
  ASSERT_TRUE(refusal) << "all 128 connections from one address were taken";
  EXPECT_EQ(*refusal, "closed by the endpoint: transport error 0x2");

  FetchOptions other_v4;
  other_v4.source = "127.0.0.2";
  expect_fetch_works(other_v4, "127.0.0.2");
  FetchOptions v6;
  v6.family = AF_INET6;
  expect_fetch_works(v6, "::1");
}

TEST_F(BlobEndpointPeersTest, InitialsFromManyForgedAddressesHoldNoState) {
  constexpr int kSources = 300;
  std::vector<std::unique_ptr<Probe>> probes;
  for (int i = 0; i < kSources; ++i) {
    auto source = fmt::format("127.0.{}.{}", 1 + i / 250, 1 + i % 250);
    probes.push_back(std::make_unique<Probe>(port_, source.c_str()));
    ASSERT_TRUE(probes.back()->ready()) << source;
    auto initial = client_initial(kVersion1);
    ASSERT_TRUE(initial) << initial.error().message();
    probes.back()->send(*initial);
  }
  // Right away, while every one of those handshakes is still open.
  expect_fetch_works({}, "during the flood");

  // Past a few open handshakes each new source got a stateless Retry.
  int retried = 0;
  for (auto& probe : probes) {
    auto reply = probe->reply(std::chrono::milliseconds(200));
    if (reply && is_retry(*reply)) ++retried;
  }
  EXPECT_GE(retried + static_cast<int>(quic::EndpointLimits{}.half_open_before_retry), kSources);
}

// Handshakes that stop halfway, before the endpoint has learnt the client's version, from
// as many addresses as it lets handshakes stay open before it asks for Retry. They end at
// the handshake timeout like any other, so new clients are soon let in without a Retry.
TEST_F(BlobEndpointPeersTest, HandshakesStoppedHalfwayEndAtTheHandshakeTimeout) {
  const quic::EndpointLimits limits;
  auto first_reply = [&](const std::string& source, Hello hello) -> std::optional<Bytes> {
    Probe probe(port_, source.c_str());
    EXPECT_TRUE(probe.ready()) << source;
    auto initial = client_initial(kVersion1, hello);
    if (!initial) {
      ADD_FAILURE() << initial.error().message();
      return std::nullopt;
    }
    probe.send(*initial);
    if (hello != Hello::Whole) return std::nullopt;  // nothing is due to half a hello
    return probe.reply(std::chrono::seconds(2));
  };
  for (std::size_t i = 0; i < limits.half_open_before_retry; ++i)
    first_reply(fmt::format("127.0.4.{}", 1 + i), Hello::FirstHalf);
  auto while_held = first_reply("127.0.4.100", Hello::Whole);
  ASSERT_TRUE(while_held && is_retry(*while_held)) << "the halfway handshakes were not held";

  std::this_thread::sleep_for(limits.handshake_timeout + std::chrono::seconds(1));
  auto after = first_reply("127.0.4.101", Hello::Whole);
  ASSERT_TRUE(after);
  EXPECT_FALSE(is_retry(*after)) << "the halfway handshakes are still held";
}

TEST_F(BlobEndpointPeersTest, StoppingTellsTransfersInFlightAtOnce) {
  Bytes large(16 << 20);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
  auto ticket = make_fetch_ticket(*node_, large);
  ASSERT_TRUE(ticket);
  FetchOptions slow;
  slow.pause = std::chrono::milliseconds(10);
  slow.keep_body = false;
  slow.watch_close = true;
  Result<testing::FetchReply> reply = fail("not run");
  std::thread client([&] { reply = fetch_blob(*ticket, slow); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto stopped = std::chrono::steady_clock::now();
  node_.reset();
  client.join();
  auto learnt = std::chrono::steady_clock::now() - stopped;
  ASSERT_FALSE(reply) << "the slow fetch finished before the endpoint stopped";
  EXPECT_EQ(reply.error().message(), fmt::format("closed by the endpoint: application error {:#x}",
                                                 quic::kEndpointShutdownCode));
  EXPECT_LT(learnt, std::chrono::seconds(1));
}

}  // namespace
}  // namespace vesk
