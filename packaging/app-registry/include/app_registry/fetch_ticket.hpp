#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "package_format/model/digest.hpp"
#include "quic_endpoint/socket_addr.hpp"
#include "support/core/bytes.hpp"
#include "support/core/error.hpp"

namespace vesk {

// A blob added whole from bytes.
inline constexpr std::uint8_t kRawBlobFormat = 0;

// What a peer needs to fetch one blob from a serving endpoint: whom to trust
// (the endpoint's Ed25519 public key), where to reach it, and what to ask for.
struct FetchTicket {
  std::array<std::uint8_t, 32> endpoint_id{};
  std::optional<std::string> relay_url;
  std::set<SocketAddr> direct_addresses;
  std::uint8_t blob_format = kRawBlobFormat;
  Digest blob_hash;

  friend bool operator==(const FetchTicket&, const FetchTicket&) = default;
};

// The ticket's byte layout: version 0, endpoint id, optional relay URL,
// LEB128-counted direct addresses (flow information and scope id are not
// written), blob format, blob hash.
Bytes fetch_ticket_bytes(const FetchTicket& ticket);

// "blob" followed by the lower-case, unpadded RFC 4648 base32 of the bytes.
std::string fetch_ticket_text(const FetchTicket& ticket);

// Reads a ticket text back; refuses anything the writer would not produce, and what it
// takes writes back to the same text. The flow information and scope id, which the text
// does not carry, read as 0; so a ticket written for two IPv6 addresses that differ in
// them alone, which holds one record twice, is refused.
Result<FetchTicket> parse_fetch_ticket(std::string_view text);

}  // namespace vesk
