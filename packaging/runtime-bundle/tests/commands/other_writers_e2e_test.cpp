// build into an output directory where other writers are at work. Nothing guards the
// directory against them, but a file put in the way between the clearing and the creation
// is cleared in turn, never written through, and a directory removed between its making
// and its opening is made again; a build that loses all the same says that another writer
// was there.
#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "testing/preloaded.hpp"
#include "testing/program_run.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

class BuildBesideOtherWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(work() + "/host/lib/x86_64-linux-gnu/libc.so.6", "libc");
    write_file(work() + "/host/etc/ld.so.cache", "cache");
    write_file(work() + "/theirs", "theirs");
  }

  std::string work() const { return tmp.path().string(); }

  ProgramRun run(std::vector<std::string> args, std::vector<std::string> env = {}) const {
    env.push_back("SOURCE_DATE_EPOCH=1700000000");
    return run_program(VESK_RUNTIME_BUNDLE_PROGRAM, args,
                       {.argv0 = "vesk-runtime-bundle", .env = std::move(env), .cwd = work()});
  }

  ProgramRun build(std::vector<std::string> env = {}) const {
    return run({"build", "--version", "1", "--out", "bundle", "--from", "host", "--arch", "x86_64"},
               std::move(env));
  }

  ScratchDir tmp;
};

struct WriterCase {
  AnotherWriter writer;
  std::string err;  // empty: the build succeeds
};

const WriterCase kWriterCases[] = {
    {{"unlink", "libc.so.6", 5}, ""},
    {{"unlink", "bundle.toml", 5}, ""},
    {{"mkdir", "x86_64-linux-gnu", 5}, ""},
    {{"unlink", "libc.so.6", 1000},
     "vesk-runtime-bundle build: i/o: libc.so.6: another writer created it again each time it "
     "was cleared: File exists (os error 17)\n"},
    {{"unlink", "bundle.toml", 1000},
     "vesk-runtime-bundle build: i/o: bundle.toml: another writer created it again each time "
     "it was cleared: File exists (os error 17)\n"},
    {{"mkdir", "x86_64-linux-gnu", 1000},
     "vesk-runtime-bundle build: i/o: lib/lib/x86_64-linux-gnu: another writer removed it each "
     "time it was made: No such file or directory (os error 2)\n"},
    // The copy is cleared as soon as it was made, and written where no name holds it.
    {{"create", "libc.so.6", 1},
     "vesk-runtime-bundle build: i/o: lib/lib/x86_64-linux-gnu/libc.so.6: another writer "
     "removed the copy: No such file or directory (os error 2)\n"},
};

TEST_F(BuildBesideOtherWriters, ClearsOrMakesAgainAndNamesAnotherWriter) {
  for (const WriterCase& c : kWriterCases) {
    const std::string what =
        c.writer.step + " " + c.writer.name + " x" + std::to_string(c.writer.times);
    std::filesystem::remove_all(work() + "/bundle");
    // Where the writer contends for a file, an earlier build left each one in the way.
    if (c.writer.step == "unlink") {
      ASSERT_EQ(build().status(), 0) << what;
    }
    AnotherWriter writer = c.writer;
    writer.file = work() + "/theirs";
    ProgramRun r = build(environment_with_another_writer(writer));
    // The other writer's file, linked into the way each time: never written through.
    EXPECT_EQ(slurp(work() + "/theirs"), "theirs") << what;
    if (!c.err.empty()) {
      EXPECT_EQ(r.status(), 1) << what;
      EXPECT_EQ(r.err, c.err) << what;
      continue;
    }
    ASSERT_EQ(r.status(), 0) << what << ": " << r.err;
    EXPECT_EQ(slurp(work() + "/bundle/lib/lib/x86_64-linux-gnu/libc.so.6"), "libc") << what;
    EXPECT_EQ(std::filesystem::hard_link_count(work() + "/theirs"), 1u) << what;
    EXPECT_EQ(run({"verify", "bundle"}).status(), 0) << what;
  }
}

}  // namespace
}  // namespace vesk
