#include "app_registry/registry_url.hpp"

#include <algorithm>

namespace vesk {
namespace {

struct Authority {
  std::size_t begin = 0;  // just after "://"
  std::size_t end = 0;    // the first '/', '?' or '#' after it, or the end
};

bool find_authority(std::string_view url, Authority& out) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  out.begin = scheme_end + 3;
  out.end = url.find_first_of("/?#", out.begin);
  if (out.end == std::string_view::npos) out.end = url.size();
  return true;
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
  return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<std::string_view> url_scheme_of(std::string_view text) {
  std::size_t end = text.find("://");
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  std::string_view scheme = text.substr(0, end);
  if (!is_letter(scheme.front()) || !std::ranges::all_of(scheme, is_scheme_char)) {
    return std::nullopt;
  }
  return scheme;
}

std::string_view user_info_of(std::string_view url) {
  Authority authority;
  if (!find_authority(url, authority)) return {};
  std::string_view host_part = url.substr(authority.begin, authority.end - authority.begin);
  std::size_t at = host_part.rfind('@');
  return at == std::string_view::npos ? std::string_view() : host_part.substr(0, at);
}

std::string without_user_info(std::string_view url) {
  Authority authority;
  if (!find_authority(url, authority)) return std::string(url);
  std::string_view host_part = url.substr(authority.begin, authority.end - authority.begin);
  std::size_t at = host_part.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority.begin));
  out += url.substr(authority.begin + at + 1);
  return out;
}

std::string publish_url(std::string_view registry) {
  while (registry.ends_with('/')) registry.remove_suffix(1);
  std::string url(registry);
  url += "/publish";
  return url;
}

}  // namespace vesk
