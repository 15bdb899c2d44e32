#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Follows the response heads of one HTTP exchange, line by line as libcurl hands them
// over, and says when a head has ended with its blank line. It does not read status codes:
// the code that decides is the one libcurl parsed from the head (CURLINFO_RESPONSE_CODE),
// which the caller hands over once the head has ended, so that the status libcurl acted on
// and the status judged are one. The head of the final response alone is judged, as soon as
// it is whole; a head still open when the connection ends answered nothing.
//
// A status line that does not begin with "HTTP" is one libcurl does not parse: it takes any
// line that begins with "http/" in some case for "HTTP/1.0 200", whatever code follows, so
// that "http/1.1 500" would pass for a success. Such a head ends the exchange undecided.
//
// Not final: an interim head (1xx other than 101, after which the connection speaks
// another protocol and no other head comes) and a redirect's head (3xx with a Location),
// which libcurl follows or fails on by itself.
//
// Each head it waits for must end within `limit`, counted from the request sent whole or
// the answer's first byte, whichever comes first, and after a redirect from the end of the
// redirect's head: its body, the next request and the next head fit in the limit together.
// Bytes that keep coming buy no time; interim heads restart nothing.
class ResponseHead {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ResponseHead(std::chrono::milliseconds limit) : limit_(limit) {}

  // One header line, its line end included. True when it is the blank line that ends a
  // head: the caller then tells `ended` the status of that head.
  bool on_line(std::string_view line);
  // The head that has just ended had the status code `status`, as the HTTP client parsed
  // it. True when that head was the final one: the answer is decided.
  bool ended(long status);
  // The request has gone out whole.
  void request_sent();
  // False once the head waited for has taken longer than the limit.
  bool in_time();

  // The final head's status code, once that head has ended.
  std::optional<long> final_status() const { return final_status_; }
  // The status line of a head that ended the exchange undecided, as it came.
  const std::optional<std::string>& unparsed_status_line() const { return unparsed_status_line_; }
  bool late() const { return late_; }
  std::chrono::milliseconds limit() const { return limit_; }

 private:
  void start_clock();

  std::chrono::milliseconds limit_;
  std::optional<Clock::time_point> waiting_since_;
  bool in_head_ = false;
  bool location_ = false;
  std::string status_line_;
  std::optional<long> final_status_;
  std::optional<std::string> unparsed_status_line_;
  bool late_ = false;
};

}  // namespace vesk
