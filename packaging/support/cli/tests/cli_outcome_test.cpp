/*
 * Checks that emit sends help text to stdout and error text to stderr, returning each outcome's
 * status.
 */
#include "support/cli/outcome.hpp"

#include <gtest/gtest.h>

namespace vesk::cli {
namespace {

TEST(CliOutcome, EmitWritesToItsStreamAndGivesTheStatus) {
  // Both streams are captured before either emit runs.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int help_status = emit({"help text\n", Stream::Stdout, 0});
  const int error_status = emit({"error: bad\n", Stream::Stderr, 2});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "help text\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: bad\n");
  EXPECT_EQ(help_status, 0);
  EXPECT_EQ(error_status, 2);
}

}  // namespace
}  // namespace vesk::cli
