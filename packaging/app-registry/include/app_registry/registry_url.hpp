#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/core/error.hpp"

namespace vesk {

// What a registry text names: a registry reached over HTTP, or a directory.
enum class RegistryKind { Http, Directory };

// The one decision of what a registry text names. Only the lower-case "http://" and
// "https://" with a host reach a server. Any other scheme, a lower-case "http:" or
// "https:" without "//", and an http(s) URL without a host are refused rather than taken
// for a directory, where a mistyped URL would be published in silence, or sent to a host
// the text does not name; file, http and https in upper or mixed case, "file:/x" and
// "//host/path" stay the directory paths they always were. A text that names no directory
// at all ("", "file://") is refused too.
Result<RegistryKind> registry_kind(std::string_view registry);

// The directory that a registry text of the directory kind names: the text less one
// leading "file://", which may leave it empty.
std::filesystem::path registry_directory(std::string_view registry);

// The two schemes the HTTP publish speaks.
enum class WebScheme { Http, Https };

// The scheme of a URL written with "://" when it is http or https, in any case, as a
// redirect's Location may spell it; none for any other text.
std::optional<WebScheme> web_scheme_of(std::string_view url);

// The URL with a user name and password written before '@' in front of the host left
// out, so that no message or progress line shows them: "https://u:p@host/x" becomes
// "https://host/x", and a mistyped "http:/u:p@host" becomes "http:/host". A password may
// hold a '/', '?' or '#' that its writer did not encode, which ends the authority as a
// URL reads it early, in something that is no host and port ("alice:se" of
// "http://alice:se/cret@host/"): the user information then runs to the last '@' of the
// text, so that "http://host/" is shown. A text that does not begin with a scheme and ':'
// is returned as it is.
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

// The host of a URL written with "://": what stands between it (and any user information,
// as without_user_info reads it) and the port, the path, a query or a fragment.
// "127.0.0.1" of "http://u@127.0.0.1:80/x", "[::1]" of "http://[::1]:80"; empty for
// "http://", "https:///x", "http://:80" and for a text without "://".
std::string_view url_host_of(std::string_view url);

// Refuses a URL written with "://" that names no host (url_host_of), naming the URL and
// what was expected: the HTTP client would take what follows for the host, and "http://"
// with "/publish" appended becomes "http:/publish", posted to a host named "publish".
Result<void> require_url_host(std::string_view url);

// The registry text with every trailing '/' removed and "/publish" appended.
std::string publish_url(std::string_view registry);

}  // namespace vesk
