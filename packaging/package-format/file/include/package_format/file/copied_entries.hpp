#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "package_format/file/package_file.hpp"
#include "package_format/file/package_writer.hpp"
#include "package_format/model/digest.hpp"
#include "support/core/error.hpp"

namespace vesk {

// The "blobs/" entries of a package file written again into another, by range. Entries
// that follow each other in the file as they follow each other in the new one, each
// header and padding what the writer writes for its digest, are copied as one stretch,
// headers and padding with them, so that a file re-signed in the writer's layout costs a
// few copies however many entries it has; any other entry gets the writer's header, and
// its body is copied alone. The result is byte for byte what writing the blobs from
// memory gives.
class CopiedEntries final : public EntryBodies {
 public:
  // Every body of `file` (indexed with its payload hashed) but the one under `dropped`.
  // The headers and paddings of the entries are read and compared with the writer's here,
  // several at a time; a range that reads short fails with the file's changed message.
  static Result<CopiedEntries> of(const PackageFile& file, const Digest& dropped);

  std::vector<Digest> digests() const override;
  Result<std::size_t> write(tar::Writer& archive, std::span<const Digest> next) override;
  // The file is still the one indexed.
  Result<void> confirm() const override { return file_->check_unchanged(); }

 private:
  struct Entry {
    Digest digest;
    BodyPlace place;
    bool as_written = false;  // its header and padding are the writer's
  };

  explicit CopiedEntries(const PackageFile& file) : file_(&file) {}
  const Entry& entry(const Digest& digest) const;
  Result<std::size_t> copy_stretch(tar::Writer& archive, std::span<const Digest> next);
  Result<void> copy_alone(tar::Writer& archive, const Entry& entry);
  Result<void> blame_change(Result<void> copied) const;

  const PackageFile* file_;
  std::vector<Entry> entries_;  // by digest
};

}  // namespace vesk
