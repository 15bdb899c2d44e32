#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "package_format/blob_lookup.hpp"
#include "package_format/entry_runs.hpp"
#include "package_format/manifest_parse.hpp"
#include "package_format/package_descriptor.hpp"
#include "package_format/package_writer.hpp"
#include "package_format/payload_read_back.hpp"
#include "package_format/signed_root.hpp"
#include "package_format/unpack.hpp"
#include "support/core/utf8.hpp"
#include "support/fs/atomic_file_at.hpp"
#include "support/fs/file_copy.hpp"
#include "support/fs/file_io.hpp"
#include "support/fs/read_at.hpp"
#include "support/fs/target_parts.hpp"
#include "support/fs/unique_fd.hpp"
#include "support/tar/writer.hpp"

namespace vesk {
namespace {

// The temporary package beside `output`, in the directory `dir` holds open: removed
// unless installed.
struct TemporaryPackage {
  UniqueFd dir;
  std::filesystem::path path;  // as messages name it
  std::string name;            // the output's own name in `dir`
  AtomicFileAt file;
};

// Only a run killed outright leaves its temporary behind, and in a container every run
// has the same pid, so the next run finds its name taken: it takes the next free one,
// "<name>.1", "<name>.2" and so on, and leaves the one in the way alone. A few leftovers
// are all that pile up; the bound keeps a directory filled with such names from costing
// one attempt per name without end.
constexpr int kTakenTemporaryNames = 100;

// With `mode`, the temporary gets exactly that mode, whatever the umask takes away.
Result<TemporaryPackage> create_temporary_package(const std::filesystem::path& output,
                                                  std::optional<mode_t> mode) {
  const std::filesystem::path temp = temporary_package_path(output, ::getpid());
  auto failed = [&](int err) {
    return fail(
        os_error(err).context(fmt::format("create temporary package {}", display_path(temp))));
  };
  const TargetParts parts = split_target(output);
  if (!parts.name) return failed(output.empty() ? ENOENT : EISDIR);
  const std::string parent = parts.parent.empty() ? "." : parts.parent;
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failed(errno);
  const std::string first = temporary_package_path(*parts.name, ::getpid());
  int tried = 0;
  const TempNamer next_name = [&]() -> std::filesystem::path {
    const int n = tried++;
    return n == 0 ? first : fmt::format("{}.{}", first, n);
  };
  auto file =
      AtomicFileAt::create(dir.get(), next_name, kTakenTemporaryNames + 1, mode.value_or(0666));
  if (!file) return failed(file.error().errnum);
  // A file system without permission bits is no reason to fail.
  if (mode) ::fchmod(file->fd(), *mode);
  return TemporaryPackage{std::move(dir), join_target(parts.parent, file->temp_name()), *parts.name,
                          std::move(*file)};
}

// Bytes copied at a time, each then handed to the disk at once.
constexpr std::uint64_t kCopyPiece = std::uint64_t{16} << 20;

// Takes the archive a write produces over a copy of its source file made beforehand: a
// range the write copies from the source at the place it has there is in the copy
// already; every other byte is compared with the source and kept, where it differs, to be
// written over the copy. A range copied from elsewhere makes the copy of no use.
class DiffSink final : public tar::Sink {
 public:
  struct Patch {
    std::uint64_t at = 0;
    Bytes bytes;
  };

  DiffSink(int source, std::uint64_t source_size) : source_(source), source_size_(source_size) {}

  Result<void> write(ByteView bytes) override {
    if (!same_as_source(bytes)) patches_.push_back({at_, Bytes(bytes.begin(), bytes.end())});
    at_ += bytes.size();
    return {};
  }

  Result<std::uint64_t> write_from(int in, std::uint64_t offset, std::uint64_t size) override {
    if (in != source_ || offset != at_ || size > source_size_ - std::min(offset, source_size_)) {
      moved_ = true;
    }
    at_ += size;
    return size;
  }

  std::uint64_t reached() const override { return at_; }

