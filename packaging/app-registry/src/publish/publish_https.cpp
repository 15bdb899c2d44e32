#include "app_registry/publish_https.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "app_registry/http_status.hpp"
#include "app_registry/registry_url.hpp"
#include "curl_library.hpp"
#include "exchange_sockets.hpp"
#include "response_head.hpp"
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

// libcurl reads only the lower-case http_proxy, because a CGI program's environment
// can carry HTTP_PROXY from a request header. This is a command-line tool, whose
// environment is the user's own, so the upper-case spelling counts too.
std::optional<std::string> upper_case_http_proxy(std::string_view url) {
  if (!url.starts_with("http://") || environment("http_proxy")) return std::nullopt;
  auto upper = environment("HTTP_PROXY");
  if (!upper || upper->empty()) return std::nullopt;
  return upper;
}

std::optional<std::string> no_proxy() {
  if (auto lower = environment("no_proxy")) return lower;
  return environment("NO_PROXY");
}

// The body is never read: the transfer stops at the end of the final head, before it. A
// body byte that gets here followed no head that ended, and fails the exchange.
std::size_t refuse_body(char*, std::size_t, std::size_t, void*) {
  return 0;
}

// The client's description with any user information of the URL taken out, and its control
// characters escaped: it may quote a host or a Location that came from outside. The error
// buffer bounds its length.
std::string describe(const CurlLibrary& library, CURLcode code, const char* error_buffer,
                     std::string_view url) {
  std::string text = error_buffer[0] != '\0' ? error_buffer : library.easy_strerror(code);
  std::string_view info = user_info_of(url);
  if (!info.empty()) {
    std::string needle = std::string(info) + "@";
    for (std::size_t at; (at = text.find(needle)) != std::string::npos;)
      text.erase(at, needle.size());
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

  const CurlLibrary& library;
  CURL* curl = nullptr;
  std::string url;
  std::string body;
  HeaderList headers;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::optional<std::string> proxy;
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

void configure(const CurlLibrary& library, CURL* curl, Request& request,
               const HttpClientSettings& settings) {
  auto curl_easy_setopt = library.easy_setopt;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, request.error_buffer);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // A redirect never changes what is sent: on 301 and 302 libcurl would follow with a GET
  // without the body, and the answer to that GET would judge an entry never delivered. A
  // 303 says the entry was taken, and is followed with a GET as it asks.
  curl_easy_setopt(curl, CURLOPT_POSTREDIR, CURL_REDIR_POST_301 | CURL_REDIR_POST_302);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, request.headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, refuse_body);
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
  if (request.proxy) curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy->c_str());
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

Result<long> send(const CurlLibrary& library, Request& request,
                  const HttpClientSettings& settings) {
  std::string shown = shown_url(request.url);
  CurlHandle curl(library.easy_init(), CurlDeleter{&library});
  if (!curl) return fail(fmt::format("POST {}: could not create the HTTP client", shown));
  request.curl = curl.get();
  configure(library, curl.get(), request, settings);
  CURLcode code = library.easy_perform(curl.get());
  if (const auto& line = request.head.unparsed_status_line()) {
    return fail(fmt::format("POST {}: the response status line does not begin with \"HTTP/\": {}",
                            shown, shown_value(*line)));
  }
  if (auto status = request.head.final_status()) return *status;
  if (request.watch.stalled()) {
    return fail(fmt::format("POST {}: no data moved for {} seconds, giving up", shown,
                            seconds(request.watch.limit())));
  }
  if (request.head.late()) {
    return fail(
        fmt::format("POST {}: the response head did not arrive whole within {} "
                    "seconds, giving up",
                    shown, seconds(request.head.limit())));
  }
  if (code == CURLE_OK) {
    // libcurl takes a connection closed in the middle of the head for the end of it.
    return fail(
        fmt::format("POST {}: connection closed before the end of the response head", shown));
  }
  if (code == CURLE_OUT_OF_MEMORY && request.request_went_out()) {
    // libcurl's code for a header line longer than it takes: what it holds once the
    // request is out is the answer's head, line by line.
    return fail(
        fmt::format("POST {}: the response head was too large (a header line over "
                    "the HTTP client's limit of {} KB)",
                    shown, CURL_MAX_HTTP_HEADER / 1024));
  }
  return fail(fmt::format("POST {}: {}", shown,
                          describe(library, code, request.error_buffer, request.url)));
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
  request.proxy = upper_case_http_proxy(request.url);
  request.no_proxy = no_proxy();
  auto status = send(*library, request, settings);
  if (!status) return fail(std::move(status.error()));
  if (*status < 200 || *status > 299) {
    return fail(fmt::format("registry rejected publish: HTTP {}", http_status_text(*status)));
  }
  return {};
}

}  // namespace vesk
