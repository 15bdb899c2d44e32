// unpack into a destination where other writers are at work: a file that another writer
// puts in the way between the clearing and the creation is cleared in turn, never written
// through; a directory removed between its making and its opening is made again; and a
// writer that never stops is named as the cause.
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg_fixture.hpp"
#include "testing/preloaded.hpp"

namespace vesk::testing {
namespace {

using ::testing::HasSubstr;

class UnpackBesideAnotherWriter : public PkgTest {
 protected:
  void SetUp() override {
    make_app(manifest_text("service", "bin/app"),
             {{"bin/app", "#!/bin/sh\n"}, {"share/f", "package bytes"}});
    pack();
    write_file(dir / "theirs", "theirs");
  }

  // Into out/: where the writer contends for a file, an earlier unpack left each file in
  // the way; where it contends for a directory, out/ is new.
  ProgramRun unpack_beside(AnotherWriter writer) {
    std::filesystem::remove_all(dir / "out");
    if (writer.step == "unlink") {
      EXPECT_EQ(pkg({"unpack", "--dest", "out", "app.zpak"}).exit_status, 0);
    }
    writer.file = (dir / "theirs").string();
    return pkg({"unpack", "--dest", "out", "app.zpak"},
               {.env = environment_with_another_writer(writer)});
  }
};

struct WriterCase {
  AnotherWriter writer;
  std::string err;  // empty: the unpack succeeds
};

const WriterCase kWriterCases[] = {
    {{"unlink", "f", 1}, ""},
    {{"unlink", "f", 5}, ""},
    {{"unlink", "manifest.toml", 5}, ""},
    {{"mkdir", "share", 5}, ""},
    {{"unlink", "f", 1000},
     "Error: unpack: I/O: \"share/f\": another writer created it again each time it was "
     "cleared: File exists (os error 17)\n"},
    {{"unlink", "manifest.toml", 1000},
     "Error: write manifest.toml\n\nCaused by:\n    another writer created it again each time "
     "it was cleared: File exists (os error 17)\n"},
    {{"mkdir", "share", 1000},
     "Error: unpack: I/O: \"share\": another writer removed it each time it was made: No such "
     "file or directory (os error 2)\n"},
};

TEST_F(UnpackBesideAnotherWriter, ClearsOrMakesAgainAndNamesAWriterThatNeverStops) {
  for (const WriterCase& c : kWriterCases) {
    const std::string what =
        c.writer.step + " " + c.writer.name + " x" + std::to_string(c.writer.times);
    ProgramRun r = unpack_beside(c.writer);
    // The other writer's file, linked into the way each time: never written through.
    EXPECT_EQ(slurp(dir / "theirs"), "theirs") << what;
    if (!c.err.empty()) {
      EXPECT_EQ(r.exit_status, 1) << what;
      EXPECT_EQ(r.err, c.err) << what;
      continue;
    }
    ASSERT_EQ(r.exit_status, 0) << what << ": " << r.err;
    EXPECT_EQ(slurp(dir / "out/share/f"), "package bytes") << what;
    EXPECT_EQ(slurp(dir / "out/bin/app"), "#!/bin/sh\n") << what;
    EXPECT_THAT(slurp(dir / "out/manifest.toml"), HasSubstr("[package]")) << what;
    // Each of its links was cleared out of the way.
    EXPECT_EQ(std::filesystem::hard_link_count(dir / "theirs"), 1u) << what;
  }
}

// The destination moved aside and a link to another folder put in its place while unpack
// writes into it (`mv out out.moved; ln -s other out`, once the last payload file is
// made): the whole unpack, the manifest copy included, lands in the folder it opened, and
// nothing in the other one.
TEST_F(UnpackBesideAnotherWriter, ADestinationSwappedMidwayTakesTheWholeUnpack) {
  std::filesystem::create_directory(dir / "other");
  const AnotherWriter writer{"swap", "f", 1, (dir / "other").string(), (dir / "out").string()};
  ProgramRun r = pkg({"unpack", "--dest", "out", "app.zpak"},
                     {.env = environment_with_another_writer(writer)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_TRUE(std::filesystem::is_symlink(dir / "out")) << "the folder was not swapped";
  EXPECT_EQ(slurp(dir / "out.moved/share/f"), "package bytes");
  EXPECT_EQ(slurp(dir / "out.moved/bin/app"), "#!/bin/sh\n");
  EXPECT_THAT(slurp(dir / "out.moved/manifest.toml"), HasSubstr("[package]"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "other"));
}

// Three unpacks of one package into one folder at a time, again and again: each one
// succeeds, and every file is whole afterwards.
TEST_F(PkgTest, UnpacksIntoOneFolderAtATimeAllSucceed) {
  std::vector<std::pair<std::string, std::string>> files{{"bin/app", "#!/bin/sh\n"}};
  for (int i = 0; i < 300; ++i) {
    files.emplace_back("share/f" + std::to_string(i), "file " + std::to_string(i));
  }
  make_app(manifest_text("service", "bin/app"), files);
  pack();
  for (int round = 0; round < 10; ++round) {
    std::filesystem::remove_all(dir / "out");
    std::vector<ProgramRun> runs(3);
    std::vector<std::thread> threads;
    for (ProgramRun& run : runs) {
      threads.emplace_back([&] { run = pkg({"unpack", "--dest", "out", "app.zpak"}); });
    }
    for (std::thread& t : threads) t.join();
    for (const ProgramRun& run : runs) EXPECT_EQ(run.exit_status, 0) << round << ": " << run.err;
    for (const auto& [path, content] : files) {
      ASSERT_EQ(slurp(dir / "out" / path), content) << round << ": " << path;
    }
  }
}

}  // namespace
}  // namespace vesk::testing
