// Stand-ins for the TOML reading error's printed forms, so this test binary links while
// the TOML reader is built elsewhere. They are weak: the reader's own definitions take
// their place once it is part of the build, and this file is then to be removed.
#include "support/toml_error.hpp"

namespace vesk::toml {

[[gnu::weak]] std::string TomlError::text() const {
  return message + "\n";
}

[[gnu::weak]] std::string TomlError::debug() const {
  return "TomlError { message: ... }";
}

}  // namespace vesk::toml
