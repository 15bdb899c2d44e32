#include "package_format/file/package_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "package_format/model/blob_lookup.hpp"
#include "package_format/model/package_descriptor.hpp"
#include "package_format/model/signed_root.hpp"
#include "support/fs/file_io.hpp"
#include "support/fs/target_parts.hpp"
#include "support/fs/temporary_file.hpp"
#include "support/tar/sink.hpp"

namespace vesk {
namespace {

// Only a run killed outright leaves its temporary behind, and in a container every run
// has the same pid, so the next run finds its name taken: it takes the next free one,
// "<name>.1", "<name>.2" and so on, and leaves the one in the way alone. A few leftovers
// are all that pile up; the bound keeps a directory filled with such names from costing
// one attempt per name without end.
constexpr int kTakenTemporaryNames = 100;

// The temporary package beside `output`: removed unless installed. With `mode`, it gets
// exactly that mode, whatever the umask takes away.
Result<TemporaryFile> create_temporary_package(const std::filesystem::path& output,
                                               const TargetParts& parts,
                                               std::optional<mode_t> mode) {
  const std::filesystem::path temp = temporary_package_path(output, ::getpid());
  auto failed = [&](int err) {
    return fail(
        os_error(err).context(fmt::format("create temporary package {}", display_path(temp))));
  };
  if (!parts.name) return failed(output.empty() ? ENOENT : EISDIR);
  const std::string first = temporary_package_path(*parts.name, ::getpid());
  const TemporaryName name = [&](int attempt) {
    return attempt == 0 ? first : fmt::format("{}.{}", first, attempt);
  };
  auto file =
      TemporaryFile::create(parts.parent.empty() ? "." : parts.parent, name,
                            kTakenTemporaryNames + 1, {mode.value_or(0666), mode.has_value()});
  if (!file) return failed(file.error().errnum);
  return std::move(*file);
}

Result<void> append_tar_entry(tar::Writer& archive, std::string_view name, ByteView body) {
  if (auto r = archive.append(name, body); !r) {
    return fail(entry_write_failure(archive, std::move(r.error()), name));
  }
  return {};
}

// The four entries that lead every package file; returns the size limit its manifest sets.
Result<std::optional<std::uint64_t>> write_head(tar::Writer& archive, const PackageWrite& write,
                                                SignedRoot& root) {
  const BlobMap& held = *write.held;
  std::string descriptor = encode_package_descriptor(write.id);
  if (auto r = append_tar_entry(archive, "zpak.toml", as_bytes(descriptor)); !r)
    return fail(r.error());

  auto root_blob = require_blob(held, Digest{write.id.bytes}, "signed-root blob missing");
  if (!root_blob) return fail(root_blob.error());
  if (auto r = append_tar_entry(archive, "signed-root", **root_blob); !r) return fail(r.error());
  auto decoded = decode_signed_root(**root_blob);
  if (!decoded) return fail(decoded.error().message());
  root = *decoded;

  auto manifest_blob = require_blob(held, root.manifest_hash, "manifest blob missing");
  if (!manifest_blob) return fail(manifest_blob.error());
  std::optional<std::uint64_t> limit;
  if (write.size_limit) {
    auto judged = write.size_limit(**manifest_blob);
    if (!judged) return fail(judged.error());
    limit = *judged;
  }
  if (auto r = append_tar_entry(archive, "manifest.toml", **manifest_blob); !r)
    return fail(r.error());

  auto collection_blob = require_blob(held, root.payload_root_hash, "collection blob missing");
  if (!collection_blob) return fail(collection_blob.error());
  if (auto r = append_tar_entry(archive, "collection.zrc", **collection_blob); !r)
    return fail(r.error());
  return limit;
}

// Every blob but those of the head, in digest order: from memory where it is held, else
// from `bodies`, which may write several in a row at once.
Result<void> write_blobs(tar::Writer& archive, const PackageWrite& write, const SignedRoot& root) {
  std::vector<Digest> digests = write.bodies ? write.bodies->digests() : std::vector<Digest>{};
  for (const auto& [digest, bytes] : *write.held) digests.push_back(digest);
  std::sort(digests.begin(), digests.end());
  digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
  std::erase_if(digests, [&](const Digest& d) {
    return d == Digest{write.id.bytes} || d == root.manifest_hash || d == root.payload_root_hash;
  });
  std::size_t i = 0;
  std::size_t stretch_end = 0;  // end of the digests from i on that `bodies` writes
  while (i < digests.size()) {
    if (const Bytes* bytes = write.held->find(digests[i])) {
      if (auto r = append_tar_entry(archive, "blobs/" + digest_text(digests[i]), *bytes); !r)
        return r;
      ++i;
      continue;
    }
    // The stretch up to the next digest held is what `bodies` may write in one go; found
    // once, as a writer that takes one body at a time would otherwise rescan it each time.
    if (stretch_end <= i) {
      stretch_end = i + 1;
      while (stretch_end < digests.size() && !write.held->find(digests[stretch_end])) ++stretch_end;
    }
    auto written = write.bodies->write(archive, std::span(digests).subspan(i, stretch_end - i));
    if (!written) return fail(written.error());
    i += std::max<std::size_t>(*written, 1);
  }
  return {};
}

Result<void> finish_archive(tar::Writer& archive, TemporaryFile& temp) {
  auto finished = archive.finish();
  // The rename must never expose a file whose bytes are not yet on disk: `sign`
  // replaces its own input.
  if (finished) {
    if (auto sealed = temp.seal(); !sealed) finished = fail(sealed.error().to_error());
  }
  if (!finished) return fail(entry_write_failure(archive, std::move(finished.error())));
  return {};
}

Result<void> check_size(const TemporaryFile& temp, const TargetParts& parts,
                        std::optional<std::uint64_t> limit) {
  struct stat st {};
  if (::fstatat(temp.dir_fd(), temp.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const std::filesystem::path path = join_target(parts.parent, temp.name());
    return fail(
        os_error(errno).context(fmt::format("stat temporary package {}", display_path(path))));
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (limit && size > *limit) {
    return fail(fmt::format("application zpak is {} bytes; limit is {} bytes", size, *limit));
  }
  return {};
}

Result<void> write_through_temporary(const std::filesystem::path& output,
                                     const PackageWrite& write) {
  const TargetParts parts = split_target(output);
  auto temp = create_temporary_package(output, parts, write.mode);
  if (!temp) return fail(temp.error());
  tar::Writer archive(std::make_unique<tar::WritebackFdSink>(temp->fd()));
  SignedRoot root;
  auto limit = write_head(archive, write, root);
  if (!limit) return fail(limit.error());
  if (auto r = write_blobs(archive, write, root); !r) return r;
  if (auto r = finish_archive(archive, *temp); !r) return r;
  if (write.bodies) {
    if (auto r = write.bodies->confirm(); !r) return r;
  }
  if (auto r = check_size(*temp, parts, *limit); !r) return r;
  // A package reported written must survive a power loss, its directory entry too.
  if (auto installed = temp->commit(*parts.name); !installed) {
    return fail(installed.error().to_error().context(
        fmt::format("install package {}", display_path(output))));
  }
  return {};
}

}  // namespace

Error entry_write_failure(const tar::Writer& archive, Error error,
                          std::optional<std::string_view> writing) {
  if (const auto& failed = archive.failed_entry()) writing = *failed;
  if (!writing) return std::move(error).context("finalise tar");
  return std::move(error).context(fmt::format("write tar entry {}", *writing));
}

std::filesystem::path temporary_package_path(const std::filesystem::path& output, long pid) {
  const TargetParts parts = split_target(output);
  if (!parts.name) return output;
  const std::string& name = *parts.name;
  std::string extension = fmt::format("zpak.tmp.{}", pid);
  std::size_t dot = name.rfind('.');
  bool has_extension = dot != std::string::npos && dot != 0;
  std::string temp_name =
      has_extension ? name.substr(0, dot + 1) + extension : name + "." + extension;
  return join_target(parts.parent, temp_name);
}

Result<void> write_package_file(const std::filesystem::path& output, const PackageWrite& write) {
  // A buffer that cannot be had fails the write as a full disk would; the temporary
  // package goes with the stack it was made on.
  try {
    return write_through_temporary(output, write);
  } catch (const std::bad_alloc&) {
    return fail(os_error(ENOMEM).context(fmt::format("write package {}", display_path(output))));
  }
}

}  // namespace vesk
