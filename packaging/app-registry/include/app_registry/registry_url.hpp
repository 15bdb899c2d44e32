#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/core/error.hpp"

namespace vesk {

// The URL with a user name and password written before '@' in front of the host left
// out, so that no message or progress line shows them: "https://u:p@host/x" becomes
// "https://host/x", and a mistyped "http:/u:p@host" becomes "http:/host". A text that
// does not begin with a scheme and ':' is returned as it is.
std::string without_user_info(std::string_view url);

// The user information of the URL ("u:p" above), empty when it has none.
std::string_view user_info_of(std::string_view url);

// The URL as a message or a result line quotes it: without user information, its control
// characters escaped and cut to a few hundred bytes (shown_value).
std::string shown_url(std::string_view url);

// The URL scheme that `text` begins with ("ftp" of "ftp://host"): a letter, then letters,
// digits, '+', '-' or '.', followed at once by "://". None for any other text, "file:/x"
// and "./ftp://x" among them.
std::optional<std::string_view> url_scheme_of(std::string_view text);

// The host of a URL written with "://": what stands between it (and any user information)
// and the port, the path, a query or a fragment. "127.0.0.1" of "http://u@127.0.0.1:80/x",
// "[::1]" of "http://[::1]:80"; empty for "http://", "https:///x", "http://:80" and for a
// text without "://".
std::string_view url_host_of(std::string_view url);

// Refuses a URL written with "://" that names no host (url_host_of), naming the URL and
// what was expected: the HTTP client would take what follows for the host, and "http://"
// with "/publish" appended becomes "http:/publish", posted to a host named "publish".
Result<void> require_url_host(std::string_view url);

// The registry text with every trailing '/' removed and "/publish" appended.
std::string publish_url(std::string_view registry);

}  // namespace vesk
