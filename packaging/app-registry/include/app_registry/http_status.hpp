#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The standard reason phrase of an HTTP status code ("Not Found" for 404), or none.
std::optional<std::string_view> http_reason_phrase(long code);

// "404 Not Found", or "599 <unknown status code>" for a code without a phrase.
std::string http_status_text(long code);

}  // namespace vesk
