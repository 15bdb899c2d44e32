#include "app_registry/fetch_ticket.hpp"

#include <gtest/gtest.h>

#include "support/core/hex.hpp"

namespace vesk {
namespace {

FetchTicket plain_ticket() {
  FetchTicket ticket;
  for (std::size_t i = 0; i < 32; ++i) {
    ticket.endpoint_id[i] = static_cast<std::uint8_t>(i);
    ticket.blob_hash.bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
  }
  return ticket;
}

// The bytes between the endpoint id and the blob format: relay URL and addresses.
std::string middle_hex(const FetchTicket& ticket) {
  Bytes bytes = fetch_ticket_bytes(ticket);
  return encode_hex(ByteView(bytes).subspan(33, bytes.size() - 33 - 33));
}

SocketAddrV4 v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                std::uint16_t port) {
  return SocketAddrV4{{a, b, c, d}, port};
}

SocketAddrV6 loopback6(std::uint16_t port, std::uint32_t scope = 0) {
  SocketAddrV6 address;
  address.ip[15] = 1;
  address.port = port;
  address.scope_id = scope;
  return address;
}

TEST(FetchTicketBytes, EmptyTicketHas68BytesAnd113Characters) {
  FetchTicket ticket = plain_ticket();
  Bytes bytes = fetch_ticket_bytes(ticket);
  ASSERT_EQ(bytes.size(), 68u);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_TRUE(std::equal(ticket.endpoint_id.begin(), ticket.endpoint_id.end(), bytes.begin() + 1));
  EXPECT_EQ(bytes[33], 0x00);  // no relay URL
  EXPECT_EQ(bytes[34], 0x00);  // no direct address
  EXPECT_EQ(bytes[35], 0x00);  // raw blob
  EXPECT_TRUE(
      std::equal(ticket.blob_hash.bytes.begin(), ticket.blob_hash.bytes.end(), bytes.begin() + 36));
  std::string text = fetch_ticket_text(ticket);
  EXPECT_EQ(text.size(), 113u);
  EXPECT_TRUE(text.starts_with("blob"));
  EXPECT_EQ(text[4], 'a');
  EXPECT_EQ(text.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567", 4), std::string::npos);
}

struct LayoutCase {
  const char* name;
  std::optional<std::string> relay_url;
  std::vector<SocketAddr> addresses;
  std::string middle;  // hex of relay URL field, count and addresses
  // Addresses that differ only in their scope id are written as one record twice, which
  // would read back as one address and write back to another text: the reader refuses it.
  bool reads_back = true;
};

class FetchTicketLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FetchTicketLayout, WritesTheFieldBytes) {
  const auto& c = GetParam();
  FetchTicket ticket = plain_ticket();
  ticket.relay_url = c.relay_url;
  ticket.direct_addresses.insert(c.addresses.begin(), c.addresses.end());
  EXPECT_EQ(middle_hex(ticket), c.middle);
  auto parsed = parse_fetch_ticket(fetch_ticket_text(ticket));
  if (!c.reads_back) {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), "malformed ticket: addresses out of order or repeated");
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(*parsed, ticket);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchTicketLayout,
    ::testing::Values(LayoutCase{"ipv4_port_443",
                                 {},
                                 {v4(192, 0, 2, 1, 443)},
                                 "00"
                                 "01"
                                 "00c0000201bb03"},
                      LayoutCase{"port_80_one_byte",
                                 {},
                                 {v4(192, 0, 2, 1, 80)},
                                 "00"
                                 "01"
                                 "00c000020150"},
                      LayoutCase{"port_65535",
                                 {},
                                 {v4(192, 0, 2, 1, 65535)},
                                 "00"
                                 "01"
                                 "00c0000201ffff03"},
                      LayoutCase{"relay_url_22_bytes",
                                 std::string("https://relay.test/abc"),
                                 {},
                                 "0116" + encode_hex(as_bytes("https://relay.test/abc")) + "00"},
                      LayoutCase{"ordered_v4_before_v6",
                                 {},
                                 {v4(10, 0, 0, 2, 9), v4(10, 0, 0, 1, 80), loopback6(1)},
                                 "00"
                                 "03"
                                 "000a00000150"
                                 "000a00000209"
                                 "01"
                                 "00000000000000000000000000000001"
                                 "01"},
                      LayoutCase{"scope_ids_kept_apart",
                                 {},
                                 {loopback6(7, 1), loopback6(7, 2)},
                                 "00"
                                 "02"
                                 "010000000000000000000000000000000107"
                                 "010000000000000000000000000000000107",
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FetchTicketBytes, OrdersByAddressNumberThenPort) {
  FetchTicket ticket = plain_ticket();
  ticket.direct_addresses = {v4(10, 0, 0, 1, 9), v4(9, 255, 255, 255, 1), v4(10, 0, 0, 1, 8),
                             v4(10, 0, 0, 1, 8)};
  EXPECT_EQ(middle_hex(ticket),
            "00"
            "03"
            "0009ffffff01"
            "000a00000108"
            "000a00000109");
}

TEST(FetchTicketText, RoundTripsEveryField) {
  FetchTicket ticket = plain_ticket();
  ticket.relay_url = "https://relay.example/";
  ticket.direct_addresses = {v4(127, 0, 0, 1, 4433), loopback6(4433)};
  ticket.blob_format = 0;
  auto parsed = parse_fetch_ticket(fetch_ticket_text(ticket));
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(*parsed, ticket);
}

// The plain ticket with the direct address 0.0.0.0 port 0 twice, which no set holds.
constexpr const char* kAddressTwiceText =
    "blobaaaacaqdaqcqmbyibefawdanbyhraeiscmkbkfqxdamrugy4dupb6aacaaaaaaaaaaaaaaaaaaaabifbukr2jjngu6"
    "uktkvlvsw25l5qwgzlhnfvw233ron2xo6l3pv7";

TEST(FetchTicketText, RefusesWhatTheWriterNeverMakes) {
  std::string good = fetch_ticket_text(plain_ticket());
  std::string upper = good;
  upper[10] = static_cast<char>(std::toupper(upper[10]));
  std::string version = "blob" + std::string("b") + good.substr(5);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"one address twice", kAddressTwiceText},
      {"no prefix", good.substr(4)},
      {"upper case", upper},
      {"padding", good + "="},
      {"truncated", good.substr(0, good.size() - 2)},
      {"trailing byte", good + "aa"},
      {"layout version 1", version},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(parse_fetch_ticket(text)) << name;
  }
}

