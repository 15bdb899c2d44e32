/*
 * Wraps errors in context, putting the old message first among the causes, and builds errors from
 * operating-system error numbers through strerror_r.
 */
#include "support/core/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace vesk {

Error Error::context(std::string message) const& {
  std::vector<std::string> causes;
  causes.reserve(causes_.size() + 1);
  causes.push_back(message_);
  causes.insert(causes.end(), causes_.begin(), causes_.end());
  return Error(std::move(message), std::move(causes));
}

// Reuses this error's cause list rather than copying it, leaving this error moved-from.
Error Error::context(std::string message) && {
  causes_.insert(causes_.begin(), std::move(message_));
  return Error(std::move(message), std::move(causes_));
}

std::string os_error_text(int errnum) {
  char buffer[256];
  // The GNU variant returns a pointer that may or may not be `buffer`.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, errnum);
}

Error os_error(int errnum) {
  return Error(os_error_text(errnum));
}

Error os_error(std::string message, int errnum) {
  // The operating-system text becomes the single cause under `message`.
  return Error(std::move(message), {os_error_text(errnum)});
}

}  // namespace vesk
