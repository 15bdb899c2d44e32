#include "package_format/file/copied_entries.hpp"

#include <algorithm>
#include <array>

#include "support/fs/read_at.hpp"
#include "support/tar/header.hpp"
#include "support/threads/worker_pool.hpp"

namespace vesk {
namespace {

constexpr std::uint64_t kBlock = tar::kBlockSize;

// Where an entry ends in the file, its padding included.
std::uint64_t end_of(const BodyPlace& place) {
  return place.offset + place.size + tar::padding_after(place.size);
}

// Whether the header before the body at `place`, and the padding after it, are what the
// writer writes for `digest`; the error is the errno of a failed read, or 0 for a short one.
std::expected<bool, int> written_as_writer_would(int fd, const Digest& digest,
                                                 const BodyPlace& place) {
  // A body without a whole header block before it cannot have one copied with it.
  if (place.offset < kBlock) return false;
  tar::Block header{};
  auto got = read_at_full(fd, header, place.offset - kBlock);
  if (!got) return std::unexpected(got.error().errnum);
  if (*got != header.size()) return std::unexpected(0);
  auto expected = tar::regular_file_header("blobs/" + digest_text(digest), place.size);
  if (!expected || header != *expected) return false;
  std::array<std::uint8_t, kBlock> padding{};
  const std::size_t length = tar::padding_after(place.size);
  got = read_at_full(fd, std::span(padding).first(length), place.offset + place.size);
  if (!got) return std::unexpected(got.error().errnum);
  if (*got != length) return std::unexpected(0);
  return std::all_of(padding.begin(), padding.begin() + static_cast<std::ptrdiff_t>(length),
                     [](std::uint8_t b) { return b == 0; });
}

}  // namespace

Result<CopiedEntries> CopiedEntries::of(const PackageFile& file, const Digest& dropped) {
  CopiedEntries copied(file);
  for (const PayloadBody& body : file.payload()) {
    if (body.digest != dropped) copied.entries_.push_back({body.digest, body.place, false});
  }
  // Never looked past the length the file had when it was opened.
  std::vector<std::optional<int>> failures(copied.entries_.size());
  parallel_for(copied.entries_.size(), [&](std::size_t i) {
    Entry& entry = copied.entries_[i];
    if (end_of(entry.place) > file.size()) return;
    auto same = written_as_writer_would(file.fd(), entry.digest, entry.place);
    if (same) {
      entry.as_written = *same;
    } else {
      failures[i] = same.error();
    }
  });
  for (const auto& failure : failures) {
    if (!failure) continue;
    if (*failure == 0) return fail(file.changed_message());
    return fail(os_error(*failure));
  }
  return copied;
}

std::vector<Digest> CopiedEntries::digests() const {
  std::vector<Digest> digests;
  digests.reserve(entries_.size());
  for (const Entry& entry : entries_) digests.push_back(entry.digest);
  return digests;
}

const CopiedEntries::Entry& CopiedEntries::entry(const Digest& digest) const {
  return *std::lower_bound(entries_.begin(), entries_.end(), digest,
                           [](const Entry& e, const Digest& d) { return e.digest < d; });
}

Result<std::size_t> CopiedEntries::write(tar::Writer& archive, std::span<const Digest> next) {
  const Entry& first = entry(next.front());
  if (!first.as_written) {
    if (auto r = copy_alone(archive, first); !r) return fail(r.error());
    return 1;
  }
  return copy_stretch(archive, next);
}

// The first entry and those after it that lie right behind it in the file, as written.
Result<std::size_t> CopiedEntries::copy_stretch(tar::Writer& archive,
                                                std::span<const Digest> next) {
  const Entry& first = entry(next.front());
  const std::uint64_t start = first.place.offset - kBlock;
  // Each entry of the stretch by name, so that a failure names the one it stopped in.
  std::vector<tar::Writer::RawEntry> run{{"blobs/" + digest_text(first.digest), 0}};
  std::uint64_t end = end_of(first.place);
  while (run.size() < next.size()) {
    const Entry& e = entry(next[run.size()]);
    if (!e.as_written || e.place.offset != end + kBlock) break;
    run.push_back({"blobs/" + digest_text(e.digest), end - start});
    end = end_of(e.place);
  }
  const std::size_t count = run.size();
  const std::string first_name = run.front().name;
  auto r = blame_change(archive.append_raw_from(std::move(run), file_->fd(), start, end - start));
  if (!r) return fail(entry_write_failure(archive, std::move(r.error()), first_name));
  return count;
}

// A range that no longer reads in full is a file that moved under the reader.
Result<void> CopiedEntries::blame_change(Result<void> copied) const {
  if (!copied && !file_->check_unchanged()) return fail(file_->changed_message());
  return copied;
}

Result<void> CopiedEntries::copy_alone(tar::Writer& archive, const Entry& entry) {
  const std::string name = "blobs/" + digest_text(entry.digest);
  auto r = archive.begin_entry(name, entry.place.size);
  if (r)
    r = blame_change(archive.append_body_from(file_->fd(), entry.place.offset, entry.place.size));
  if (r) r = archive.end_entry();
  if (!r) return fail(entry_write_failure(archive, std::move(r.error()), name));
  return {};
}

}  // namespace vesk
