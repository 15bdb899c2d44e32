// The endpoint's packet path without sockets: datagrams in, datagrams out.
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>

#include "endpoint_core.hpp"

namespace vesk::quic {
namespace {

// Keeps what the endpoint sends.
class CaptureSink : public DatagramSink {
 public:
  // Copies each datagram into `sent`, ignoring the path and segment size, and always reports it as
  // done, so the core never has to wait for the socket.
  Sent send(const ngtcp2_path&, ByteView data, std::size_t) override {
    sent.emplace_back(data.begin(), data.end());
    return Sent::Done;
  }
  // Answers at once with `false` instead of holding the callback until later.
  void wait_writable(std::function<void(bool)> ready) override { ready(false); }
  // Final datagrams go through `send` with segment size 0, so they land in the same `sent` list as
  // the rest.
  void send_last(const ngtcp2_path& path, ByteView data) override { send(path, data, 0); }

  std::vector<Bytes> sent;
};

// A handler whose `open_stream` always returns null; it is only there so that a protocol name can
// be registered.
class NoStreams : public ProtocolHandler {
 public:
  std::unique_ptr<StreamHandler> open_stream() override { return nullptr; }
};

// Both ends are the loopback address, local port 4433 and remote port 50000, and both lengths are
// `sizeof(sockaddr_in)`, so the path reads as IPv4.
ReceivedPath loopback_path() {
  ReceivedPath path;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(4433);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in remote = local;
  remote.sin_port = htons(50000);
  std::memcpy(&path.local, &local, sizeof local);
  std::memcpy(&path.remote, &remote, sizeof remote);
  path.local_len = path.remote_len = sizeof local;
  return path;
}

// A long-header Initial of `version` with 8-byte ids and no token, padded to `size`.
Bytes initial_header(std::uint32_t version, std::size_t size = 1200) {
  // 24 bytes: the first byte, the version big-endian, an id length of 8 with ids 1..8, then 8 with
  // ids 9..16, then a token length of 0.
  Bytes packet = {0xc0,
                  static_cast<std::uint8_t>(version >> 24),
                  static_cast<std::uint8_t>(version >> 16),
                  static_cast<std::uint8_t>(version >> 8),
                  static_cast<std::uint8_t>(version),
                  8,
                  1,
                  2,
                  3,
                  4,
                  5,
                  6,
                  7,
                  8,
                  8,
                  9,
                  10,
                  11,
                  12,
                  13,
                  14,
                  15,
                  16,
                  0};
  // The length field (two-byte varint) covers the rest.
  std::size_t rest = size - packet.size() - 2;
  // For size 1200: rest = 1200 - 24 - 2 = 1174 = 0x496, so the bytes are 0x40|0x04 = 0x44, then
  // 0x96. `size` must be at least 26 and rest must stay under 0x4000 for two bytes to hold it.
  packet.push_back(static_cast<std::uint8_t>(0x40 | (rest >> 8)));
  packet.push_back(static_cast<std::uint8_t>(rest));
  // The payload after the length field is all zero bytes.
  packet.resize(size, 0);
  return packet;
}

class PacketPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a freshly generated identity; if generation fails, the ASSERT ends SetUp.
    auto identity = EndpointIdentity::generate();
    ASSERT_TRUE(identity);
    identity_ = *identity;
    // The runtime never runs: every call happens here, as on the strand.
    io_.stop();
    open_core();
  }

  void TearDown() override { core_->shutdown(); }

  void open_core() {
    // With no sockets, the only place output can go is the sink passed to `receive`.
    core_ =
        std::make_shared<EndpointCore>(io_, identity_, std::vector<std::unique_ptr<UdpSocket>>{});
    core_->set_protocols({{"test/1", std::make_shared<NoStreams>()}});
  }

  // Clearing first means the result holds only what this one datagram caused.
  std::vector<Bytes> feed(ByteView datagram) {
    sink_.sent.clear();
    ReceivedPath path = loopback_path();
    core_->receive(sink_, path, datagram);
    return sink_.sent;
  }

