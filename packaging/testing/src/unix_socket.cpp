/*
 * Leaves a Unix socket file at a path by binding a stream socket there and then closing it; gtest
 * assertions fail the test on error.
 */
#include "testing/unix_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

namespace vesk::testing {

void make_unix_socket(const std::filesystem::path& path) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, so the zeroed last byte ends the name.
  ASSERT_LT(path.native().size(), sizeof address.sun_path) << path;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  const int bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::close(s);
  ASSERT_EQ(bound, 0) << path;
}

}  // namespace vesk::testing
