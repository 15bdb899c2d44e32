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
  // How long the exchange may go on without a byte moving either way. A registry
  // that keeps sending or taking bytes, however slowly, is never cut.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
};

// POSTs the signed entry as JSON to `registry` with its trailing slashes removed and
// "/publish" appended. Any 2xx answer is success; the response body is never read.
// The proxy variables HTTPS_PROXY, HTTP_PROXY, ALL_PROXY and NO_PROXY are honoured in
// either case; server certificates are checked against the system's CA store. No
// message shows a user name or password written in the URL. A registry that does not
// complete the connection in time, or goes silent, ends the publish with an error.
Result<void> publish_https(std::string_view registry, const IndexEntry& entry,
                           const HttpClientSettings& settings = {});

}  // namespace vesk
