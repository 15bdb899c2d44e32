#include "support/tar/entry_records.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "support/core/quote.hpp"

namespace vesk::tar {
namespace {

std::string text_of(const Bytes& bytes) {
  return std::string(as_text(bytes));
}

std::unexpected<TarError> read_apart(const Bytes& entry, std::string reason) {
  return std::unexpected(TarError::read_apart(text_of(entry), std::move(reason)));
}

// Types whose meaning the readers differ on: what one extracts as a file, another takes
// as metadata or refuses.
const char* disputed_type(std::uint8_t type) {
  switch (type) {
    case 'A':
      return "a Solaris access control list";
    case 'D':
      return "a GNU dump directory";
    case 'M':
      return "a GNU multi-volume continuation";
    case 'S':
      return "a GNU sparse file";
    case 'V':
      return "a GNU volume label";
  }
  return nullptr;
}

// Links, devices, directories and FIFOs store no data blocks: every reader takes the next
// header right after them, whatever their size field says. A name ending in "/" makes an
// entry of any other type a directory to some reader (bsdtar, and GNU tar for the regular
// types) and a file to another (tarfile), so only an empty one reads one way. For type
// NUL tarfile looks at the header's own name field, the others at the name the records
// give.
bool holds_no_data(const Block& block, const Bytes& path) {
  const auto type = block[kTypeflag.offset];
  if (type >= '1' && type <= '6') return true;
  const auto own_name = until_nul(field_bytes(block, kName));
  const auto ends_in_slash = [](ByteView name) { return !name.empty() && name.back() == '/'; };
  return ends_in_slash(path) || (type == 0 && ends_in_slash(own_name));
}

std::optional<std::string> bad_record_path(std::string_view key,
                                           const std::optional<Bytes>& value) {
  if (!value) return std::nullopt;
  if (value->empty()) return fmt::format("its pax {} is empty", key);
  if (std::find(value->begin(), value->end(), 0) != value->end()) {
    return fmt::format("its pax {} holds a NUL byte", key);
  }
  return std::nullopt;
}

}  // namespace

void EntryRecords::note_conflict(std::string reason) {
  if (!conflict_) conflict_ = std::move(reason);
}

void EntryRecords::note_record(const Block& block) {
  if (!first_record_) first_record_ = header_path(block);
}

std::expected<void, TarError> EntryRecords::check_end() const {
  if (first_record_) return read_apart(*first_record_, "it is a record with no entry after it");
  return {};
}

void EntryRecords::add_long_name(const Block& block, ByteView body) {
  note_record(block);
  if (++long_names_ > 1) note_conflict("it is named by two GNU long-name records");
  const auto name = until_nul(body);
  long_name_ = Bytes(name.begin(), name.end());
  if (pax_.path) note_conflict("it is named by both a pax path and a GNU long-name record");
}

void EntryRecords::add_long_link(const Block& block) {
  note_record(block);
  if (++long_links_ > 1) note_conflict("its link is named by two GNU long-link records");
  if (pax_.linkpath) {
    note_conflict("its link is named by both a pax linkpath and a GNU long-link record");
  }
}

void EntryRecords::add_pax_header(const Block& block, PaxValues values) {
  note_record(block);
  if (++pax_headers_ > 1) note_conflict("it has two pax extended headers");
  pax_ = std::move(values);
  if (pax_.path && long_name_) {
    note_conflict("it is named by both a GNU long-name record and a pax path");
  }
  if (pax_.linkpath && long_links_ > 0) {
    note_conflict("its link is named by both a GNU long-link record and a pax linkpath");
  }
}

std::expected<Entry, TarError> EntryRecords::take_entry(const Block& block) {
  auto entry = describe(block);
  *this = EntryRecords{};
  return entry;
}

std::expected<Entry, TarError> EntryRecords::describe(const Block& block) const {
  if (conflict_) return read_apart(header_path(block), *conflict_);
  Bytes path = pax_.path ? *pax_.path : long_name_ ? *long_name_ : header_path(block);
  if (auto why = why_read_apart(block, path)) return read_apart(path, std::move(*why));
  auto size = entry_size(block, path);
  if (!size) return std::unexpected(size.error());
  return Entry{.path = std::move(path), .size = *size, .type = block[kTypeflag.offset]};
}

std::optional<std::string> EntryRecords::why_read_apart(const Block& block,
                                                        const Bytes& path) const {
  if (auto bad = bad_record_path("path", pax_.path)) return bad;
  // Every reader refuses an entry without a name.
  if (path.empty()) return "its name is empty";
  if (auto bad = bad_record_path("linkpath", pax_.linkpath)) return bad;
  if (pax_.sparse_key) return fmt::format("it has the GNU sparse record `{}`", *pax_.sparse_key);
  const auto type = block[kTypeflag.offset];
  if (const char* what = disputed_type(type)) {
    return fmt::format("it is {} (type {})", what, quote_char(type));
  }
  if (!is_posix_ustar(block) && block[kPrefix.offset] != 0) {
    // tarfile takes these bytes as a name prefix whatever the magic; GNU tar does not.
    return "its header is not POSIX ustar but holds a name prefix";
  }
  if (holds_no_data(block, path) && pax_.size) {
    return fmt::format("it holds no data (type {}) but has a pax size", quote_char(type));
  }
  return std::nullopt;
}

std::expected<std::uint64_t, TarError> EntryRecords::entry_size(const Block& block,
                                                                const Bytes& path) const {
  // A pax size stands for the header's field, which then need not hold a number.
  if (pax_.size) return *pax_.size;
  auto size = read_number(field_bytes(block, kSize), "size");
  if (!size) return size;
  const auto type = block[kTypeflag.offset];
  if (*size != 0 && holds_no_data(block, path)) {
    return read_apart(path, fmt::format("it holds no data (type {}) but declares {} bytes",
                                        quote_char(type), *size));
  }
  return size;
}

std::expected<void, TarError> check_global_header(const Block& block, const PaxValues& values) {
  const char* key = values.path       ? "path"
                    : values.linkpath ? "linkpath"
                    : values.size     ? "size"
                                      : nullptr;
  if (key)
    return read_apart(header_path(block), fmt::format("its pax global header sets `{}`", key));
  if (values.sparse_key) {
    return read_apart(
        header_path(block),
        fmt::format("its pax global header has the GNU sparse record `{}`", *values.sparse_key));
  }
  return {};
}

}  // namespace vesk::tar
