/*
 * Converts a fetch ticket to and from its text form: the prefix "blob" followed by lowercase
 * base32 of a binary layout. The layout is a version byte, a 32-byte endpoint id, an optional
 * length-prefixed relay URL, a LEB128 count of direct addresses, each a tag, raw IP bytes and a
 * LEB128 port, and then a format byte and a 32-byte hash. Parsing reads through a bounds-checked
 * Reader. It refuses unknown versions, bad lengths, addresses out of order or repeated, and
 * trailing bytes.
 */
#include "app_registry/fetch_ticket.hpp"

#include <algorithm>

#include "base32.hpp"
#include "support/core/leb128.hpp"
#include "support/core/utf8.hpp"

namespace vesk {
namespace {

constexpr std::string_view kPrefix = "blob";
constexpr std::uint8_t kLayoutVersion = 0;
constexpr std::uint8_t kIpv4Tag = 0;
constexpr std::uint8_t kIpv6Tag = 1;
// Ten LEB128 bytes carry 70 bits, enough for any 64-bit value.
constexpr std::size_t kMaxLengthBytes = 10;
// Three LEB128 bytes carry 21 bits, enough for a 16-bit port; the value is still checked against
// 0xffff.
constexpr std::size_t kMaxPortBytes = 3;
// The shortest address record: a tag, four address bytes and a one-byte port.
constexpr std::size_t kMinAddressBytes = 6;

void append_address(Bytes& out, const SocketAddr& address) {
  if (const auto* v4 = std::get_if<SocketAddrV4>(&address)) {
    out.push_back(kIpv4Tag);
    out.insert(out.end(), v4->ip.begin(), v4->ip.end());
    leb128::append(out, v4->port);
    return;
  }
  const auto& v6 = std::get<SocketAddrV6>(address);
  out.push_back(kIpv6Tag);
  out.insert(out.end(), v6.ip.begin(), v6.ip.end());
  leb128::append(out, v6.port);
}

// A cursor over the ticket bytes; every read checks that the bytes are there.
class Reader {
 public:
  explicit Reader(ByteView bytes) : bytes_(bytes) {}

  std::optional<std::uint8_t> byte() {
    if (pos_ >= bytes_.size()) return std::nullopt;
    return bytes_[pos_++];
  }

  template <std::size_t N>
  std::optional<std::array<std::uint8_t, N>> fixed() {
    // Compares N with what remains instead of adding N to pos_, so no sum can overflow.
    if (bytes_.size() - pos_ < N) return std::nullopt;
    std::array<std::uint8_t, N> out;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), N, out.begin());
    pos_ += N;
    return out;
  }

  std::optional<std::uint64_t> varint(std::size_t max_bytes) {
    return leb128::read(bytes_, pos_, max_bytes);
  }

  std::optional<std::string> text(std::uint64_t length) {
    // A length from the ticket may be near 2^64; it is compared before the cast to size_t, so a
    // huge value fails here instead of being truncated.
    if (length > bytes_.size() - pos_) return std::nullopt;
    std::string out(as_text(bytes_.subspan(pos_, static_cast<std::size_t>(length))));
    pos_ += static_cast<std::size_t>(length);
    return out;
  }

  std::size_t remaining() const { return bytes_.size() - pos_; }

 private:
  ByteView bytes_;
  std::size_t pos_ = 0;
};

std::unexpected<Error> malformed(std::string_view what) {
  return fail(std::string("malformed ticket: ") + std::string(what));
}

Result<std::optional<std::string>> read_relay_url(Reader& in) {
  auto present = in.byte();
  // The marker must be exactly 0 or 1; any other byte is refused rather than read as present.
  if (!present || *present > 1) return malformed("bad relay URL marker");
  if (*present == 0) return std::optional<std::string>();
  auto length = in.varint(kMaxLengthBytes);
  if (!length) return malformed("bad relay URL length");
  auto url = in.text(*length);
  if (!url) return malformed("relay URL runs past the end");
  if (!is_valid_utf8(*url)) return malformed("relay URL is not UTF-8");
  return std::optional<std::string>(std::move(*url));
}