  // The copy holds the archive once `patches` are written over it and it is cut to `length`.
  bool usable() const { return !moved_; }
  const std::vector<Patch>& patches() const { return patches_; }
  std::uint64_t length() const { return at_; }

 private:
  bool same_as_source(ByteView bytes) {
    if (at_ > source_size_ || bytes.size() > source_size_ - at_) return false;
    constexpr std::size_t kPiece = 1 << 20;
    if (scratch_.size() < std::min(bytes.size(), kPiece))
      scratch_.resize(std::min(bytes.size(), kPiece));
    for (std::size_t done = 0; done < bytes.size();) {
      const std::size_t piece = std::min(bytes.size() - done, kPiece);
      auto got = read_at_full(source_, std::span(scratch_).first(piece), at_ + done);
      if (!got || *got != piece) return false;
      if (!std::equal(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(piece),
                      bytes.begin() + static_cast<std::ptrdiff_t>(done)))
        return false;
      done += piece;
    }
    return true;
  }

  int source_;
  std::uint64_t source_size_;
  std::uint64_t at_ = 0;
  bool moved_ = false;
  std::vector<Patch> patches_;
  Bytes scratch_;
};

Result<void> write_at(int fd, ByteView bytes, std::uint64_t at) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    if (n == 0) return fail("failed to write whole buffer");
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

struct EarlyCopy::State {
  std::optional<TemporaryPackage> temp;  // none once dropped
  int source = -1;
  std::uint64_t size = 0;
  // Set by the copying thread, read once it is joined.
  std::uint64_t copied = 0;
  int error = 0;
  std::jthread copying;

  // The copy once it is done, when it holds all of the source.
  bool complete() {
    if (copying.joinable()) copying.join();
    return error == 0 && copied == size;
  }

  // Writes `diff`'s patches over the copy and cuts it to the archive's length; false when
  // that fails (the write made without the copy then meets the failure itself).
  bool apply(const DiffSink& diff) {
    for (const DiffSink::Patch& patch : diff.patches()) {
      if (!write_at(temp->file.fd(), patch.bytes, patch.at)) return false;
    }
    if (diff.length() < size &&
        ::ftruncate(temp->file.fd(), static_cast<off_t>(diff.length())) != 0)
      return false;
    return true;
  }

  // Stops the copy and removes its temporary file (unless it was installed).
  void drop() {
    if (copying.joinable()) {
      copying.request_stop();
      copying.join();
    }
    temp.reset();
  }

