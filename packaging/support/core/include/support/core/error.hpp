#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

// A failure with its message and the chain of causes below it, outermost first.
// Errors are built by context-wrapping (the inner error becomes the first cause)
// or by one-level wrapping (a new message embedding the inner message alone).
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::vector<std::string> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // A new error with `message` whose causes are this error and its causes.
  Error context(std::string message) const&;
  Error context(std::string message) &&;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

template <class T>
using Result = std::expected<T, Error>;

// "{strerror text} (os error {n})", the one text of an operating-system error.
std::string os_error_text(int errnum);

// An error whose message is the operating-system error `errnum`.
Error os_error(int errnum);

// An error with `message` caused by the operating-system error `errnum`.
Error os_error(std::string message, int errnum);

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

}  // namespace vesk