Result<SocketAddr> read_address(Reader& in) {
  auto tag = in.byte();
  if (!tag || *tag > kIpv6Tag) return malformed("bad address tag");
  if (*tag == kIpv4Tag) {
    auto ip = in.fixed<4>();
    // The port is read only if the address bytes were there; a missing address and a bad port give
    // the same error.
    auto port = ip ? in.varint(kMaxPortBytes) : std::nullopt;
    if (!port || *port > 0xffff) return malformed("bad IPv4 address");
    return SocketAddrV4{*ip, static_cast<std::uint16_t>(*port)};
  }
  auto ip = in.fixed<16>();
  auto port = ip ? in.varint(kMaxPortBytes) : std::nullopt;
  if (!port || *port > 0xffff) return malformed("bad IPv6 address");
  // Scope id and flow information are not in the layout and read back as zero.
  return SocketAddrV6{*ip, static_cast<std::uint16_t>(*port), 0, 0};
}

Result<std::set<SocketAddr>> read_addresses(Reader& in) {
  auto count = in.varint(kMaxLengthBytes);
  // Each record takes at least six bytes, so a count above remaining/6 cannot be met and is
  // refused before any allocation: with 20 bytes left, at most 3 addresses.
  if (!count || *count > in.remaining() / kMinAddressBytes) {
    return malformed("bad direct address count");
  }
  std::set<SocketAddr> out;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto address = read_address(in);
    if (!address) return std::unexpected(address.error());
    // The writer emits a set in order, each address once: anything else is not its text.
    // Two addresses that differ only in what the layout leaves out (IPv6 scope id, flow
    // information) come out as one record twice, which reads back as one address and so
    // would not write back to the text read: that is refused too.
    if (!out.empty() && !(*out.rbegin() < *address)) {
      return malformed("addresses out of order or repeated");
    }
    // The end hint makes insertion constant time, since each address is larger than all before it.
    out.insert(out.end(), *address);
  }
  return out;
}

Result<FetchTicket> read_ticket(ByteView bytes) {
  Reader in(bytes);
  FetchTicket ticket;
  auto version = in.byte();
  if (!version || *version != kLayoutVersion) return malformed("unknown layout version");
  auto id = in.fixed<32>();
  if (!id) return malformed("too short");
  ticket.endpoint_id = *id;
  auto relay = read_relay_url(in);
  if (!relay) return std::unexpected(relay.error());
  ticket.relay_url = std::move(*relay);
  auto addresses = read_addresses(in);
  if (!addresses) return std::unexpected(addresses.error());
  ticket.direct_addresses = std::move(*addresses);
  auto format = in.byte();
  // The hash is read only if the format byte was there; a missing format or a short hash gives the
  // same error.
  auto hash = format ? in.fixed<32>() : std::nullopt;
  if (!hash) return malformed("too short");
  if (in.remaining() != 0) return malformed("trailing bytes");
  ticket.blob_format = *format;
  ticket.blob_hash.bytes = *hash;
  return ticket;
}

}  // namespace

Bytes fetch_ticket_bytes(const FetchTicket& ticket) {
  Bytes out;
  // Only a reservation: 68 is the version, id, relay marker, one-byte count, format byte and hash
  // (1+32+1+1+1+32), and 20 is roughly one IPv6 record (1+16+up to 3).
  out.reserve(68 + ticket.direct_addresses.size() * 20);
  out.push_back(kLayoutVersion);
  out.insert(out.end(), ticket.endpoint_id.begin(), ticket.endpoint_id.end());
  if (ticket.relay_url) {
    out.push_back(1);
    leb128::append(out, ticket.relay_url->size());
    auto url = as_bytes(*ticket.relay_url);
    out.insert(out.end(), url.begin(), url.end());
  } else {
    out.push_back(0);
  }
  leb128::append(out, ticket.direct_addresses.size());
  for (const auto& address : ticket.direct_addresses) append_address(out, address);
  out.push_back(ticket.blob_format);
  out.insert(out.end(), ticket.blob_hash.bytes.begin(), ticket.blob_hash.bytes.end());
  return out;
}

std::string fetch_ticket_text(const FetchTicket& ticket) {
  return std::string(kPrefix) + base32::encode_lower(fetch_ticket_bytes(ticket));
}

Result<FetchTicket> parse_fetch_ticket(std::string_view text) {
  if (!text.starts_with(kPrefix)) return malformed("missing \"blob\" prefix");
  // The prefix match is case-sensitive, and only what follows it is base32.
  auto bytes = base32::decode_lower(text.substr(kPrefix.size()));
  if (!bytes) return malformed("bad base32");
  return read_ticket(*bytes);
}

}  // namespace vesk
