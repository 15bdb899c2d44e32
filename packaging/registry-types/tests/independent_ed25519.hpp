#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "package_format/model/keys.hpp"
#include "support/core/bytes.hpp"
#include "support/core/hex.hpp"
#include "testing/python.hpp"

namespace vesk::test_support {

// Whether Debian's Python `cryptography` package accepts the signature; a script failure
// (missing package, bad input) fails the calling test instead of passing silently.
inline bool independently_verifies(const PublicKey& key, ByteView message,
                                   const std::string& signature_hex) {
  std::string command = testing::python3_program() + " " + VESK_SOURCE_DIR +
                        "/packaging/registry-types/tests/verify_ed25519.py " + encode_hex(key) +
                        " '" + encode_hex(message) + "' '" + signature_hex + "'";
  int status = std::system(command.c_str());
  // 0: verified; 10: refused; anything else: the check itself failed.
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 10)) {
    ADD_FAILURE() << "the independent Ed25519 check did not run: " << command;
    return false;
  }
  return WEXITSTATUS(status) == 0;
}

}  // namespace vesk::test_support
