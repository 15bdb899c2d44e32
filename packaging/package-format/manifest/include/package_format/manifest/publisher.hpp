#pragma once

#include <string>
#include <vector>

namespace vesk {

// The `[publisher]` table: the publishing key's text and an optional signature text
// (empty when unsigned). Their forms are checked by validation, not by reading.
struct Publisher {
  std::string identity;
  std::string signature;

  friend bool operator==(const Publisher&, const Publisher&) = default;
};

// One `[[trust.attested_by]]` entry; carried and re-encoded only.
struct TrustAttestation {
  std::string attestor;
  std::string claim_hex;      // key "claim"
  std::string signature_hex;  // key "signature"

  friend bool operator==(const TrustAttestation&, const TrustAttestation&) = default;
};

// The `[trust]` table: attestations in document order, equal entries kept.
struct Trust {
  std::vector<TrustAttestation> attested_by;

  friend bool operator==(const Trust&, const Trust&) = default;
};

}  // namespace vesk
