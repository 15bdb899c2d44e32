#include "support/fs/path_parts.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

struct SlashCase {
  std::string_view path;
  std::string_view head;
  std::string_view name;
};

// Taken as written: a trailing "/" leaves an empty name, a trailing "." is a name.
TEST(PathParts, SplitAtLastSlashKeepsWhatIsWritten) {
  const SlashCase cases[] = {
      {"a/b/c", "a/b", "c"}, {"name", "", "name"}, {"dir/", "dir", ""}, {"/x", "", "x"},
      {"a//b", "a/", "b"},   {"a/.", "a", "."},    {"", "", ""},        {"/", "", ""},
  };
  for (const auto& c : cases) {
    auto parts = split_at_last_slash(c.path);
    EXPECT_EQ(parts.head, c.head) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
  }
}

}  // namespace
}  // namespace vesk
