#include "app_registry/registry_url.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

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

bool is_scheme_char(char c) {
  return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_scheme(std::string_view text) {
  return !text.empty() && is_letter(text.front()) && std::ranges::all_of(text, is_scheme_char);
}

Authority authority_from(std::string_view url, std::size_t begin) {
  std::size_t end = url.find_first_of("/?#", begin);
  return {begin, end == std::string_view::npos ? url.size() : end};
}

// The authority of a URL written with "://", which begins just after it.
std::optional<Authority> authority_of(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  return authority_from(url, scheme_end + 3);
}

// Where user information may stand: after a scheme, its ':' and any '/' that follow, so
// that a mistyped "http:/u:p@host" hides it as well as "http://u:p@host" does.
std::optional<Authority> user_info_place(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || !is_scheme(url.substr(0, colon))) return std::nullopt;
  std::size_t begin = url.find_first_not_of('/', colon + 1);
  return authority_from(url, begin == std::string_view::npos ? url.size() : begin);
}

// Where the user information of `url` stands: [begin, at), `at` the place of the '@' that
// ends it. None when the URL has no '@' in front of its host.
std::optional<std::pair<std::size_t, std::size_t>> user_info_span(std::string_view url) {
  auto authority = user_info_place(url);
  if (!authority) return std::nullopt;
  std::string_view host_part = url.substr(authority->begin, authority->end - authority->begin);
  std::size_t at = host_part.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{authority->begin, authority->begin + at};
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
  auto authority = authority_of(url);
  if (!authority) return {};
  std::string_view host = url.substr(authority->begin, authority->end - authority->begin);
  if (std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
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

}  // namespace vesk
