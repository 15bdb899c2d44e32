/*
 * Reads the `[publisher]` and `[trust]` tables with toml::Record field lists. `attested_by` is a
 * list of tables, and read_trust_attestation reads each element into a TrustAttestation. The TOML
 * keys `claim` and `signature` map onto the `_hex` members, the same keys encode_manifest writes.
 */
#include "package_format/manifest/tables.hpp"
#include "support/toml/record.hpp"

namespace vesk {

using toml::field;
using toml::Record;

// Only `identity` is required, while `signature` may be absent.
ReadResult<Publisher> read_publisher_table(const toml::Value& value) {
  return Record<Publisher>("Publisher",
                           {
                               field("identity", &Publisher::identity).required(),
                               field("signature", &Publisher::signature),
                           })
      .read(value);
}

// `attestor` and `claim` are required in each entry, and `signature` is optional.
ReadResult<TrustAttestation> read_trust_attestation(const toml::Value& value) {
  return Record<TrustAttestation>("TrustAttestation",
                                  {
                                      field("attestor", &TrustAttestation::attestor).required(),
                                      field("claim", &TrustAttestation::claim_hex).required(),
                                      field("signature", &TrustAttestation::signature_hex),
                                  })
      .read(value);
}

namespace {

ReadResult<std::vector<TrustAttestation>> read_attestations(const toml::Value& value) {
  return toml::read_list(value, read_trust_attestation);
}

}  // namespace

// `attested_by` is optional.
ReadResult<Trust> read_trust_table(const toml::Value& value) {
  return Record<Trust>("Trust", {field("attested_by", &Trust::attested_by, read_attestations)})
      .read(value);
}

}  // namespace vesk
