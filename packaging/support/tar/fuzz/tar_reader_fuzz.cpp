// Walks every entry of the input and reads every body, twice: whole bodies, then in
// pieces of varying sizes; both walks must agree. No entry of a type that holds no data
// has a body. Entries the writer can hold are written back and must read the same.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/tar/header.hpp"
#include "support/tar/reader.hpp"
#include "support/tar/writer.hpp"

namespace {

using vesk::Bytes;
using vesk::ByteView;
using vesk::tar::Reader;

struct Read {
  Bytes path;
  std::uint64_t size;
  Bytes body;
  bool operator==(const Read&) const = default;
};

struct Walk {
  std::vector<Read> entries;
  std::optional<std::string> error;
  bool operator==(const Walk&) const = default;
};

void check(bool ok) {
  if (!ok) std::abort();
}

Walk walk_whole(ByteView input) {
  Walk out;
  auto reader = Reader::over_bytes(input);
  while (true) {
    auto entry = reader.next();
    if (!entry) {
      out.error = entry.error().message();
      return out;
    }
    if (!*entry) return out;
    auto body = reader.read_body();
    check(body.has_value());  // memory never fails
    check(body->size() <= (*entry)->size);
    // A type that holds no data has no body: its size is refused, not read.
    const auto type = (*entry)->type;
    check(!(type >= '1' && type <= '6') || (*entry)->size == 0);
    out.entries.push_back({(*entry)->path, (*entry)->size, std::move(*body)});
  }
}

Walk walk_in_pieces(ByteView input) {
  Walk out;
  auto reader = Reader::over_bytes(input);
  std::size_t piece = 1;
  while (true) {
    auto entry = reader.next();
    if (!entry) {
      out.error = entry.error().message();
      return out;
    }
    if (!*entry) return out;
    Read read{(*entry)->path, (*entry)->size, {}};
    std::vector<std::uint8_t> buffer(piece);
    while (true) {
      auto got = reader.read_body(buffer);
      check(got.has_value());
      if (*got == 0) break;
      read.body.insert(read.body.end(), buffer.begin(), buffer.begin() + *got);
    }
    out.entries.push_back(std::move(read));
    piece = piece * 3 % 1021 + 1;
  }
}

void check_round_trip(const Walk& walk) {
  Bytes archive;
  auto writer = vesk::tar::Writer::to_bytes(archive);
  std::vector<const Read*> written;
  for (const auto& read : walk.entries) {
    const auto name = vesk::as_text(read.path);
    if (read.body.size() != read.size || name.empty()) continue;
    if (name.size() > vesk::tar::kMaxNameLength || name.find('\0') != name.npos) continue;
    check(writer.append(name, read.body).has_value());
    written.push_back(&read);
  }
  check(writer.finish().has_value());
  const auto again = walk_whole(archive);
  check(!again.error.has_value());
  check(again.entries.size() == written.size());
  for (std::size_t i = 0; i < written.size(); ++i) check(again.entries[i] == *written[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  const auto whole = walk_whole(input);
  check(walk_in_pieces(input) == whole);
  check_round_trip(whole);
  return 0;
}
