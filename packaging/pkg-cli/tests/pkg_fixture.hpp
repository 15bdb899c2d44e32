#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/file_text.hpp"
#include "testing/program_run.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk::testing {

// The vesk-pkg program of this build.
std::string pkg_program();

// A manifest of the given kind; `bin`, when given, becomes the entrypoint.
std::string manifest_text(std::string_view kind, std::optional<std::string_view> bin,
                          std::string_view extra = {});

// The body of the tar entry `name` in an uncompressed archive; fails the test when absent.
std::string tar_entry_body(const std::string& archive, std::string_view name);
// Changes the body of entry `name` in place (same length) and fixes the header checksum.
void edit_tar_entry(std::string& archive, std::string_view name,
                    const std::function<void(std::string&)>& edit);
// Names of the entries in order.
std::vector<std::string> tar_entry_names(const std::string& archive);
// The name of the entry whose header, body or padding holds byte `offset` of the archive;
// empty past the last entry.
std::string tar_entry_holding(const std::string& archive, std::size_t offset);

// The "zpak:..." id on a "packed ..." or "unpacked ..." progress line.
std::string package_id_in(const std::string& progress);

// Runs vesk-pkg in a fresh directory, with helpers for the usual set-up steps.
class PkgTest : public ::testing::Test {
 protected:
  ProgramRun pkg(const std::vector<std::string>& args, RunOptions options = {});

  // keygen into `name`; gives the printed public key without its newline.
  std::string keygen(const std::string& name = "identity.json");

  // Writes manifest.toml and the payload files below payload/.
  void make_app(std::string_view manifest,
                const std::vector<std::pair<std::string, std::string>>& files);
  // The hello app: bin/hello and share/greeting.txt, entrypoint bin/hello.
  void make_hello_app();

  // pack of manifest.toml and payload/ into `output`; gives the package id.
  std::string pack(const std::string& output = "app.zpak",
                   std::optional<std::string> identity = std::nullopt);

  ScratchDir dir;
};

}  // namespace vesk::testing
