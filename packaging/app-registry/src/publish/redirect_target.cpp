#include "redirect_target.hpp"

#include <optional>
#include <tuple>

#include "app_registry/registry_url.hpp"
#include "support/core/ascii_case.hpp"

namespace vesk {
namespace {

// A URL held by libcurl's URL interface, released with this.
class CurlUrl {
 public:
  CurlUrl(const CurlLibrary& library, std::string_view url)
      : library_(library), handle_(library.url()) {
    // Schemes other than http and https are read too, so that the scheme check of the
    // caller refuses them by name.
    readable_ = set(CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME);
  }
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;
  ~CurlUrl() {
    if (handle_) library_.url_cleanup(handle_);
  }

  bool readable() const { return readable_; }

  // Sets or, with no value, clears a part.
  bool set(CURLUPart part, const char* value, unsigned int flags = 0) {
    return handle_ && library_.url_set(handle_, part, value, flags) == CURLUE_OK;
  }
  // A part, as the URL writes it (percent-encoded); none when the URL has none.
  std::optional<std::string> get(CURLUPart part, unsigned int flags = 0) const {
    char* value = nullptr;
    if (!handle_ || library_.url_get(handle_, part, &value, flags) != CURLUE_OK) return {};
    std::string text(value);
    library_.free(value);
    return text;
  }

 private:
  const CurlLibrary& library_;
  CURLU* handle_;
  bool readable_ = false;
};

using Origin = std::tuple<std::optional<std::string>, std::optional<std::string>,
                          std::optional<std::string>, std::optional<std::string>>;

// The scheme, host, zone and port that a connection goes to; libcurl writes the scheme
// in lower case, the host as it came.
Origin origin_of(const CurlUrl& url) {
  auto host = url.get(CURLUPART_HOST);
  if (host) *host = ascii_lowercase(*host);
  return {url.get(CURLUPART_SCHEME), host, url.get(CURLUPART_ZONEID),
          url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

void drop_user_information(CurlUrl& url) {
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS})
    url.set(part, nullptr);
}

// The registry's user name and password, written into `target` when it goes where the
// registry does.
void carry_credentials(const CurlUrl& registry, CurlUrl& target) {
  if (!registry.readable() || origin_of(registry) != origin_of(target)) return;
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    if (auto value = registry.get(part)) target.set(part, value->c_str());
  }
}

// The hop's URL with its fragment replaced by that of a fragment-only Location.
std::string with_fragment(const CurlLibrary& library, std::string_view hop,
                          std::string_view location) {
  CurlUrl url(library, hop);
  std::string fragment(location.substr(1));
  url.set(CURLUPART_FRAGMENT, fragment.empty() ? nullptr : fragment.c_str(), CURLU_URLENCODE);
  return url.get(CURLUPART_URL).value_or(std::string(hop));
}

}  // namespace

std::string redirect_target(const CurlLibrary& library, const Redirect& redirect) {
  const std::string resolved = redirect.location.starts_with('#')
                                   ? with_fragment(library, redirect.hop, redirect.location)
                                   : std::string(redirect.resolved);
  CurlUrl target(library, resolved);
  if (!target.readable()) return without_user_info(resolved);
  drop_user_information(target);
  carry_credentials(CurlUrl(library, redirect.registry), target);
  return target.get(CURLUPART_URL).value_or(without_user_info(resolved));
}

}  // namespace vesk