  // Whether the endpoint holds a connection, finished handshake or not: at shutdown it
  // sends each one a CONNECTION_CLOSE. The endpoint is replaced by a fresh one.
  bool holds_connections() {
    sink_.sent.clear();
    core_->shutdown();
    bool held = !sink_.sent.empty();
    // The old core is shut down, so a new one is needed before anything more is fed.
    open_core();
    return held;
  }

  asio::io_context io_;
  std::shared_ptr<EndpointIdentity> identity_;
  std::shared_ptr<EndpointCore> core_;
  CaptureSink sink_;
};

TEST_F(PacketPathTest, EveryVersionButOneGetsVersionNegotiationAndNoConnection) {
  // None of these is 1, the one version offered, so each should draw Version Negotiation.
  const std::vector<std::uint32_t> versions = {0xff00001d, 0xff000020, 0x709a50c4,
                                               0x6b3343cf, 0x0a1a2a3a, 0xfa7e0b11};
  for (std::uint32_t version : versions) {
    auto sent = feed(initial_header(version));
    ASSERT_EQ(sent.size(), 1u) << std::hex << version;
    const Bytes& vn = sent[0];
    // Version 0, the ids swapped, and version 1 as the one version offered.
    Bytes expected = {0, 0, 0,  0,                       //
                      8, 9, 10, 11, 12, 13, 14, 15, 16,  //
                      8, 1, 2,  3,  4,  5,  6,  7,  8,   //
                      0, 0, 0,  1};
    // Only the top bit of the first byte is checked. Copying that byte into `expected` lets the
    // whole-packet comparison ignore its other bits.
    ASSERT_EQ(vn.size(), 1 + expected.size()) << std::hex << version;
    EXPECT_NE(vn[0] & 0x80, 0) << std::hex << version;
    expected.insert(expected.begin(), vn[0]);
    EXPECT_EQ(vn, expected) << std::hex << version;
    // This also replaces the core, so each version starts against a fresh endpoint.
    EXPECT_FALSE(holds_connections()) << std::hex << version;
  }
}

TEST_F(PacketPathTest, DatagramsThatOpenNothingAndGetNoAnswer) {
  // Version 0 is what marks a Version Negotiation packet.
  Bytes vn_packet = initial_header(0);
  // 1199 bytes is one short of the 1200 the cases name.
  Bytes short_unknown = initial_header(0x6b3343cf, 1199);
  Bytes short_initial = initial_header(1, 1199);
  Bytes zero_rtt = initial_header(1);
  // The type bits become 01 (0-RTT). At 0xe0 below they become 10 (Handshake).
  zero_rtt[0] = 0xd0;
  Bytes cut = initial_header(1);
  // Ten bytes end four bytes into the 8-byte destination id, which starts at byte 6.
  cut.resize(10);
  Bytes handshake = initial_header(1);
  handshake[0] = 0xe0;
  struct Case {
    const char* name;
    Bytes datagram;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"one long-header byte", {0xc0}},
      {"header cut in the ids", cut},
      {"short header of no connection", Bytes(40, 0x40)},
      {"Version Negotiation from a client", vn_packet},
      {"other version under 1200 bytes", short_unknown},
      {"Initial under 1200 bytes", short_initial},
      {"0-RTT of no connection", zero_rtt},
      {"Handshake of no connection", handshake},
  };
  for (const auto& c : cases) {
    // Each datagram must produce no reply and leave no connection behind.
    EXPECT_TRUE(feed(c.datagram).empty()) << c.name;
    EXPECT_FALSE(holds_connections()) << c.name;
  }
}

TEST_F(PacketPathTest, ClosedEndpointTakesNothing) {
  core_->shutdown();
  // Unlike the first test, an unknown version at full size gets no Version Negotiation once the
  // core is shut down.
  EXPECT_TRUE(feed(initial_header(0x6b3343cf)).empty());
}

}  // namespace
}  // namespace vesk::quic
