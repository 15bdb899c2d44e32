#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "registry_types/index_entry.hpp"
#include "support/core/error.hpp"

namespace vesk {

// What the HTTP client takes beyond its defaults. Only tests set anything here.
struct HttpClientSettings {
  // A file of CA certificates to trust instead of the system's store.
  std::optional<std::filesystem::path> ca_file;
  // How long making the connection, TLS handshake included, may take.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // How long the exchange may go on without a byte moving either way, and how long the
  // response head may take to arrive whole once the request is out: bytes that keep
  // coming do not put that off.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
};

// POSTs the signed entry as JSON to `registry` with its trailing slashes removed and
// "/publish" appended; a registry URL that names no host is refused before any request.
// Redirects are followed, at most ten, and the entry is POSTed again, body and all, on
// 301, 302, 307 and 308; a 303, which says the entry was taken, is followed with a GET.
// A Location resolves against the hop it came from as RFC 3986 says. A redirect to a
// scheme other than http and https, or from https to http, is refused before anything is
// sent there. The user name and password of the URL go again with every hop to its own
// scheme, host and port, however the Location writes them, and with no other; user
// information that a Location writes is never sent. The head of each hop's answer is
// judged alone, ending at its blank line (the trailer of a redirect's body is none of the
// next hop's); that of the final response decides as soon as it has ended, by the status
// code the HTTP client parsed, which must be the code of a status line in its exact form:
// any 2xx is success, and the response body is never waited for nor read. A head the
// connection cuts short is a failed exchange.
// Each hop takes the proxy of its own scheme from HTTP_PROXY or HTTPS_PROXY, then
// ALL_PROXY, each in lower case first, and NO_PROXY (or no_proxy) for each hop's host; a
// variable set empty counts as unset, as curl reads them. Server certificates are checked
// against the system's CA store. No message shows a user name or password written in the
// URL, a Location or a proxy variable, libcurl's own descriptions included, and a message
// quotes a URL with its control characters escaped and cut to a few hundred bytes; a
// failure after a redirect names the hop that failed after the publish URL. A registry
// that does not complete the connection in time, goes silent, or does not get its
// response head out whole in time ends the publish with an error, which names the limit
// that ended it.
Result<void> publish_https(std::string_view registry, const IndexEntry& entry,
                           const HttpClientSettings& settings = {});

}  // namespace vesk
