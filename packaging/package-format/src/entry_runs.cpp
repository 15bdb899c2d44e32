/*
 * Plans and checks runs of package entries, each entry a header block followed by its body and
 * padding. The planner joins entries whose header starts where the previous run ends into one
 * whole run, and takes an entry lacking room for a header in front as a body-only run.
 * `check_runs` then splits the runs into groups that fit one read, checks each group on workers or
 * inline, and reports the worst verdict or the first error in group order. A body whose hash
 * differs from its digest is Misnamed; a wrong header or non-zero padding in a whole run is
 * OtherBytes.
 */
#include "package_format/entry_runs.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "package_format/parallel_hash.hpp"
#include "support/fs/read_at.hpp"
#include "support/tar/header.hpp"

namespace vesk {
namespace {

// Entries lying together within this much of the file are read with one read; a longer
// entry is read in pieces of this size.
constexpr std::uint64_t kChunk = 1 << 20;

constexpr std::uint64_t kBlock = tar::kBlockSize;

// Where an entry's bytes that matter lie in the file: with its header and padding when
// the run is copied whole, else its body alone.
struct Span {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// For a whole run the span starts one block before the body, at the header, and ends after the
// padding; for body-only it is the body alone.
Span span_of(const RunEntry& entry, bool whole) {
  const BodyPlace& p = entry.place;
  if (!whole) return {p.offset, p.offset + p.size};
  return {p.offset - kBlock, p.offset + p.size + tar::padding_after(p.size)};
}

// Entries of one run checked together by one worker.
struct Group {
  const EntryRun* run;
  std::size_t first;
  std::size_t count;
  Span span;
};

std::vector<Group> groups_of(std::span<const EntryRun> runs) {
  std::vector<Group> groups;
  for (const EntryRun& run : runs) {
    for (std::size_t i = 0; i < run.entries.size(); ++i) {
      const Span s = span_of(run.entries[i], run.whole);
      // An entry joins the last group only if the group is of the same run, starts no later than
      // the entry, and would still span at most kChunk; otherwise it starts a new group, so an
      // entry longer than kChunk is always a group of its own.
      bool joins = !groups.empty() && groups.back().run == &run;
      if (joins) {
        const Group& g = groups.back();
        joins = s.begin >= g.span.begin && s.end - g.span.begin <= kChunk;
      }
      if (joins) {
        groups.back().count++;
        // Entries of a run are added in file order, so the group's end moves to this entry's end.
        groups.back().span.end = s.end;
      } else {
        groups.push_back({&run, i, 1, s});
      }
    }
  }
  return groups;
}

bool all_zero(ByteView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool header_is(ByteView header, const RunEntry& entry) {
  // The expected header is built for the path "blobs/" plus the digest's text and the body size,
  // then compared byte for byte; if it cannot be built the header counts as different.
  auto expected = tar::regular_file_header("blobs/" + digest_text(entry.digest), entry.place.size);
  return expected && std::equal(header.begin(), header.end(), expected->begin(), expected->end());
}

// Picks the greater verdict by the enum's order.
RunCheck worse(RunCheck a, RunCheck b) {
  return std::max(a, b);
}

// Reads a range of the file in full; a short read is the file changing under the reader.
class RangeReader {
 public:
  explicit RangeReader(const PackageFile& file) : file_(file) {}

  Result<void> read(std::uint8_t* out, std::uint64_t size, std::uint64_t offset) const {
    // Written as `size > size() - offset` so the check cannot overflow; a range past the known
    // file size counts as the file having changed.
    if (offset > file_.size() || size > file_.size() - offset) return fail(file_.changed_message());
    auto got = read_at_full(file_.fd(), std::span(out, static_cast<std::size_t>(size)), offset);
    if (!got) return fail(os_error(got.error()));
    if (*got != size) return fail(file_.changed_message());
    return {};
  }

 private:
  const PackageFile& file_;
};

// A group whose span fits one read.
Result<RunCheck> check_read_together(const RangeReader& reader, const Group& g, Bytes& buffer) {
  // Each worker's buffer grows to kChunk once and is reused for every group it checks.
  if (buffer.size() < kChunk) buffer.resize(kChunk);
  const std::uint64_t length = g.span.end - g.span.begin;
  if (auto r = reader.read(buffer.data(), length, g.span.begin); !r) return fail(r.error());
  const ByteView bytes = ByteView(buffer).first(static_cast<std::size_t>(length));
  RunCheck verdict = RunCheck::Same;
  for (std::size_t i = g.first; i < g.first + g.count; ++i) {
    const RunEntry& entry = g.run->entries[i];
    const Span s = span_of(entry, g.run->whole);
    const auto at = static_cast<std::size_t>(s.begin - g.span.begin);
    const auto size = static_cast<std::size_t>(entry.place.size);
    const std::size_t body_at = g.run->whole ? at + kBlock : at;
    // A hash mismatch ends the group at once, outranking any OtherBytes already found.
    if (hash_bytes(bytes.subspan(body_at, size)) != entry.digest) return RunCheck::Misnamed;
    if (g.run->whole && (!header_is(bytes.subspan(at, kBlock), entry) ||
                         !all_zero(bytes.subspan(body_at + size, tar::padding_after(size))))) {
      verdict = RunCheck::OtherBytes;
    }
  }
  return verdict;
}

// One entry too long for one read: its body in pieces.
Result<RunCheck> check_in_pieces(const RangeReader& reader, const Group& g, Bytes& buffer,
                                 std::stop_token stop) {
  if (buffer.size() < kChunk) buffer.resize(kChunk);
  const RunEntry& entry = g.run->entries[g.first];
  const BodyPlace& p = entry.place;
  RunCheck verdict = RunCheck::Same;
  if (g.run->whole) {
    tar::Block header{};
    // Header and padding are read before the body loop, because the loop overwrites the buffer
    // that holds the padding.
    if (auto r = reader.read(header.data(), kBlock, p.offset - kBlock); !r) return fail(r.error());
    const std::size_t padding = tar::padding_after(p.size);
    if (auto r = reader.read(buffer.data(), padding, p.offset + p.size); !r) return fail(r.error());
    if (!header_is(header, entry) || !all_zero(ByteView(buffer).first(padding))) {
      verdict = RunCheck::OtherBytes;
    }
  }
  Hasher hasher;
  for (std::uint64_t done = 0; done < p.size;) {
    if (stop.stop_requested()) return fail("stopped");  // nobody waits for the answer
    const std::uint64_t piece = std::min(p.size - done, kChunk);
    if (auto r = reader.read(buffer.data(), piece, p.offset + done); !r) return fail(r.error());
    hasher.update(ByteView(buffer).first(static_cast<std::size_t>(piece)));
    done += piece;
  }
  if (hasher.finish() != entry.digest) return RunCheck::Misnamed;
  return verdict;
}

}  // namespace

void EntryRunPlanner::add(const RunEntry& entry) {
  const BodyPlace& p = entry.place;
  // A body without a whole header block in front of it cannot be copied with it.
  if (p.offset < kBlock) {
    add_body_only(entry);
    return;
  }
  // An entry continues the open run only when its header starts exactly at the run's end; a
  // body-only run in between closes it.
  const bool follows = open_ && runs_.back().offset + runs_.back().size == p.offset - kBlock;
  if (!follows) {
    runs_.push_back({.offset = p.offset - kBlock, .size = 0, .whole = true, .entries = {}});
    open_ = true;
  }
  EntryRun& run = runs_.back();
  run.entries.push_back(entry);
  // The run now reaches to the end of this entry's padding.
  run.size = p.offset + p.size + tar::padding_after(p.size) - run.offset;
}

void EntryRunPlanner::add_body_only(const RunEntry& entry) {
  runs_.push_back(
      {.offset = entry.place.offset, .size = entry.place.size, .whole = false, .entries = {entry}});
  // Closing the run makes the next entry start a fresh one even if it is adjacent.
  open_ = false;
}

Result<RunCheck> check_runs(const PackageFile& file, std::span<const EntryRun> runs,
                            std::stop_token stop) {
  const std::vector<Group> groups = groups_of(runs);
  // One slot per group, filled only by the call that checks that group, so workers never share a
  // slot; buffers are indexed by worker.
  std::vector<std::optional<Result<RunCheck>>> verdicts(groups.size());
  std::vector<Bytes> buffers(parallel_worker_limit());
  const RangeReader reader(file);
  auto check = [&](std::size_t i, std::size_t worker) {
    if (stop.stop_requested()) {
      verdicts[i].emplace(fail("stopped"));
      return;
    }
    const Group& g = groups[i];
    const bool together = g.span.end - g.span.begin <= kChunk;
    verdicts[i].emplace(together ? check_read_together(reader, g, buffers[worker])
                                 : check_in_pieces(reader, g, buffers[worker], stop));
  };
  std::uint64_t bytes = 0;
  for (const Group& g : groups) bytes += g.span.end - g.span.begin;
  // Threads are used only when the groups together hold at least kChunk bytes; below that every
  // group is checked inline on buffer 0.
  if (bytes >= kChunk) {
    for_each_index_on_workers(groups.size(), check);
  } else {
    for (std::size_t i = 0; i < groups.size(); ++i) check(i, 0);
  }
  RunCheck verdict = RunCheck::Same;
  for (auto& v : verdicts) {
    // Errors are taken in group order, not in the order they happened; every slot has been filled
    // by then.
    if (!*v) return fail(std::move(v->error()));
    verdict = worse(verdict, **v);
  }
  return verdict;
}

}  // namespace vesk
