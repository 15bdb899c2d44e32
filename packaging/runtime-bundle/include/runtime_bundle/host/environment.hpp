#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// What the bundle tool reads from the process's surroundings, so that commands can run
// against a made-up environment in tests.
class Environment {
 public:
  virtual ~Environment() = default;

  // The raw bytes of an environment variable, or none when it is unset.
  virtual std::optional<std::string> variable(std::string_view name) const = 0;

  // The home directory of the password database entry of the real user id, or none
  // when the lookup fails or finds no entry.
  virtual std::optional<std::string> password_home() const = 0;
};

// The real environment and password database of this process.
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> variable(std::string_view name) const override;
  std::optional<std::string> password_home() const override;
};

// A fixed set of variables and a fixed password entry.
class FixedEnvironment final : public Environment {
 public:
  FixedEnvironment() = default;
  FixedEnvironment(std::map<std::string, std::string, std::less<>> variables,
                   std::optional<std::string> home)
      : variables_(std::move(variables)), home_(std::move(home)) {}

  std::optional<std::string> variable(std::string_view name) const override;
  std::optional<std::string> password_home() const override { return home_; }

 private:
  std::map<std::string, std::string, std::less<>> variables_;
  std::optional<std::string> home_;
};

// The home directory of the real user id's password entry: one lookup with the buffer
// size the system recommends (512 bytes when it names none).
std::optional<std::string> lookup_password_home();

}  // namespace vesk
