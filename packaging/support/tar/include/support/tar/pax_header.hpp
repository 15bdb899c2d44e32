#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "support/core/bytes.hpp"
#include "support/tar/error.hpp"

namespace vesk::tar {

// What one pax header (extended or global) sets. Within one header a later record of a
// key replaces an earlier one, as every reader has it.
struct PaxValues {
  std::optional<Bytes> path;
  std::optional<Bytes> linkpath;
  std::optional<std::uint64_t> size;
  std::optional<std::string> sparse_key;  // the first GNU.sparse.* keyword, if any
};

// The header's body: a sequence of records "LEN KEY=VALUE\n", LEN counting the whole record.
std::expected<PaxValues, TarError> parse_pax_header(ByteView body);

}  // namespace vesk::tar
