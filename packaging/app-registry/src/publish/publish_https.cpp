#include "app_registry/publish_https.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_registry/http_status.hpp"
#include "app_registry/registry_url.hpp"
#include "curl_library.hpp"
#include "exchange_sockets.hpp"
#include "redirect_target.hpp"
#include "response_head.hpp"
#include "support/core/hex.hpp"
#include "support/core/quote.hpp"

namespace vesk {
namespace {

struct CurlDeleter {
  const CurlLibrary* library;
  void operator()(CURL* curl) const { library->easy_cleanup(curl); }
};
struct HeaderListDeleter {
  const CurlLibrary* library;
  void operator()(curl_slist* list) const { library->slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// A value that would end the header line early or smuggle in another header.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// The proxy for a hop of the given scheme, as curl reads the variables: the scheme's own,
// in lower case and then upper case, then all_proxy and ALL_PROXY; a variable set empty
// counts as unset. Empty when none names one: no proxy. The publish sets it on every hop,
// so that libcurl reads no proxy variable of its own. libcurl would read only the
// lower-case http_proxy, because a CGI program's environment can carry HTTP_PROXY from a
// request header; this is a command-line tool, whose environment is the user's own, so the
// upper-case spelling counts too, for http hops alone.
std::string proxy_for(WebScheme scheme) {
  const bool https = scheme == WebScheme::Https;
  for (const char* name : {https ? "https_proxy" : "http_proxy",
                           https ? "HTTPS_PROXY" : "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (auto value = environment(name); value && !value->empty()) return *value;
  }
  return {};
}

// The hosts to reach without a proxy, as curl reads them: no_proxy, then NO_PROXY, a
// variable set empty counting as unset here too.
std::optional<std::string> no_proxy() {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (auto value = environment(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

// `text` with each '%' and two hex digits read as the byte they name.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool escape = text[i] == '%' && i + 2 < text.size();
    const auto high = escape ? hex_digit_value(text[i + 1]) : std::nullopt;
    const auto low = escape ? hex_digit_value(text[i + 2]) : std::nullopt;
    if (!high || !low) {
      out += text[i];
      continue;
    }
    out += static_cast<char>(*high * 16 + *low);
    i += 2;
  }
  return out;
}

// The user information of a proxy variable's URL. curl reads one written without a
// scheme as http.
std::string proxy_user_info(std::string_view proxy) {
  if (proxy.empty() || url_scheme_of(proxy)) return std::string(user_info_of(proxy));
  return std::string(user_info_of("http://" + std::string(proxy)));
}

// The password of user information, as written and as percent-decoding reads it.
std::vector<std::string> password_forms(std::string_view info) {
  std::size_t colon = info.find(':');
  if (colon == std::string_view::npos || colon + 1 == info.size()) return {};
  std::string_view password = info.substr(colon + 1);
  return {std::string(password), percent_decoded(password)};
}

// The client's description with the user information of every URL it may quote taken
// out, and its control characters escaped: it may quote a host or a Location that came
// from outside. libcurl quotes a proxy it cannot use whole, in its own form: where a
// password still shows after that, the description is the code's own text, which quotes
// nothing. The error buffer bounds its length.
std::string describe(const CurlLibrary& library, CURLcode code, const char* error_buffer,
                     const std::vector<std::string>& user_infos) {
  std::string text = error_buffer[0] != '\0' ? error_buffer : library.easy_strerror(code);
  for (const std::string& info : user_infos) {
    if (info.empty()) continue;
    std::string needle = info + "@";
    for (std::size_t at; (at = text.find(needle)) != std::string::npos;)
      text.erase(at, needle.size());
  }
  for (const std::string& info : user_infos) {
    for (const std::string& password : password_forms(info)) {
      if (text.find(password) != std::string::npos) text = library.easy_strerror(code);
    }
  }
  return escape_control_chars(text);
}

// Watches the exchange for bytes that move: body bytes either way, header bytes received
// and the bytes that arrived on its sockets, which a header line still on its way moves
// unseen by libcurl's callbacks. The clock restarts with every byte, so it cuts silence
// and silence alone; the response head has a limit of its own (ResponseHead), which bytes
// that keep coming do not put off.
class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StallWatch(std::chrono::milliseconds limit) : limit_(limit) {}

  void headers_received(std::size_t bytes) { header_bytes_ += static_cast<curl_off_t>(bytes); }

  // False once nothing has moved for longer than the limit. The counts only grow, but for
  // that of a socket that has closed: any change is a move.
  bool still_moving(curl_off_t body_bytes, std::uint64_t socket_bytes) {
    auto now = Clock::now();
    std::uint64_t moved = static_cast<std::uint64_t>(body_bytes + header_bytes_) + socket_bytes;
    if (moved != moved_) {
      moved_ = moved;
      last_move_ = now;
    }
    stalled_ = now - last_move_ >= limit_;
    return !stalled_;
  }

  bool stalled() const { return stalled_; }
  std::chrono::milliseconds limit() const { return limit_; }

 private:
  std::chrono::milliseconds limit_;
  Clock::time_point last_move_ = Clock::now();
  std::uint64_t moved_ = 0;
  curl_off_t header_bytes_ = 0;
  bool stalled_ = false;
};

struct Request {
  Request(const CurlLibrary& library, const HttpClientSettings& settings)
      : library(library), watch(settings.stall_timeout), head(settings.stall_timeout) {}

  // The status code libcurl parsed from the head it is reading.
  long response_code() const {
    long code = 0;
    library.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  // Whether a request has gone out, so that what libcurl holds is an answer.
  bool request_went_out() const {
    long bytes = 0;
    library.easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &bytes);
    return bytes > 0;
  }

  // The URL the redirect of the hop just made leads to, as libcurl resolved its Location.
  std::string redirect_url() const {
    char* url = nullptr;
    library.easy_getinfo(curl, CURLINFO_REDIRECT_URL, &url);
    return url ? url : "";
  }

  const CurlLibrary& library;
  CURL* curl = nullptr;
  std::string url;
  // The URL of the hop in flight, and the proxy it takes.
  std::string hop;
  std::string proxy;
  // How a message names the hop in flight: "POST" and the publish URL, and after a
  // redirect the hop's URL too.
  std::string hop_name;
  std::string body;
  HeaderList headers;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::optional<std::string> no_proxy;
  ExchangeSockets sockets;
  StallWatch watch;
  ResponseHead head;
};

// A line of a response head. The end of the final head stops the transfer: the answer
// is decided, and what follows it is neither waited for nor read.
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& request = *static_cast<Request*>(userdata);
  std::size_t bytes = size * count;
  request.watch.headers_received(bytes);
  if (!request.head.on_line(std::string_view(data, bytes))) return bytes;
  return request.head.ended(request.response_code()) ? 0 : bytes;
}

// The body of the final answer is never read: the transfer stops at the end of its head,
// before it. A body byte that gets here followed no head that ended, and fails the
// exchange, unless it is a redirect's, which is read to its end and dropped.
std::size_t take_body(char*, std::size_t size, std::size_t count, void* userdata) {
  auto& request = *static_cast<Request*>(userdata);
  return request.head.redirect_status() ? size * count : 0;
}

int watch_progress(void* userdata, curl_off_t, curl_off_t received, curl_off_t to_send,
                   curl_off_t sent) {
  auto& request = *static_cast<Request*>(userdata);
  if (to_send > 0 && sent >= to_send) request.head.request_sent();
  if (!request.watch.still_moving(received + sent, request.sockets.bytes_received())) return 1;
  return request.head.in_time() ? 0 : 1;
}

std::string seconds(std::chrono::milliseconds limit) {
  return fmt::format("{}", std::chrono::duration<double>(limit).count());
}

// What every hop of the exchange shares. The hops are the publish's own to make: it
// follows a redirect itself, so that each hop takes the proxy of its own scheme and none
// lowers the protection.
void configure(const CurlLibrary& library, CURL* curl, Request& request,
               const HttpClientSettings& settings) {
  auto curl_easy_setopt = library.easy_setopt;
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, request.error_buffer);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, request.headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &request);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &request);
  // A proxy's answer to CONNECT is no answer of the registry's; the connect timeout
  // bounds it.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, ExchangeSockets::open);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &request.sockets);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, ExchangeSockets::close);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &request.sockets);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (request.no_proxy) curl_easy_setopt(curl, CURLOPT_NOPROXY, request.no_proxy->c_str());
  if (settings.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file->c_str());
}

HeaderList request_headers(const CurlLibrary& library, const IndexEntry& entry) {
  auto append = library.slist_append;
  curl_slist* list = append(nullptr, "content-type: application/json");
  list = append(list, ("x-vesk-publisher: " + entry.publisher_identity).c_str());
  // Sent whole at once: waiting for "100 Continue" only slows a small body down.
  list = append(list, "Expect:");
  return HeaderList(list, HeaderListDeleter{&library});
}

// The limit on redirects followed, as libcurl's own following had it.
constexpr int kMaxRedirects = 10;

// Why a hop that decided nothing and led nowhere failed, named by the limit that ended it
// where one did.
Error hop_failure(const CurlLibrary& library, Request& request, CURLcode code) {
  const std::string& shown = request.hop_name;
  if (request.watch.stalled()) {
    return Error(fmt::format("{}: no data moved for {} seconds, giving up", shown,
                             seconds(request.watch.limit())));
  }
  if (request.head.late()) {
    return Error(
        fmt::format("{}: the response head did not arrive whole within {} seconds, giving up",
                    shown, seconds(request.head.limit())));
  }
  if (code == CURLE_OK) {
    // libcurl takes a connection closed in the middle of the head for the end of it.
    return Error(fmt::format("{}: connection closed before the end of the response head", shown));
  }
  if (code == CURLE_OUT_OF_MEMORY && request.request_went_out()) {
    // libcurl's code for a header line longer than it takes: what it holds once the
    // request is out is the answer's head, line by line.
    return Error(
        fmt::format("{}: the response head was too large (a header line over the HTTP "
                    "client's limit of {} KB)",
                    shown, CURL_MAX_HTTP_HEADER / 1024));
  }
  const std::vector<std::string> user_infos = {std::string(user_info_of(request.url)),
                                               std::string(user_info_of(request.hop)),
                                               proxy_user_info(request.proxy)};
  return Error(
      fmt::format("{}: {}", shown, describe(library, code, request.error_buffer, user_infos)));
}

// The hop that the redirect of the hop in flight leads to, if the publish may take it: to
// http or https alone, and from https never to http. While the entry travels, that would
// carry it in the clear; after a 303, which says the registry took it, the GET that
// follows would fetch the page it points to without TLS.
Result<std::string> next_hop(const Request& request, bool carries_entry) {
  const std::string next = redirect_target(request.library, {.registry = request.url,
                                                             .hop = request.hop,
                                                             .location = request.head.location(),
                                                             .resolved = request.redirect_url()});
  auto refused = [&](std::string_view why) {
    return fail(fmt::format("POST {}: refused the redirect from {} to {}{}", shown_url(request.url),
                            shown_url(request.hop), shown_url(next), why));
  };
  auto scheme = web_scheme_of(next);
  if (!scheme) return refused(": only http and https are followed");
  if (web_scheme_of(request.hop) != WebScheme::Https || *scheme != WebScheme::Http) return next;
  if (carries_entry && request.head.redirect_status() != 303)
    return refused(", which would send the entry without TLS");
  return refused(
      ": the registry took the entry (303 See Other) and pointed to a plain-HTTP page, which "
      "is not fetched without TLS");
}

// One hop to `hop`, through the proxy of its scheme.
CURLcode perform_hop(const CurlLibrary& library, Request& request, std::string hop, int followed) {
  request.hop = std::move(hop);
  request.proxy = proxy_for(web_scheme_of(request.hop).value_or(WebScheme::Http));
  request.hop_name = followed == 0 ? fmt::format("POST {}", shown_url(request.url))
                                   : fmt::format("POST {}, redirected to {}",
                                                 shown_url(request.url), shown_url(request.hop));
  library.easy_setopt(request.curl, CURLOPT_URL, request.hop.c_str());
  library.easy_setopt(request.curl, CURLOPT_PROXY, request.proxy.c_str());
  return library.easy_perform(request.curl);
}

// The exchange, hop by hop: the entry is POSTed again, body and all, wherever a redirect
// sends it, so that the final status judges its delivery; a 303, which says the entry was
// taken, is followed with a GET, as are the hops after it.
Result<long> send(const CurlLibrary& library, Request& request,
                  const HttpClientSettings& settings) {
  CurlHandle curl(library.easy_init(), CurlDeleter{&library});
  if (!curl) {
    return fail(fmt::format("POST {}: could not create the HTTP client", shown_url(request.url)));
  }
  request.curl = curl.get();
  configure(library, curl.get(), request, settings);
  std::string hop = request.url;
  bool carries_entry = true;
  for (int followed = 0;; ++followed) {
    CURLcode code = perform_hop(library, request, std::move(hop), followed);
    if (const auto& line = request.head.malformed_status_line()) {
      return fail(fmt::format("{}: the response status line is malformed: {}", request.hop_name,
                              shown_value(*line)));
    }
    if (auto status = request.head.final_status()) return *status;
    auto redirect = request.head.redirect_status();
    if (code != CURLE_OK || !redirect) return fail(hop_failure(library, request, code));
    if (followed == kMaxRedirects) {
      return fail(fmt::format("POST {}: redirected more than {} times, giving up",
                              shown_url(request.url), kMaxRedirects));
    }
    auto next = next_hop(request, carries_entry);
    if (!next) return fail(std::move(next.error()));
    if (*redirect == 303) {
      library.easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
      carries_entry = false;
    }
    request.head.follow();
    hop = std::move(*next);
  }
}

}  // namespace

Result<void> publish_https(std::string_view registry, const IndexEntry& entry,
                           const HttpClientSettings& settings) {
  if (auto host = require_url_host(registry); !host) return host;
  const std::string url = publish_url(registry);
  if (!valid_header_value(entry.publisher_identity)) {
    return fail(
        fmt::format("POST {}: invalid HTTP header value for x-vesk-publisher", shown_url(url)));
  }
  // Outlives the request, whose header list it frees.
  auto library = CurlLibrary::load();
  if (!library) return fail(fmt::format("POST {}: {}", shown_url(url), library.error().message()));
  Request request(*library, settings);
  request.url = url;
  request.body = write_index_entry_json(entry);
  request.headers = request_headers(*library, entry);
  request.no_proxy = no_proxy();
  auto status = send(*library, request, settings);
  if (!status) return fail(std::move(status.error()));
  if (*status < 200 || *status > 299) {
    return fail(fmt::format("registry rejected publish: HTTP {}", http_status_text(*status)));
  }
  return {};
}

}  // namespace vesk
