/*
 * Answers environment questions in two ways. ProcessEnvironment reads the process's variables and
 * the password database. FixedEnvironment answers variable lookups from its own `variables_` map.
 * lookup_password_home finds the home directory of the real user id.
 */
#include "runtime_bundle/host/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vesk {

std::optional<std::string> ProcessEnvironment::variable(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> ProcessEnvironment::password_home() const {
  return lookup_password_home();
}

std::optional<std::string> FixedEnvironment::variable(std::string_view name) const {
  auto it = variables_.find(name);
  if (it == variables_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> lookup_password_home() {
  long recommended = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system gives no size, and a 512-byte buffer is used then.
  std::vector<char> buffer(recommended > 0 ? static_cast<std::size_t>(recommended) : 512);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // Any error, including a buffer too small for the entry, yields no home; there is no retry.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0) {
    return std::nullopt;
  }
  // A null `found` with a zero return means the user id has no entry.
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace vesk