  void copy(std::stop_token stop) {
    const int out = temp->file.fd();
    while (copied < size && !stop.stop_requested()) {
      const std::uint64_t piece = std::min(size - copied, kCopyPiece);
      auto got = copy_range(source, copied, out, piece);
      if (!got) {
        error = got.error();
        return;
      }
      if (*got != piece) return;  // the source is shorter than it was: of no use
      // Handed to the disk now, so that flushing the file at the end has little left to do.
      ::sync_file_range(out, static_cast<off64_t>(copied), static_cast<off64_t>(piece),
                        SYNC_FILE_RANGE_WRITE);
      copied += piece;
    }
  }
};

EarlyCopy::EarlyCopy(std::unique_ptr<State> state) : state_(std::move(state)) {}

EarlyCopy::~EarlyCopy() {
  state_->drop();
}

std::unique_ptr<EarlyCopy> EarlyCopy::start(const std::filesystem::path& output, int source,
                                            std::uint64_t size, std::optional<mode_t> mode) {
  auto temp = create_temporary_package(output, mode);
  if (!temp) return nullptr;
  auto state = std::make_unique<State>(State{std::move(*temp), source, size, 0, 0, {}});
  State& copy = *state;
  try {
    copy.copying = std::jthread([&copy](std::stop_token stop) { copy.copy(stop); });
  } catch (const std::system_error&) {
    return nullptr;  // no thread to be had: the write goes without the copy
  }
  return std::unique_ptr<EarlyCopy>(new EarlyCopy(std::move(state)));
}

namespace {

// The context of a failed write while writing the entry `writing`, or the end of the
// archive when none. The writer gathers small writes, so the bytes that did not go out may
// be an earlier entry's: the failure names that one.
Error write_failure(const tar::Writer& archive, Error error,
                    std::optional<std::string_view> writing = std::nullopt) {
  if (const auto& failed = archive.failed_entry()) writing = *failed;
  if (!writing) return std::move(error).context("finalise tar");
  return std::move(error).context(fmt::format("write tar entry {}", *writing));
}

Result<void> append_tar_entry(tar::Writer& archive, std::string_view name, ByteView body) {
  if (auto r = archive.append(name, body); !r) {
    return fail(write_failure(archive, std::move(r.error()), name));
  }
  return {};
}

Result<PackageKind> package_kind(const Bytes& manifest_blob) {
  std::string_view text = as_text(manifest_blob);
  if (auto bad = utf8_error(text)) return fail(Error("manifest is not UTF-8", {*bad}));
  auto manifest = parse_manifest(text);
  if (!manifest) return fail(Error("decode package manifest", {manifest.error().message()}));
  return manifest->package.kind;
}

// A body in another package file.
struct FileBody {
  const PackageFile* file;
  BodyPlace place;
};

// Entries of another package file copied whole, headers and padding with them: the run
// stands at its first entry's digest, and its other entries are not in the map.
struct FileRun {
  const PackageFile* file;
  const EntryRun* run;
};

// Where an entry's body comes from: bytes in memory, a payload file read back, a range
// of another package file, or a run of its entries.
using BlobBody = std::variant<const Bytes*, const PayloadSource*, FileBody, FileRun>;

Result<void> copy_tar_entry(tar::Writer& archive, const std::string& name, const FileBody& body) {
  auto r = archive.begin_entry(name, body.place.size);
  if (r) r = archive.append_body_from(body.file->fd(), body.place.offset, body.place.size);
  // A range that no longer reads in full is a file that moved under the reader.
  if (!r && body.file->check_unchanged()) r = fail(std::move(r.error()));
  if (!r && !body.file->check_unchanged()) r = fail(body.file->changed_message());
  if (r) r = archive.end_entry();
  if (!r) return fail(write_failure(archive, std::move(r.error()), name));
  return {};
}

Result<void> copy_tar_run(tar::Writer& archive, const FileRun& body) {
  const PackageFile& file = *body.file;
  const std::string name = "blobs/" + digest_text(body.run->entries.front().digest);
  auto r = archive.append_raw_from(name, file.fd(), body.run->offset, body.run->size);
  // A range that no longer reads in full is a file that moved under the reader.
  if (!r && !file.check_unchanged()) r = fail(file.changed_message());
  if (!r) return fail(write_failure(archive, std::move(r.error()), name));
  return {};
}

Result<void> stream_tar_entry(tar::Writer& archive, const std::string& name,
                              const PayloadSource& source, const Digest& digest,
                              PayloadReadBack& payload) {
  auto r = archive.begin_entry(name, source.size);
  if (r)
    r = payload.copy(source, digest, [&](ByteView piece) { return archive.append_body(piece); });
  if (r) r = archive.end_entry();
  if (!r) return fail(write_failure(archive, std::move(r.error()), name));
  return {};
}

// Writes every entry of the package, the blobs' bodies from `bodies`; returns the package
// kind for the size limit.
Result<PackageKind> write_entries(tar::Writer& archive, const PackageId& id, const BlobMap& blobs,
                                  const std::map<Digest, BlobBody>& bodies,
                                  PayloadReadBack* payload) {
  std::string descriptor = encode_package_descriptor(id);
  if (auto r = append_tar_entry(archive, "zpak.toml", as_bytes(descriptor)); !r)
    return fail(r.error());

  Digest root_digest{id.bytes};
  auto root_blob = require_blob(blobs, root_digest, "signed-root blob missing");
  if (!root_blob) return fail(root_blob.error());
  if (auto r = append_tar_entry(archive, "signed-root", **root_blob); !r) return fail(r.error());
  auto root = decode_signed_root(**root_blob);
  if (!root) return fail(root.error().message());

  auto manifest_blob = require_blob(blobs, root->manifest_hash, "manifest blob missing");
  if (!manifest_blob) return fail(manifest_blob.error());
  auto kind = package_kind(**manifest_blob);
  if (!kind) return fail(kind.error());
  if (auto r = append_tar_entry(archive, "manifest.toml", **manifest_blob); !r)
    return fail(r.error());

  auto collection_blob = require_blob(blobs, root->payload_root_hash, "collection blob missing");
  if (!collection_blob) return fail(collection_blob.error());
  if (auto r = append_tar_entry(archive, "collection.zrc", **collection_blob); !r) {
    return fail(r.error());
  }

  for (const auto& [digest, body] : bodies) {
    if (digest == root_digest || digest == root->manifest_hash ||
        digest == root->payload_root_hash) {
      continue;
    }
    std::string name = "blobs/" + digest_text(digest);
    Result<void> r;
    if (auto* bytes = std::get_if<const Bytes*>(&body)) {
      r = append_tar_entry(archive, name, **bytes);
    } else if (auto* source = std::get_if<const PayloadSource*>(&body)) {
      r = stream_tar_entry(archive, name, **source, digest, *payload);
    } else if (auto* run = std::get_if<FileRun>(&body)) {
      r = copy_tar_run(archive, *run);
    } else {
      r = copy_tar_entry(archive, name, std::get<FileBody>(body));
    }
    if (!r) return fail(r.error());
  }
  return *kind;
}

Result<void> finish_archive(tar::Writer& archive, AtomicFileAt& temp) {
  auto finished = archive.finish();
  // The rename must never expose a file whose bytes are not yet on disk: `sign`
  // replaces its own input.
  if (finished) {
    if (auto sealed = temp.seal(); !sealed) finished = fail(os_error(sealed.error().errnum));
  }
  if (!finished) return fail(write_failure(archive, std::move(finished.error())));
  return {};
}

// Writes the archive that `write` fills into a temporary file beside `output`, flushes it to
// disk, checks the size limit for its kind and renames it over `output`. With `early`, the
// archive is written over that copy of `source` instead; where the copy proves of no use,
// nothing is installed and `early_unusable` says so.
Result<void> install_package(const std::filesystem::path& output,
                             const std::function<Result<PackageKind>(tar::Writer&)>& write,
                             const PackageFile* source = nullptr,
                             const std::function<Result<void>()>& confirm = {},
                             EarlyCopy* early = nullptr, bool* early_unusable = nullptr,
                             std::optional<mode_t> mode = std::nullopt) {
  std::optional<TemporaryPackage> own;
  TemporaryPackage* temp = nullptr;
  DiffSink* diff = nullptr;
  std::unique_ptr<tar::Sink> sink;
  if (early) {
    temp = &*early->state().temp;
    auto over_copy = std::make_unique<DiffSink>(early->state().source, early->state().size);
    diff = over_copy.get();
    sink = std::move(over_copy);
  } else {
    auto made = create_temporary_package(output, mode);
    if (!made) return fail(made.error());
    temp = &own.emplace(std::move(*made));
    sink = std::make_unique<tar::WritebackFdSink>(temp->file.fd());
  }
  tar::Writer archive(std::move(sink));
  auto kind = write(archive);
  if (!kind) return fail(kind.error());
  if (early) {
    if (auto finished = archive.finish(); !finished)
      return fail(write_failure(archive, std::move(finished.error())));
    if (!diff->usable() || !early->state().complete() || !early->state().apply(*diff)) {
      *early_unusable = true;
      return {};
    }
    if (auto sealed = temp->file.seal(); !sealed)
      return fail(os_error(sealed.error().errnum).context("finalise tar"));
  } else if (auto r = finish_archive(archive, temp->file); !r) {
    return r;
  }
  // Never a file mixed from two versions of its source.
  if (source) {
    if (auto r = source->check_unchanged(); !r) return r;
  }
  if (confirm) {
    if (auto r = confirm(); !r) return r;
  }

  struct stat st {};
  if (::fstatat(temp->dir.get(), temp->file.temp_name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(os_error(errno).context(
        fmt::format("stat temporary package {}", display_path(temp->path))));
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (*kind == PackageKind::App && size > APP_SIZE_LIMIT) {
    return fail(
        fmt::format("application zpak is {} bytes; limit is {} bytes", size, APP_SIZE_LIMIT));
  }
  // A package reported written must survive a power loss, its directory entry too.
  if (auto installed = temp->file.commit(temp->name); !installed) {
    return fail(os_error(installed.error().errnum)
                    .context(fmt::format("install package {}", display_path(output))));
  }
  return {};
}

// The blobs written as entries of their own, never under "blobs/": the signed root, and
// the manifest and the collection that it names (when it decodes; else the write fails
// on it anyway).
std::vector<Digest> own_entry_digests(const PackageId& id, const BlobMap& blobs) {
  std::vector<Digest> digests{Digest{id.bytes}};
  if (const Bytes* root_blob = blobs.find(digests.front())) {
    if (auto root = decode_signed_root(*root_blob)) {
      digests.push_back(root->manifest_hash);
      digests.push_back(root->payload_root_hash);
    }
  }
  return digests;
}

// Where each blob of a package written from another package file comes from.
struct FromFile {
  std::vector<EntryRun> runs;  // the file's entries copied whole, and those checked alone
  std::map<Digest, BlobBody> bodies;
};

// Every blob from memory where `blobs` holds it, else from `file`. With `whole_runs`, the
// file's entries that follow each other there in the order they are written are gathered
// into runs copied whole; each file entry left out is listed to have its body checked.
std::unique_ptr<FromFile> plan_from_file(const PackageId& id, const BlobMap& blobs,
                                         const PackageFile& file, const Digest& dropped,
                                         bool whole_runs) {
  auto plan = std::make_unique<FromFile>();
  auto& bodies = plan->bodies;
  for (const auto& [digest, bytes] : blobs) bodies.emplace(digest, &bytes);
  if (!whole_runs) {
    for (const auto& [digest, place] : file.payload()) {
      if (digest != dropped) bodies.emplace(digest, FileBody{&file, place});
    }
    return plan;
  }

  const std::vector<Digest> own = own_entry_digests(id, blobs);
  auto own_entry = [&](const Digest& digest) {
    return std::find(own.begin(), own.end(), digest) != own.end();
  };
  // Blobs from memory written under "blobs/": no run goes on across one of them.
  std::vector<Digest> from_memory;
  for (const auto& [digest, bytes] : blobs) {
    if (!own_entry(digest)) from_memory.push_back(digest);
  }
  auto next_from_memory = from_memory.begin();
  EntryRunPlanner planner;
  for (const auto& [digest, place] : file.payload()) {
    for (; next_from_memory != from_memory.end() && *next_from_memory < digest; ++next_from_memory)
      planner.cut();
    const bool written = digest != dropped && !own_entry(digest) && !blobs.find(digest);
    if (written) {
      planner.add({digest, place});
    } else {
      planner.add_body_only({digest, place});
    }
  }
  plan->runs = std::move(planner.runs());
  for (const EntryRun& run : plan->runs) {
    if (run.whole) bodies.emplace(run.entries.front().digest, FileRun{&file, &run});
  }
  return plan;
}

// One write from another package file; with `whole_runs`, its runs are checked beside the
// copy and nothing is renamed into place unless they hold.
Result<RunCheck> write_from_file_once(const std::filesystem::path& output, const PackageId& id,
                                      const BlobMap& blobs, const PackageFile& file,
                                      const Digest& dropped,
                                      const std::function<Result<void>()>& confirm,
                                      std::optional<mode_t> mode, bool whole_runs,
                                      EarlyCopy* early = nullptr, bool* early_unusable = nullptr) {
  const auto plan = plan_from_file(id, blobs, file, dropped, whole_runs);
  std::optional<Result<RunCheck>> checked;
  std::jthread checker;
  if (whole_runs) {
    checker = std::jthread(
        [&](std::stop_token stop) { checked.emplace(check_runs(file, plan->runs, stop)); });
  }
  RunCheck verdict = RunCheck::Same;
  auto installed = install_package(
      output,
      [&](tar::Writer& archive) {
        return write_entries(archive, id, blobs, plan->bodies, nullptr);
      },
      &file,
      [&]() -> Result<void> {
        if (checker.joinable()) {
          checker.join();
          if (!*checked) return fail(std::move(checked->error()));
          verdict = **checked;
          if (verdict != RunCheck::Same) return fail("the copied entries are not the ones needed");
        }
        if (confirm) return confirm();
        return {};
      },
      early, early_unusable, mode);
  if (verdict != RunCheck::Same) return verdict;
  if (!installed) return fail(installed.error());
  return RunCheck::Same;
}

}  // namespace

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

Result<void> write_package(const std::filesystem::path& output, const PackageId& id,
                           const BlobMap& blobs) {
  std::map<Digest, BlobBody> bodies;
  for (const auto& [digest, bytes] : blobs) bodies.emplace(digest, &bytes);
  return install_package(output, [&](tar::Writer& archive) {
    return write_entries(archive, id, blobs, bodies, nullptr);
  });
}

Result<void> write_package_from_file(const std::filesystem::path& output, const PackageId& id,
                                     const BlobMap& blobs, PackageFile& file, const Digest& dropped,
                                     const std::function<Result<void>()>& confirm, EarlyCopy* early,
                                     std::optional<mode_t> mode) {
  bool early_unusable = false;
  auto copied = write_from_file_once(output, id, blobs, file, dropped, confirm, mode, true, early,
                                     &early_unusable);
  if (early) {
    // Used, refused or of no use: either way its temporary file goes (once installed, it
    // is the output).
    early->state().drop();
    if (early_unusable)
      copied = write_from_file_once(output, id, blobs, file, dropped, confirm, mode, true);
  }
  if (!copied) return fail(copied.error());
  if (*copied == RunCheck::Same) return {};
  // The old bytes are not the ones this file needs: every entry gets a header of its own,
  // and where a body is not what its name says, every body is known by its own digest.
  if (*copied == RunCheck::Misnamed) {
    if (auto hashed = file.hash_payload(); !hashed) return hashed;
  }
  auto written = write_from_file_once(output, id, blobs, file, dropped, confirm, mode, false);
  if (!written) return fail(written.error());
  return {};
}

Result<void> write_streamed_package(const std::filesystem::path& output,
                                    const PackedPackage& package) {
  std::map<Digest, BlobBody> bodies;
  for (const auto& [digest, bytes] : package.blobs) bodies.emplace(digest, &bytes);
  for (const auto& [digest, source] : package.payload) bodies.emplace(digest, &source);
  PayloadReadBack payload(package.payload_dir);
  std::vector<std::pair<const PayloadSource*, Digest>> order;
  const std::vector<Digest> own = own_entry_digests(package.package_id, package.blobs);
  for (const auto& [digest, body] : bodies) {
    auto* source = std::get_if<const PayloadSource*>(&body);
    if (source && std::find(own.begin(), own.end(), digest) == own.end())
      order.emplace_back(*source, digest);
  }
  payload.read_ahead_of(order);
  return install_package(output, [&](tar::Writer& archive) {
    return write_entries(archive, package.package_id, package.blobs, bodies, &payload);
  });
}

}  // namespace vesk
