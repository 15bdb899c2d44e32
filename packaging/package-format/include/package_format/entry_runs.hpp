#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

#include "package_format/digest.hpp"
#include "package_format/package_file.hpp"
#include "support/core/error.hpp"

namespace vesk {

// A "blobs/" entry of a package file, to be written again under `digest`.
struct RunEntry {
  Digest digest;
  BodyPlace place;
};

// Entries of a package file that follow each other block by block, each header right
// after the previous entry's padding: the stretch of the file from the first header to
// the end of the last padding, which can be copied whole. An entry whose body alone
// matters (it is not copied) stands in a run of its own with `whole` false.
struct EntryRun {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool whole = true;
  std::vector<RunEntry> entries;
};

// Gathers entries, in the order they are written, into the fewest runs.
class EntryRunPlanner {
 public:
  // Adds `entry` to the run under way when its header begins where that run ends, else
  // starts a new run with it.
  void add(const RunEntry& entry);
  // Ends the run under way: the next entry starts a new one.
  void cut() { open_ = false; }
  // An entry that is not copied but whose body must hash to its digest.
  void add_body_only(const RunEntry& entry);

  std::vector<EntryRun>& runs() { return runs_; }

 private:
  std::vector<EntryRun> runs_;
  bool open_ = false;
};

// How a file's bytes compare with what the package writer writes for the runs' entries.
enum class RunCheck {
  // Every header is the writer's for "blobs/" and the digest's hex, every padding is
  // zero, every body hashes to its digest.
  Same,
  // Every body hashes to its digest, but a header or a padding differs.
  OtherBytes,
  // A body does not hash to the digest it is known by.
  Misnamed,
};

// Reads the runs' bytes from `file` (several stretches at a time) and compares them. A
// range that reads short fails with the file's changed message; a stop request ends the
// check early with a failure.
Result<RunCheck> check_runs(const PackageFile& file, std::span<const EntryRun> runs,
                            std::stop_token stop = {});

}  // namespace vesk
