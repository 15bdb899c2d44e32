// A package file reads one way in every tar reader. Each hostile form below hides package
// B behind package A, or names B's entries otherwise than a plain walk would; every
// command that reads the file either refuses it or sees the package that GNU tar, bsdtar
// and Python's tarfile all extract.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pkg_fixture.hpp"
#include "support/tar/header.hpp"
#include "testing/python.hpp"

namespace vesk {
namespace {

using ::testing::HasSubstr;
using testing::ProgramRun;
using testing::slurp;

constexpr std::size_t kBlock = tar::kBlockSize;

std::string padded(std::string body) {
  body.append(tar::padding_after(body.size()), '\0');
  return body;
}

// Stamps the checksum of the header at the start of `bytes` again.
void restamp(std::string& bytes) {
  tar::Block block;
  std::copy_n(bytes.begin(), kBlock, block.begin());
  tar::stamp_checksum(block);
  std::copy_n(block.begin(), kBlock, bytes.begin());
}

// A header like the writer's, of type `type`, declaring `size` bytes.
std::string header(std::string_view name, char type, std::size_t size, std::string_view link = {}) {
  auto block = tar::regular_file_header(name, size);
  EXPECT_TRUE(block);
  std::string out(as_text(*block));
  out[tar::kTypeflag.offset] = type;
  std::copy(link.begin(), link.end(), out.begin() + tar::kLinkname.offset);
  restamp(out);
  return out;
}

std::string record(char type, const std::string& body) {
  const char* name = type == 'L' ? "././@LongLink" : "PaxHeaders/zpak.toml";
  return header(name, type, body.size()) + padded(body);
}

std::string pax(std::string_view key, std::string_view value) {
  const auto rest = fmt::format(" {}={}\n", key, value);
  for (std::size_t digits = 1;; ++digits) {
    const auto total = std::to_string(rest.size() + digits);
    if (total.size() == digits) return total + rest;
  }
}

std::string long_name(std::string_view name) {
  return record('L', std::string(name) + '\0');
}

// The entries of an archive the writer made, without its end marker.
std::string entries_of(const std::string& archive) {
  std::size_t at = 0;
  while (at + kBlock <= archive.size() && archive.find_first_not_of('\0', at) < at + kBlock) {
    const auto size = std::stoull(archive.substr(at + tar::kSize.offset, 11), nullptr, 8);
    at += kBlock + size + tar::padding_after(size);
  }
  return archive.substr(0, at);
}

// The entries with the first one (the writer's "zpak.toml") renamed "other".
std::string descriptor_renamed(std::string entries) {
  std::fill_n(entries.begin(), tar::kName.length, '\0');
  std::copy_n("other", 5, entries.begin());
  restamp(entries);
  return entries;
}

const std::string kEnd(2 * kBlock, '\0');

// What one independent reader extracted from a file.
struct Extracted {
  int status = -1;
  std::string descriptor{};  // its zpak.toml
  std::string manifest{};    // its manifest.toml
};

class TarReadersTest : public testing::PkgTest {
 protected:
  void SetUp() override {
    key_ = keygen("id.json");
    const std::string manifest = testing::manifest_text("app", "bin/hello");
    make_app(manifest, {{"bin/hello", "#!/bin/sh\necho hello\n"}});
    a_id_ = pack("a.zpak", "id.json");
    std::string host = manifest;
    host.replace(host.find("mode = \"off\""), 12, "mode = \"host\"");
    make_app(host, {{"bin/hello", "#!/bin/sh\necho other\n"}});
    b_id_ = pack("b.zpak", "id.json");
    a_ = entries_of(slurp(dir / "a.zpak"));
    b_ = entries_of(slurp(dir / "b.zpak"));
  }

