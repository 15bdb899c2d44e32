/*
 * Checks run_program against shell commands: captured streams, exit status, ending signal,
 * environment, working directory, argv0 and the while_running hook.
 */
#include "testing/program_run.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <string>

namespace vesk::testing {
namespace {

TEST(ProgramRun, FeedsStandardInputAndKeepsTheStreamsApart) {
  // More than a pipe holds, so that input and output must flow at once.
  std::string input(1 << 20, 'x');
  RunOptions options;
  options.stdin_text = input;
  ProgramRun run = run_program("/bin/sh", {"-c", "cat; echo oops >&2; exit 3"}, options);
  EXPECT_EQ(run.out, input);
  EXPECT_EQ(run.err, "oops\n");
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.status(), 3);
}

TEST(ProgramRun, GivesTheWholeEnvironmentDirectoryAndName) {
  RunOptions options;
  options.env = std::vector<std::string>{"ONLY=this"};
  options.cwd = "/";
  options.argv0 = "named";
  // The shell adds PWD, SHLVL and _ by itself, so grep drops them to show that only the given
  // environment arrives.
  ProgramRun run = run_program(
      "/bin/sh", {"-c", "env | grep -v '^PWD=\\|^SHLVL=\\|^_='; pwd; echo $0"}, options);
  EXPECT_EQ(run.out, "ONLY=this\n/\nnamed\n");
}

TEST(ProgramRun, ReportsTheEndingSignal) {
  ProgramRun run = run_program("/bin/sh", {"-c", "kill -TERM $$"});
  // A signal death leaves exit_status at -1, and status() gives 128 plus the signal, as a shell
  // does.
  EXPECT_EQ(run.exit_status, -1);
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_EQ(run.status(), 128 + SIGTERM);
}

TEST(ProgramRun, ActsOnTheProgramWhileItRuns) {
  RunOptions options;
  options.while_running = [](pid_t pid) { ::kill(pid, SIGHUP); };
  // The hook runs on its own thread while output is read, and SIGHUP ends sleep long before 60
  // seconds.
  ProgramRun run = run_program("/bin/sleep", {"60"}, options);
  EXPECT_EQ(run.signal, SIGHUP);
}

TEST(ProgramRun, StandardInputIsEmptyUnlessGiven) {
  // Without stdin_text, cat reads /dev/null and ends at once.
  EXPECT_EQ(run_program("/bin/cat", {}).out, "");
}

}  // namespace
}  // namespace vesk::testing
