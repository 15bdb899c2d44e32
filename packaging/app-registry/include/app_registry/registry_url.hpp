#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The URL with a user name and password written before '@' in front of the host left
// out, so that no message or progress line shows them: "https://u:p@host/x" becomes
// "https://host/x". A text without "://" is returned as it is.
std::string without_user_info(std::string_view url);

// The user information of the URL ("u:p" above), empty when it has none.
std::string_view user_info_of(std::string_view url);

// The URL scheme that `text` begins with ("ftp" of "ftp://host"): a letter, then letters,
// digits, '+', '-' or '.', followed at once by "://". None for any other text, "file:/x"
// and "./ftp://x" among them.
std::optional<std::string_view> url_scheme_of(std::string_view text);

// The registry text with every trailing '/' removed and "/publish" appended.
std::string publish_url(std::string_view registry);

}  // namespace vesk
