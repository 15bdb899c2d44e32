#pragma once

#include <expected>
#include <optional>
#include <string>

#include "support/core/bytes.hpp"
#include "support/tar/entry.hpp"
#include "support/tar/error.hpp"
#include "support/tar/header.hpp"
#include "support/tar/pax_header.hpp"

namespace vesk::tar {

// The records before an entry (GNU long names and long links, a pax extended header) and
// the entry they describe, read as GNU tar, bsdtar and Python's tarfile read it, or
// refused where those readers read it apart (the rules are listed in reader.hpp).
class EntryRecords {
 public:
  // Each record, by its header and what it adds.
  void add_long_name(const Block& block, ByteView body);
  void add_long_link(const Block& block);
  void add_pax_header(const Block& block, PaxValues values);

  // The entry whose header is `block`, as the records describe it; the records are then
  // spent.
  std::expected<Entry, TarError> take_entry(const Block& block);

  // At the end of the archive: records with no entry after them read apart.
  std::expected<void, TarError> check_end() const;

 private:
  std::expected<Entry, TarError> describe(const Block& block) const;
  // Why the readers read the entry named `path` apart, if they do.
  std::optional<std::string> why_read_apart(const Block& block, const Bytes& path) const;
  std::expected<std::uint64_t, TarError> entry_size(const Block& block, const Bytes& path) const;
  void note_record(const Block& block);
  void note_conflict(std::string reason);

  int long_names_ = 0;
  int long_links_ = 0;
  int pax_headers_ = 0;
  std::optional<Bytes> first_record_;  // the name the first record's header gives
  std::optional<Bytes> long_name_;
  PaxValues pax_;
  std::optional<std::string> conflict_;  // the first way the records name the entry twice
};

// Refuses a pax global header that sets what the readers apply apart: bsdtar ignores a
// global `path`, `linkpath` or `size` that GNU tar and tarfile apply to every entry.
std::expected<void, TarError> check_global_header(const Block& block, const PaxValues& values);

}  // namespace vesk::tar
