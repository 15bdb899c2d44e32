/*
 * Gives each test its own new directory under the system temporary directory, named after the
 * running test, and deletes it with everything inside when the object goes. Before deleting, it
 * restores owner permissions on every directory so removal can enter and empty them. names() lists
 * the top-level entries in sorted order.
 */
#include "testing/scratch_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace vesk::testing {
namespace {

// The running test's name, so that a directory left behind by a crash says whose it is.
std::string test_name() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name()
                                     : std::string("vesk");
  // A slash would split the mkdtemp pattern into path components, so a test named
  // "Suite/Case.Name/0" becomes "Suite_Case.Name_0".
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '/' || c == ' '; }, '_');
  return name.substr(0, 80);
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("vesk-" + test_name() + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Tests may leave directories without write or search permission.
  ::chmod(path_.c_str(), 0700);
  // Each directory is made searchable in the loop body, before increment descends into it.
  // Symlinks are skipped so chmod cannot follow them to a target outside the tree.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::names() const {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vesk::testing
