#include "app_registry/registry_url.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "support/core/ascii_case.hpp"
#include "support/core/quote.hpp"

namespace vesk {
namespace {

struct Authority {
  std::size_t begin = 0;
  std::size_t end = 0;  // the first '/', '?' or '#' after `begin`, or the end
};

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_scheme_char(char c) {
  return is_letter(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

bool is_scheme(std::string_view text) {
  return !text.empty() && is_letter(text.front()) && std::ranges::all_of(text, is_scheme_char);
}

Authority authority_from(std::string_view url, std::size_t begin) {
  std::size_t end = url.find_first_of("/?#", begin);
  return {begin, end == std::string_view::npos ? url.size() : end};
}

// A character of a host name as a URL writes it, percent-encoded bytes and those of an
// international name included.
bool is_host_char(char c) {
  constexpr std::string_view kMarks = "-._~%!$&'()*+,;=";
  return is_letter(c) || is_digit(c) || kMarks.find(c) != std::string_view::npos ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Whether `authority`, which holds no '@', reads as a host and an optional port: a name
// of host characters or a bracketed address, then ':' and digits.
bool reads_as_host_and_port(std::string_view authority) {
  std::size_t host_end = 0;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host_end = close + 1;
  } else {
    host_end = std::min(authority.find(':'), authority.size());
    std::string_view host = authority.substr(0, host_end);
    if (host.empty() || !std::ranges::all_of(host, is_host_char)) return false;
  }
  std::string_view rest = authority.substr(host_end);
  if (rest.empty()) return true;
  // An empty port too is taken for the start of a password.
  return rest.front() == ':' && rest.size() > 1 && std::ranges::all_of(rest.substr(1), is_digit);
}

// The place of the '@' that ends the user information of the authority beginning at
// `begin`, none when it has none: the last '@' within the authority as a URL reads it, or,
// when that holds none and is no host and port, the last '@' of the text.
std::optional<std::size_t> user_info_end(std::string_view url, std::size_t begin) {
  Authority authority = authority_from(url, begin);
  std::string_view read = url.substr(authority.begin, authority.end - authority.begin);
  if (std::size_t at = read.rfind('@'); at != std::string_view::npos) return begin + at;
  std::size_t last = url.rfind('@');
  if (read.empty() || last == std::string_view::npos || last < authority.end ||
      reads_as_host_and_port(read)) {
    return std::nullopt;
  }
  return last;
}

// Where user information may stand: after a scheme, its ':' and any '/' that follow, so
// that a mistyped "http:/u:p@host" hides it as well as "http://u:p@host" does.
std::optional<std::size_t> user_info_begin(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || !is_scheme(url.substr(0, colon))) return std::nullopt;
  std::size_t begin = url.find_first_not_of('/', colon + 1);
  return begin == std::string_view::npos ? url.size() : begin;
}

// Where the user information of `url` stands: [begin, at), `at` the place of the '@' that
// ends it. None when the URL has no '@' in front of its host.
std::optional<std::pair<std::size_t, std::size_t>> user_info_span(std::string_view url) {
  auto begin = user_info_begin(url);
  if (!begin) return std::nullopt;
  auto at = user_info_end(url, *begin);
  if (!at) return std::nullopt;
  return std::pair{*begin, *at};
}

bool is_http_registry(std::string_view registry) {
  return registry.starts_with("http://") || registry.starts_with("https://");
}

// Whether the scheme is file, http or https, in any case.
bool is_registry_scheme(std::string_view scheme) {
  for (std::string_view known : {"file", "http", "https"}) {
    if (equal_ignoring_ascii_case(scheme, known)) return true;
  }
  return false;
}

// "http:" or "https:" in lower case without the "//" that must follow: a URL mistyped, not
// a directory ("http:/example.org" would make a folder named "http:").
std::optional<std::string_view> mistyped_http_scheme(std::string_view registry) {
  for (std::string_view scheme : {"http", "https"}) {
    if (registry.starts_with(scheme) && registry.substr(scheme.size()).starts_with(':'))
      return scheme;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> url_scheme_of(std::string_view text) {
  std::size_t end = text.find("://");
  if (end == std::string_view::npos || !is_scheme(text.substr(0, end))) return std::nullopt;
  return text.substr(0, end);
}

std::string_view user_info_of(std::string_view url) {
  auto span = user_info_span(url);
  if (!span) return {};
  return url.substr(span->first, span->second - span->first);
}

std::string without_user_info(std::string_view url) {
  auto span = user_info_span(url);
  if (!span) return std::string(url);
  std::string out(url.substr(0, span->first));
  out += url.substr(span->second + 1);
  return out;
}

std::string shown_url(std::string_view url) {
  return shown_value(without_user_info(url));
}

std::string_view url_host_of(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::size_t begin = scheme_end + 3;
  if (auto at = user_info_end(url, begin)) begin = *at + 1;
  Authority authority = authority_from(url, begin);
  std::string_view host = url.substr(authority.begin, authority.end - authority.begin);
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  return host.substr(0, host.find(':'));
}

Result<void> require_url_host(std::string_view url) {
  if (!url_host_of(url).empty()) return {};
  std::string_view scheme = url.substr(0, url.find("://"));
  return fail(fmt::format("registry URL \"{}\" names no host (expected a host after \"{}://\")",
                          shown_url(url), shown_value(scheme)));
}

std::string publish_url(std::string_view registry) {
  while (registry.ends_with('/')) registry.remove_suffix(1);
  std::string url(registry);
  url += "/publish";
  return url;
}

Result<RegistryKind> registry_kind(std::string_view registry) {
  if (is_http_registry(registry)) {
    if (auto host = require_url_host(registry); !host) return fail(std::move(host.error()));
    return RegistryKind::Http;
  }
  if (auto scheme = mistyped_http_scheme(registry)) {
    return fail(fmt::format("mistyped registry URL \"{}\" (expected \"{}://\" and a host)",
                            shown_url(registry), *scheme));
  }
  // The empty path would publish into the working directory while every line said a
  // folder of no name, and one at the root.
  if (registry_directory(registry).empty()) {
    return fail(registry.empty()
                    ? "registry \"\" names no directory (expected a path, such as . for the "
                      "current directory)"
                    : "registry \"file://\" names no directory (expected a path after "
                      "\"file://\", such as file://. for the current directory)");
  }
  auto scheme = url_scheme_of(registry);
  if (!scheme || is_registry_scheme(*scheme)) return RegistryKind::Directory;
  return fail(
      fmt::format("unsupported registry URL scheme \"{}\" (expected a directory, file://, "
                  "http:// or https://)",
                  shown_value(*scheme)));
}

std::filesystem::path registry_directory(std::string_view registry) {
  if (registry.starts_with("file://")) registry.remove_prefix(7);
  return std::filesystem::path(std::string(registry));
}

std::optional<WebScheme> web_scheme_of(std::string_view url) {
  auto scheme = url_scheme_of(url);
  if (!scheme) return std::nullopt;
  if (equal_ignoring_ascii_case(*scheme, "http")) return WebScheme::Http;
  if (equal_ignoring_ascii_case(*scheme, "https")) return WebScheme::Https;
  return std::nullopt;
}

}  // namespace vesk