// Texts made by Python's base64.b32encode from the ticket bytes, lower-cased
// and stripped of padding: an independent check of the encoder.
constexpr const char* kPlainText =
    "blobaaaacaqdaqcqmbyibefawdanbyhraeiscmkbkfqxdamrugy4dupb6aaaacqkdivduss2nj5ivgvkxlfnv2x3bmnsw"
    "o2llnvxxc43vo54xw7l6";
constexpr const char* kOneAddressText =
    "blobaaaacaqdaqcqmbyibefawdanbyhraeiscmkbkfqxdamrugy4dupb6aabadaaaaqbxmbqbifbukr2jjngu6uktkvlv"
    "sw25l5qwgzlhnfvw233ron2xo6l3pv7";
// The plain ticket with its address count byte set to 127 and no address after it.
constexpr const char* kCountTooLargeText =
    "blobaaaacaqdaqcqmbyibefawdanbyhraeiscmkbkfqxdamrugy4dupb6ad7acqkdivduss2nj5ivgvkxlfnv2x3bmnsw"
    "o2llnvxxc43vo54xw7l6";

TEST(FetchTicketText, MatchesAnIndependentBase32) {
  FetchTicket ticket = plain_ticket();
  EXPECT_EQ(fetch_ticket_text(ticket), kPlainText);
  ticket.direct_addresses = {v4(192, 0, 2, 1, 443)};
  EXPECT_EQ(fetch_ticket_text(ticket), kOneAddressText);
}

// The worked example of docs/blob-protocol.md, which third-party clients are written from.
TEST(FetchTicketText, ReadsTheDocumentedExample) {
  auto ticket = parse_fetch_ticket(
      "blobaaibceqtcqkrmfyydenbwha5dypsaijcemsckjrhfausukzmfuxc6aacab7qaaab2eracaaaaaaa"
      "aaaaaaaaaaaaaaaaaaoreiaovdywhwzynauslzcjdrpfrvf3gudo7dau5n4kq3uqrrlcjjtsady");
  ASSERT_TRUE(ticket) << ticket.error().message();
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(ticket->endpoint_id[i], 0x10 + i) << i;
  EXPECT_FALSE(ticket->relay_url);
  EXPECT_EQ(ticket->direct_addresses,
            (std::set<SocketAddr>{v4(127, 0, 0, 1, 4433), loopback6(4433)}));
  EXPECT_EQ(ticket->blob_format, 0);
  EXPECT_EQ(encode_hex(ticket->blob_hash.bytes),
            "ea8f163db38682925e4491c5e58d4bb3506ef8c14eb78a86e908c5624a67200f");
}

TEST(FetchTicketText, RefusesAnAddressCountBeyondTheBytes) {
  EXPECT_FALSE(parse_fetch_ticket(kCountTooLargeText));
}

}  // namespace
}  // namespace vesk
