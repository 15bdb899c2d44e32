#include "support/fs/fresh_file_at.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>

#include "support/fs/write_all.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"
#include "testing/umask.hpp"

namespace vesk {
namespace {

struct ModeCase {
  std::optional<mode_t> before;  // the file in the way; none: nothing there
  ReplacedMode replaced;
  mode_t after;
};

// Under a mask of 022, made with 0640: a kept mode is the old file's bits exactly, the
// umask notwithstanding, without its set-id and sticky bits.
const ModeCase kModeCases[] = {
    {std::nullopt, ReplacedMode::Keep, 0640}, {std::nullopt, ReplacedMode::New, 0640},
    {0600, ReplacedMode::Keep, 0600},         {0666, ReplacedMode::Keep, 0666},
    {0777, ReplacedMode::Keep, 0777},         {04755, ReplacedMode::Keep, 0755},
    {07777, ReplacedMode::Keep, 0777},        {0, ReplacedMode::Keep, 0},
    {0600, ReplacedMode::New, 0640},          {04755, ReplacedMode::New, 0640},
};

TEST(CreateFreshFileAt, AReplacedFileKeepsItsPermissionBitsOrTakesTheNewOnes) {
  testing::Umask umask(022);
  for (const ModeCase& c : kModeCases) {
    testing::ScratchDir dir;
    if (c.before) {
      testing::write_file(dir / "f", "old and longer", *c.before);
      ASSERT_EQ(testing::file_mode(dir / "f"), *c.before);
    }
    UniqueFd at(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto file = create_fresh_file_at(at.get(), "f", 0640, c.replaced);
    const std::string what =
        (c.before ? std::to_string(*c.before) : std::string("nothing")) + " in the way";
    ASSERT_TRUE(file.has_value()) << what;
    EXPECT_EQ(testing::file_mode(dir / "f"), c.after) << what;
    ASSERT_TRUE(write_all(file->get(), as_bytes(std::string_view("new"))).has_value());
    ::chmod((dir / "f").c_str(), 0600);  // readable to look at, whatever it kept
    EXPECT_EQ(testing::slurp(dir / "f"), "new") << what;
  }
}

// A hard link in the way to a file elsewhere: the new file keeps the link's bits, and the
// file elsewhere its bytes and bits.
TEST(CreateFreshFileAt, KeepsTheModeOfAHardLinkWithoutTouchingItsFile) {
  testing::ScratchDir dir;
  testing::write_file(dir / "elsewhere", "keep", 04750);
  ASSERT_EQ(::link((dir / "elsewhere").c_str(), (dir / "f").c_str()), 0);
  UniqueFd at(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto file = create_fresh_file_at(at.get(), "f", 0666, ReplacedMode::Keep);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(testing::file_mode(dir / "f"), 0750u);
  EXPECT_EQ(testing::file_mode(dir / "elsewhere"), 04750u);
  EXPECT_EQ(testing::slurp(dir / "elsewhere"), "keep");
  EXPECT_EQ(std::filesystem::hard_link_count(dir / "elsewhere"), 1u);
}

}  // namespace
}  // namespace vesk
