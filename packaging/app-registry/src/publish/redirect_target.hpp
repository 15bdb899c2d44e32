#pragma once

#include <string>
#include <string_view>

#include "curl_library.hpp"

namespace vesk {

// A redirect the publish is about to follow.
struct Redirect {
  // The publish URL as the user gave it: the one whose user information is ever sent.
  std::string_view registry;
  // The URL of the hop that answered with the redirect, as it was sent.
  std::string_view hop;
  // The Location that libcurl followed (ResponseHead::location) and the URL it resolved
  // it to against `hop` (CURLINFO_REDIRECT_URL).
  std::string_view location;
  std::string_view resolved;
};

// The URL of the next hop, with the credentials it may carry. It is the URL libcurl
// resolved, but for a Location that is a fragment alone, which libcurl resolves against
// the hop's directory: RFC 3986 keeps the hop's path and query and takes the new fragment.
//
// The user information of the registry URL goes with a hop to its scheme, host and port
// (a port left out counting as the scheme's own), however the Location writes them, and
// with no other: libcurl takes the user information from each URL it is given, so that
// an absolute Location to the registry's own host would lose it and one that writes user
// information of its own would have libcurl send that. Any user information of the
// Location is dropped, so the only credentials that ever travel are the user's own.
//
// libcurl's URL interface reads every URL here, as libcurl reads the URLs it connects to.
// A target it cannot read is returned as it came, less any user information, and fails
// as libcurl's own hop.
std::string redirect_target(const CurlLibrary& library, const Redirect& redirect);

}  // namespace vesk
