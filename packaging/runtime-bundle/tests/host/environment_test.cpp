/*
 * Checks that lookup_password_home and ProcessEnvironment::password_home both return pw_dir from
 * getpwuid(getuid()), the password entry of the real user.
 */
#include "runtime_bundle/host/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Environment, PasswordDatabaseGivesTheRealUsersHome) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(lookup_password_home(), std::string(entry->pw_dir));
  EXPECT_EQ(ProcessEnvironment().password_home(), std::string(entry->pw_dir));
}

}  // namespace
}  // namespace vesk
