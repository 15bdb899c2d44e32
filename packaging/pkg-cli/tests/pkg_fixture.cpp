/*
 * Helpers for the vesk-pkg end-to-end tests: they write manifest text and payload trees into the
 * scratch directory, run the built program there, and read or patch uncompressed tar archives in
 * memory. Every tar helper goes through tar_entries, which walks the 512-byte header blocks and
 * records each entry's name, header offset, body offset and size. edit_tar_entry uses those
 * offsets to rewrite one body in place and then recomputes that header's checksum. pack and keygen
 * wrap the program's commands and pull the package id or key out of its output.
 */
#include "pkg_fixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>

namespace vesk::testing {
namespace {

constexpr std::size_t kBlock = 512;

// Reads an octal number from a header field and stops at the first byte that is not an octal
// digit, so the NUL or space ending the field is skipped; "00000001750" gives 1000.
std::size_t octal_field(const std::string& archive, std::size_t offset, std::size_t length) {
  std::size_t value = 0;
  for (std::size_t i = offset; i < offset + length; ++i) {
    char c = archive[i];
    if (c < '0' || c > '7') break;
    value = value * 8 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

struct TarEntry {
  std::string name;
  std::size_t header;  // offset of the header block
  std::size_t body;    // offset of the body
  std::size_t size;
};

// The plain ustar/GNU entries of the archive (short names only, which is all a package
// file holds).
std::vector<TarEntry> tar_entries(const std::string& archive) {
  std::vector<TarEntry> entries;
  std::size_t offset = 0;
  // A header that starts with NUL is the zero block ending the archive, and a tail shorter than
  // one block also ends the walk.
  while (offset + kBlock <= archive.size() && archive[offset] != '\0') {
    TarEntry entry;
    entry.name = std::string(archive.c_str() + offset, strnlen(archive.c_str() + offset, 100));
    entry.header = offset;
    entry.body = offset + kBlock;
    entry.size = octal_field(archive, offset + 124, 12);
    entries.push_back(entry);
    // Bodies are padded to whole blocks, so a 700-byte body puts the next header 1024 bytes past
    // the body start.
    offset = entry.body + (entry.size + kBlock - 1) / kBlock * kBlock;
  }
  return entries;
}

void fix_checksum(std::string& archive, std::size_t header) {
  // The ustar checksum is the byte sum of the header with its own 8-byte field counted as spaces,
  // written as six octal digits, a NUL and a space.
  std::fill_n(archive.begin() + static_cast<std::ptrdiff_t>(header + 148), 8, ' ');
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += static_cast<unsigned char>(archive[header + i]);
  std::string field = fmt::format("{:06o}", sum);
  field.push_back('\0');
  field.push_back(' ');
  archive.replace(header + 148, 8, field);
}

}  // namespace

std::string pkg_program() {
  return std::string(VESK_BINARY_DIR) + "/packaging/pkg-cli/vesk-pkg";
}

std::string manifest_text(std::string_view kind, std::optional<std::string_view> bin,
                          std::string_view extra) {
  std::string text = fmt::format(
      "[package]\n"
      "id = \"org.example.hello\"\n"
      "version = \"1.0.0\"\n"
      "kind = \"{}\"\n"
      "\n"
      "[publisher]\n"
      "identity = \"ed25519:{}\"\n"
      "\n"
      "[sandbox]\n"
      "namespaces = []\n"
      "seccomp = \"default\"\n"
      "landlock = \"strict\"\n"
      "\n"
      "[sandbox.net]\n"
      "mode = \"off\"\n"
      "hosts = []\n",
      kind, std::string(64, '0'));
  // Single quotes make a TOML literal string, so the path is taken without escape processing;
  // extra is appended last, so it can add tables.
  if (bin) text += fmt::format("\n[entrypoint]\nbin = '{}'\n", *bin);
  text += extra;
  return text;
}

std::string tar_entry_body(const std::string& archive, std::string_view name) {
  for (const TarEntry& entry : tar_entries(archive)) {
    if (entry.name == name) return archive.substr(entry.body, entry.size);
  }
  ADD_FAILURE() << "no tar entry " << name;
  return {};
}

void edit_tar_entry(std::string& archive, std::string_view name,
                    const std::function<void(std::string&)>& edit) {
  for (const TarEntry& entry : tar_entries(archive)) {
    if (entry.name != name) continue;
    std::string body = archive.substr(entry.body, entry.size);
    edit(body);
    // A changed length returns here before the archive is touched, since every later entry's
    // offset depends on this body's size.
    ASSERT_EQ(body.size(), entry.size) << "an edit keeps the length";
    archive.replace(entry.body, entry.size, body);
    fix_checksum(archive, entry.header);
    return;
  }
  ADD_FAILURE() << "no tar entry " << name;
}

std::vector<std::string> tar_entry_names(const std::string& archive) {
  std::vector<std::string> names;
  for (const TarEntry& entry : tar_entries(archive)) names.push_back(entry.name);
  return names;
}

std::string tar_entry_holding(const std::string& archive, std::size_t offset) {
  // The entries follow each other from the start of the archive.
  for (const TarEntry& entry : tar_entries(archive)) {
    // Because entries lie back to back from offset 0, the first entry whose padded body ends past
    // offset holds it; with a 10-byte first entry, offsets 0 through 1023 name it.
    if (offset < entry.body + (entry.size + kBlock - 1) / kBlock * kBlock) return entry.name;
  }
  return {};
}

std::string package_id_in(const std::string& progress) {
  std::smatch match;
  // Gives the first id in the text, or an empty string when there is none.
  if (!std::regex_search(progress, match, std::regex("zpak:[0-9a-f]{64}"))) return {};
  return match.str();
}

ProgramRun PkgTest::pkg(const std::vector<std::string>& args, RunOptions options) {
  // Relative paths in args then resolve inside the scratch directory.
  if (options.cwd.empty()) options.cwd = dir.path();
  return run_program(pkg_program(), args, options);
}

std::string PkgTest::keygen(const std::string& name) {
  ProgramRun r = pkg({"keygen", "--out", name});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::string key = r.out;
  if (!key.empty() && key.back() == '\n') key.pop_back();
  return key;
}

void PkgTest::make_app(std::string_view manifest,
                       const std::vector<std::pair<std::string, std::string>>& files) {
  write_file(dir / "manifest.toml", manifest);
  std::filesystem::create_directories(dir / "payload");
  for (const auto& [path, content] : files) write_file(dir / "payload" / path, content);
}

void PkgTest::make_hello_app() {
  make_app(manifest_text("app", "bin/hello"),
           {{"bin/hello", "#!/bin/sh\necho hello\n"}, {"share/greeting.txt", "hello\n"}});
}

std::string PkgTest::pack(const std::string& output, std::optional<std::string> identity) {
  std::vector<std::string> args{"pack",    "--manifest", "manifest.toml", "--payload",
                                "payload", "--output",   output};
  if (identity) {
    args.push_back("--identity");
    args.push_back(*identity);
  }
  ProgramRun r = pkg(args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // A failed run is recorded by the EXPECT above, but whatever id the error text held, possibly
  // none, is still returned.
  return package_id_in(r.err);
}

}  // namespace vesk::testing