  Extracted extract(const std::string& name, const std::string& command) {
    const auto into = dir / ("x-" + name);
    std::filesystem::create_directories(into);
    const std::string line = fmt::format("cd '{}' && {} >/dev/null 2>&1", into.string(), command);
    const int status = std::system(line.c_str());
    Extracted out{.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    if (std::filesystem::exists(into / "zpak.toml")) out.descriptor = slurp(into / "zpak.toml");
    if (std::filesystem::exists(into / "manifest.toml")) {
      out.manifest = slurp(into / "manifest.toml");
    }
    std::filesystem::remove_all(into);
    return out;
  }

  // The package GNU tar, bsdtar and tarfile extract: its descriptor and manifest, when the
  // three agree.
  std::optional<Extracted> extracted_by_all(const std::string& file) {
    const auto path = (dir / file).string();
    const std::string python =
        "import sys, tarfile\n"
        "kw = {'filter': 'fully_trusted'} if hasattr(tarfile, 'data_filter') else {}\n"
        "tarfile.open(sys.argv[1]).extractall('.', **kw)\n";
    testing::write_file(dir / "extract.py", python);
    const Extracted gnu = extract("gnu", "tar -xf '" + path + "'");
    const Extracted bsd = extract("bsd", "bsdtar -xf '" + path + "'");
    const Extracted py = extract("py", testing::python3_program() + " '" +
                                           (dir / "extract.py").string() + "' '" + path + "'");
    const auto same = [](const Extracted& x, const Extracted& y) {
      return x.descriptor == y.descriptor && x.manifest == y.manifest;
    };
    if (!same(gnu, bsd) || !same(gnu, py)) return std::nullopt;
    return gnu;
  }

  std::string key_;
  std::string a_id_;
  std::string b_id_;
  std::string a_;  // package A's entries
  std::string b_;  // package B's entries
};

struct Form {
  std::string name;
  std::string bytes;
};

TEST_F(TarReadersTest, EveryCommandRefusesOrSeesWhatTheReadersExtract) {
  std::vector<Form> forms;
  // A type that holds no data, with B's entries counted as its body.
  for (const char type : {'1', '2', '3', '4', '5', '6'}) {
    forms.push_back({fmt::format("type {} with a size", type),
                     a_ + header("blobs/d", type, b_.size()) + b_ + kEnd});
  }
  for (const char type : {'\0', '0', '7'}) {
    forms.push_back({fmt::format("a directory by its name, type {}", int(type)),
                     a_ + header("blobs/d/", type, b_.size()) + b_ + kEnd});
  }
  const std::string renamed_b = descriptor_renamed(b_);
  const std::string b_manifest = testing::tar_entry_body(b_, "manifest.toml");
  const std::vector<Form> more = {
      {"a pax size on a symbolic link", a_ + record('x', pax("size", std::to_string(b_.size()))) +
                                            header("blobs/l", '2', 0) + b_ + kEnd},
      {"a pax path, then a long name",
       a_ + record('x', pax("path", "zpak.toml")) + long_name("other") + renamed_b + kEnd},
      {"a long name, then a pax path",
       a_ + long_name("other") + record('x', pax("path", "zpak.toml")) + renamed_b + kEnd},
      {"two long names", a_ + long_name("one") + long_name("zpak.toml") + renamed_b + kEnd},
      {"a pax path with a NUL",
       a_ + record('x', pax("path", std::string("zpak.toml\0x", 11))) + renamed_b + kEnd},
      {"a GNU sparse name",
       a_ + record('x', pax("GNU.sparse.name", "zpak.toml")) + renamed_b + kEnd},
      {"a global path", a_ + record('g', pax("path", "zpak.toml")) + renamed_b + kEnd},
      {"a GNU dump directory", a_ + header("blobs/d", 'D', b_.size()) + b_ + kEnd},
      {"a symbolic link under the manifest's name",
       a_ + header("blobs/b", '0', b_manifest.size()) + padded(b_manifest) +
           header("manifest.toml", '2', 0, "blobs/b") + kEnd},
      {"a hard link under the manifest's name",
       a_ + header("blobs/b", '0', b_manifest.size()) + padded(b_manifest) +
           header("manifest.toml", '1', 0, "blobs/b") + kEnd},
      // Forms every reader reads alike: they read as package B.
      {"an 'X' header, read as pax by all",
       a_ + record('X', pax("path", "zpak.toml")) + renamed_b + kEnd},
      {"B after A", a_ + b_ + kEnd},
  };
  forms.insert(forms.end(), more.begin(), more.end());

  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    testing::write_file(dir / "p.zpak", form.bytes);
    const ProgramRun verify = pkg({"verify", "--trusted-key", key_, "p.zpak"});
    const ProgramRun inspect = pkg({"inspect", "p.zpak"});
    const ProgramRun entry =
        pkg({"entry", "--url", "https://dl.example/p.zpak", "--identity", "id.json", "p.zpak"});
    const ProgramRun dry =
        pkg({"publish", "--registry", "nowhere", "--identity", "id.json", "--dry-run", "p.zpak"});
    std::filesystem::remove_all(dir / "out");
    const ProgramRun unpack = pkg({"unpack", "--dest", "out", "p.zpak"});
    if (verify.exit_status != 0) {
      EXPECT_THAT(verify.err, HasSubstr("is read differently by tar readers")) << verify.err;
      for (const ProgramRun* r : {&inspect, &unpack}) {
        EXPECT_NE(r->exit_status, 0) << r->out;
        EXPECT_EQ(r->err, verify.err);
      }
      // These two name only the loader's step: the cause is not theirs to print.
      for (const ProgramRun* r : {&entry, &dry}) {
        EXPECT_NE(r->exit_status, 0) << r->out;
        EXPECT_THAT(r->err, HasSubstr(": read zpak tar entry\n"));
      }
      EXPECT_FALSE(std::filesystem::exists(dir / "out"));
      continue;
    }
    const auto extracted = extracted_by_all("p.zpak");
    ASSERT_TRUE(extracted) << "the readers disagree, yet verify took the file";
    EXPECT_THAT(extracted->descriptor, HasSubstr(b_id_));
    EXPECT_THAT(verify.out, ::testing::StartsWith("ok: " + b_id_ + " "));
    EXPECT_THAT(inspect.out, HasSubstr(extracted->manifest));
    EXPECT_EQ(unpack.exit_status, 0) << unpack.err;
    EXPECT_EQ(slurp(dir / "out" / "manifest.toml"), extracted->manifest);
    for (const ProgramRun* r : {&entry, &dry}) {
      EXPECT_EQ(r->exit_status, 0) << r->err;
      EXPECT_THAT(r->out, HasSubstr(b_id_.substr(5)));
    }
  }
}

}  // namespace
}  // namespace vesk
